#include "password_item.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>

#include "entry_codec.hpp"
#include "json_text.hpp"
#include "utf8.hpp"

namespace kuredora {

using nlohmann::json;

namespace {

constexpr const char* kEntryType = "struct PasswordItem";
constexpr std::array<const char*, 4> kFieldNames = {"id", "title", "account", "password"};

using entry_codec::Codec;
using entry_codec::Reading;
using entry_codec::wipe_value;

}  // namespace

template <>
struct entry_codec::RecordMembers<EntryField> {
    static constexpr auto list = std::make_tuple(required("label", &EntryField::label),
                                                 required("value", &EntryField::value),
                                                 defaulted("secret", &EntryField::secret));
};

template <>
struct entry_codec::RecordMembers<HistoryVersion> {
    static constexpr auto list = std::make_tuple(
        required("changedAt", &HistoryVersion::changed_at),
        required("account", &HistoryVersion::account),
        required("password", &HistoryVersion::password), defaulted("url", &HistoryVersion::url),
        defaulted("fields", &HistoryVersion::fields), when_set("title", &HistoryVersion::title),
        when_set("notes", &HistoryVersion::notes), when_set("reading", &HistoryVersion::reading));
};

template <>
struct entry_codec::RecordMembers<PurgedEntry> {
    static constexpr auto list = std::make_tuple(required("id", &PurgedEntry::id),
                                                 required("purgedAt", &PurgedEntry::purged_at));
};

template <>
struct entry_codec::RecordMembers<PasswordRule> {
    static constexpr auto list = std::make_tuple(
        required("preset", &PasswordRule::preset), required("length", &PasswordRule::length),
        required("sets", &PasswordRule::sets), required("symbols", &PasswordRule::symbols),
        required("excludeAmbiguous", &PasswordRule::exclude_ambiguous));
};

// A whole entry as the value of a member (a deleted one, in the trash carrier): written exactly as
// the list writes an entry and taken by the same rules as a list element, so an entry reads back
// alike wherever it stands. Defined below, once the entry's own members are listed.
template <>
struct entry_codec::Codec<PasswordItem> {
    static bool is_set(const PasswordItem& item);
    static bool valid(const PasswordItem& item);
    static std::size_t size(const PasswordItem& item);
    static char* write(char* out, const PasswordItem& item);
    static std::string take(json& value, PasswordItem& into, Reading reading);
    static void wipe(PasswordItem& item) noexcept;
};

namespace {

// The entry's optional members, in the order they are written. A member added later is one row
// here and one member of PasswordItem; its name must not be one of the four.
struct OptionalMember {
    std::string_view name;
    // Whether a table of texts (the CSV export) has a column for it: not for a member whose value
    // is the entry's past or other entries.
    bool column;
    bool (*is_set)(const PasswordItem&);
    bool (*valid)(const PasswordItem&);
    std::size_t (*size)(const PasswordItem&);
    char* (*write)(char*, const PasswordItem&);
    std::string (*take)(json&, PasswordItem&, Reading);
    void (*wipe)(PasswordItem&) noexcept;
    std::string (*text)(const PasswordItem&);
};

template <auto Member>
constexpr OptionalMember optional_member(std::string_view name, bool column = true) {
    using Value = std::remove_cvref_t<decltype(std::declval<PasswordItem&>().*Member)>;
    return {
        name,
        column,
        [](const PasswordItem& item) { return Codec<Value>::is_set(item.*Member); },
        [](const PasswordItem& item) { return Codec<Value>::valid(item.*Member); },
        [](const PasswordItem& item) { return Codec<Value>::size(item.*Member); },
        [](char* out, const PasswordItem& item) { return Codec<Value>::write(out, item.*Member); },
        [](json& value, PasswordItem& item, Reading reading) {
            std::string failure = Codec<Value>::take(value, item.*Member, reading);
            if (!failure.empty()) Codec<Value>::wipe(item.*Member);
            return failure;
        },
        [](PasswordItem& item) noexcept { Codec<Value>::wipe(item.*Member); },
        [](const PasswordItem& item) {
            const Value& value = item.*Member;
            if constexpr (std::is_same_v<Value, std::string>) {
                return value;
            } else {
                std::string text(Codec<Value>::size(value), '\0');
                Codec<Value>::write(text.data(), value);
                return text;
            }
        },
    };
}

constexpr std::array kOptionalMembers = {
    optional_member<&PasswordItem::url>("url"),
    optional_member<&PasswordItem::notes>("notes"),
    optional_member<&PasswordItem::fields>("fields"),
    optional_member<&PasswordItem::created_at>("createdAt"),
    optional_member<&PasswordItem::updated_at>("updatedAt"),
    optional_member<&PasswordItem::history>("history", false),
    optional_member<&PasswordItem::deleted_at>("deletedAt"),
    optional_member<&PasswordItem::trash>("trash", false),
    optional_member<&PasswordItem::reading>("reading"),
    optional_member<&PasswordItem::favorite>("favorite"),
    optional_member<&PasswordItem::tags>("tags"),
    // How the entry's password is to be made: vault data, no column of a table.
    optional_member<&PasswordItem::password_rule>("passwordRule", false),
    optional_member<&PasswordItem::excluded_from_check>("excludedFromCheck"),
    // Vault data that ages out, no column of a table.
    optional_member<&PasswordItem::purged>("purged", false),
};

constexpr std::string_view kTrashMember = "trash";

int optional_index(std::string_view name) {
    for (std::size_t i = 0; i < kOptionalMembers.size(); ++i)
        if (name == kOptionalMembers[i].name) return static_cast<int>(i);
    return -1;
}

void wipe_item(PasswordItem& item) noexcept {
    wipe(item.id);
    wipe(item.title);
    wipe(item.account);
    wipe(item.password);
    for (const auto& member : kOptionalMembers) member.wipe(item);
    wipe(item.extra);
}

// What stands for a text the JSON reader cannot take, in a mended copy of the vault's text: a
// number's spelling no writer uses, which the reader turns into a value no codec takes.
constexpr std::string_view kUnreadableText = "-0.0e-000000000000000000000000000000000000";

// The deepest shape of a known member: the trash's list, a deleted entry, its history, a version,
// the version's fields, one field. Members unknown to this version may nest kMaxUnknownDepth
// further inside it.
constexpr std::size_t kMaxShapeDepth = 6;

// The value of one member, built from the reader's events. A container deeper than the bound is
// not built at all: it is only counted through and stands as a discarded value, which no codec
// takes (the list element or the unknown member holding it is dropped), so a hostile nesting
// costs neither memory nor recursion and takes nothing else with it.
class MemberValue {
public:
    MemberValue() = default;
    MemberValue(const MemberValue&) = delete;
    MemberValue& operator=(const MemberValue&) = delete;

    void begin(std::size_t max_depth) { max_depth_ = max_depth; }

    // Each returns true when the value is complete.
    bool scalar(json value) {
        if (skip_depth_ > 0) return false;
        return place(std::move(value));
    }
    void key(std::string& name) {
        if (skip_depth_ == 0) pending_key_ = name;
    }
    void start(json container) {
        if (skip_depth_ > 0 || open_.size() >= max_depth_) {
            if (skip_depth_++ == 0) place(json(json::value_t::discarded));
            return;
        }
        json* placed =
            open_.empty() ? &(root_ = std::move(container)) : &insert(std::move(container));
        open_.push_back(placed);
    }
    bool end() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return skip_depth_ == 0 && open_.empty();
        }
        open_.pop_back();
        return open_.empty();
    }

    // The completed value, what was nested too deep discarded.
    json& value() { return root_; }

    void clear() {
        wipe_value(root_);
        root_ = nullptr;
        open_.clear();
        pending_key_.clear();
        skip_depth_ = 0;
    }

    ~MemberValue() { wipe_value(root_); }

private:
    bool place(json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return true;
        }
        insert(std::move(value));
        return false;
    }
    json& insert(json value) {
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return parent.back();
        }
        json& slot = parent[pending_key_];
        wipe_value(slot);  // a repeated key: the earlier value goes
        slot = std::move(value);
        return slot;
    }

    json root_{nullptr};
    std::vector<json*> open_;
    std::string pending_key_;
    std::size_t max_depth_ = 0;
    std::size_t skip_depth_ = 0;
};

// Tags as an entry keeps them, whoever sent them: each trimmed, none empty, none repeated, in the
// order given.
void tidy_tags(std::vector<std::string>& tags) {
    std::vector<std::string> kept;
    kept.reserve(tags.size());
    for (std::string& tag : tags) {
        if (!utf8::is_valid(tag)) {
            kept.push_back(std::move(tag));  // refused by the writer, with the member's name
            continue;
        }
        const std::string_view trimmed = utf8::trim_white_space(tag);
        if (trimmed.empty()) continue;
        bool repeated = false;
        for (const std::string& earlier : kept) repeated = repeated || earlier == trimmed;
        if (!repeated) kept.emplace_back(trimmed);
    }
    tags = std::move(kept);
}

std::string* field_of(PasswordItem& item, std::size_t index) {
    switch (index) {
        case 0: return &item.id;
        case 1: return &item.title;
        case 2: return &item.account;
        default: return &item.password;
    }
}

const std::string& field_of(const PasswordItem& item, std::size_t index) {
    return *field_of(const_cast<PasswordItem&>(item), index);
}

int field_index(std::string_view name) {
    for (std::size_t i = 0; i < kFieldNames.size(); ++i)
        if (name == kFieldNames[i]) return static_cast<int>(i);
    return -1;
}

std::string missing_field(std::size_t index) {
    return std::string("missing field `") + kFieldNames[index] + "`";
}

std::string duplicate_field(std::size_t index) {
    return std::string("duplicate field `") + kFieldNames[index] + "`";
}

// Streams the reader's events into entries without building a document, so a repeated member is
// noticed. A member's value alone is built, within its bound, and taken once complete: an optional
// member by its codec, a member this version does not know kept as it is.
class EntryListReader final : public nlohmann::json_sax<json> {
public:
    EntryList items;
    std::string error;

    explicit EntryListReader(std::size_t& dropped) : dropped_(dropped) {}

    // A value found where it does not belong is described by its kind alone: the vault's values
    // (a PIN stored as a number) never appear in an error.
    bool null() override { return scalar(nullptr, "null"); }
    bool boolean(bool value) override { return scalar(value, "boolean"); }
    bool number_integer(number_integer_t value) override { return scalar(value, "integer"); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(value, "integer"); }
    bool number_float(number_float_t value, const string_t& text) override {
        if (text == kUnreadableText) return scalar(json(json::value_t::discarded), "text");
        return scalar(value, "floating point");
    }
    bool binary(binary_t&) override { return scalar(nullptr, "bytes"); }

    bool string(string_t& value) override {
        if (building_ != Building::none) {
            json text(std::move(value));
            wipe(value);
            if (member_value_.scalar(std::move(text))) take_member();
            return true;
        }
        if (level_ == Level::item && field_ >= 0) {
            *field_of(current_, static_cast<std::size_t>(field_)) = std::move(value);
            wipe(value);
            seen_[static_cast<std::size_t>(field_)] = true;
            field_ = -1;
            return true;
        }
        return scalar(nullptr, "string");
    }

    bool start_object(std::size_t) override {
        if (building_ != Building::none) {
            member_value_.start(json::object());
            return true;
        }
        switch (level_) {
            case Level::top: return fail(json_text::invalid_type("map", "a sequence"));
            case Level::list:
                level_ = Level::item;
                wipe_item(current_);
                current_ = PasswordItem{};
                seen_.fill(false);
                optional_seen_.fill(false);
                optional_dropped_.fill(false);
                unknown_seen_.clear();
                field_ = -1;
                return true;
            case Level::item: return fail(json_text::invalid_type("map", "a string"));
        }
        return false;
    }

    bool key(string_t& name) override {
        if (building_ != Building::none) {
            member_value_.key(name);
            return true;
        }
        const int index = field_index(name);
        if (index >= 0 && seen_[static_cast<std::size_t>(index)])
            return fail(duplicate_field(static_cast<std::size_t>(index)));
        field_ = index;
        if (index >= 0) return true;
        optional_ = optional_index(name);
        if (optional_ >= 0) {
            building_ = Building::optional;
            member_value_.begin(kMaxShapeDepth + entry_codec::kMaxUnknownDepth);
        } else {
            building_ = Building::unknown;
            unknown_name_ = name;
            member_value_.begin(entry_codec::kMaxUnknownDepth);
        }
        return true;
    }

    bool end_object() override {
        if (building_ != Building::none) {
            if (member_value_.end()) take_member();
            return true;
        }
        for (std::size_t i = 0; i < seen_.size(); ++i)
            if (!seen_[i]) return fail(missing_field(i));
        tidy_tags(current_.tags);
        items.push_back(std::move(current_));
        current_ = PasswordItem{};
        level_ = Level::list;
        return true;
    }

    bool start_array(std::size_t) override {
        if (building_ != Building::none) {
            member_value_.start(json::array());
            return true;
        }
        switch (level_) {
            case Level::top: level_ = Level::list; return true;
            case Level::list: return fail(json_text::invalid_type("sequence", kEntryType));
            case Level::item: return fail(json_text::invalid_type("sequence", "a string"));
        }
        return false;
    }

    bool end_array() override {
        if (building_ != Building::none) {
            if (member_value_.end()) take_member();
            return true;
        }
        level_ = Level::top;
        return true;
    }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        error = json_text::describe_parse_error(ex);
        return false;
    }

    ~EntryListReader() override { wipe_item(current_); }

private:
    enum class Level { top, list, item };
    enum class Building { none, optional, unknown };

    bool scalar(json value, const char* found) {
        if (building_ != Building::none) {
            if (member_value_.scalar(std::move(value))) take_member();
            return true;
        }
        switch (level_) {
            case Level::top: return fail(json_text::invalid_type(found, "a sequence"));
            case Level::list: return fail(json_text::invalid_type(found, kEntryType));
            case Level::item: return fail(json_text::invalid_type(found, "a string"));
        }
        return false;
    }

    // The member's value is complete. An optional member is kept when it is well-formed and the
    // member's first, otherwise dropped (and a member seen twice stays dropped); an unknown one
    // is kept the first time it is seen.
    void take_member() {
        const Reading reading = Reading::leniently(&dropped_);
        json& value = member_value_.value();
        if (building_ == Building::optional) {
            const auto index = static_cast<std::size_t>(optional_);
            const OptionalMember& member = kOptionalMembers[index];
            member.wipe(current_);
            const bool repeated = optional_seen_[index];
            optional_seen_[index] = true;
            if (repeated && !optional_dropped_[index]) {
                optional_dropped_[index] = true;
                reading.drop();
            }
            if (!value.is_null() && !optional_dropped_[index] &&
                !member.take(value, current_, reading).empty()) {
                optional_dropped_[index] = true;
                reading.drop();
            }
        } else {
            bool repeated = false;
            for (const std::string& name : unknown_seen_)
                repeated = repeated || name == unknown_name_;
            if (repeated) {
                reading.drop();
            } else {
                entry_codec::keep_unknown_member(current_.extra, unknown_name_, value, reading);
                unknown_seen_.push_back(unknown_name_);
            }
            unknown_name_.clear();
        }
        member_value_.clear();
        optional_ = -1;
        building_ = Building::none;
    }

    bool fail(std::string message) {
        error = std::move(message);
        return false;
    }

    std::size_t& dropped_;
    Level level_ = Level::top;
    PasswordItem current_;
    std::array<bool, 4> seen_{};
    std::array<bool, kOptionalMembers.size()> optional_seen_{};
    std::array<bool, kOptionalMembers.size()> optional_dropped_{};
    std::vector<std::string> unknown_seen_;
    std::string unknown_name_;
    int field_ = -1;
    int optional_ = -1;
    Building building_ = Building::none;
    MemberValue member_value_;
};

// The first of an entry's members holding text that is not UTF-8, if any.
std::optional<std::string_view> invalid_member(const PasswordItem& item) {
    for (std::size_t i = 0; i < kFieldNames.size(); ++i)
        if (!utf8::is_valid(field_of(item, i))) return kFieldNames[i];
    for (const auto& member : kOptionalMembers)
        if (member.is_set(item) && !member.valid(item)) return member.name;
    if (!utf8::is_valid(item.extra)) return "extra";
    return std::nullopt;
}

std::size_t entry_size(const PasswordItem& item) {
    std::size_t size = 2 + 3;  // braces and the commas between four members
    for (std::size_t i = 0; i < kFieldNames.size(); ++i)
        size +=
            json_text::quoted_size(kFieldNames[i]) + 1 + json_text::quoted_size(field_of(item, i));
    for (const auto& member : kOptionalMembers)
        if (member.is_set(item))
            size += 1 + json_text::quoted_size(member.name) + 1 + member.size(item);
    return size + entry_codec::unknown_members_size(item.extra);
}

char* write_entry(char* out, const PasswordItem& item) {
    *out++ = '{';
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        if (i > 0) *out++ = ',';
        out = json_text::write_quoted(out, kFieldNames[i]);
        *out++ = ':';
        out = json_text::write_quoted(out, field_of(item, i));
    }
    for (const auto& member : kOptionalMembers) {
        if (!member.is_set(item)) continue;
        *out++ = ',';
        out = json_text::write_quoted(out, member.name);
        *out++ = ':';
        out = member.write(out, item);
    }
    out = entry_codec::write_unknown_members(out, item.extra);
    *out++ = '}';
    return out;
}

// Takes one entry out of a parsed value; an empty answer means taken. The four members must be
// there as strings. An optional member that is not well-formed is refused when reading strictly
// and dropped alone otherwise. An entry in the trash holds no trash of its own: one found there is
// refused strictly and otherwise left behind, to be wiped with the rest of the value. Members this
// version does not know are kept.
std::string take_entry(json& element, PasswordItem& into, Reading reading, bool in_trash) {
    if (!element.is_object())
        return json_text::invalid_type(json_text::describe_found(element), kEntryType);
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        const auto member = element.find(kFieldNames[i]);
        std::string failure;
        if (member == element.end())
            failure = missing_field(i);
        else if (!member->is_string())
            failure = json_text::invalid_type(json_text::describe_kind(*member), "a string");
        if (!failure.empty()) {
            wipe_item(into);
            return failure;
        }
        // Moved, not copied: a text's buffer changes hands instead of being freed, and only a
        // short text's inline bytes are left behind to wipe.
        auto& source = member->get_ref<std::string&>();
        *field_of(into, i) = std::move(source);
        wipe(source);
    }
    for (const auto& optional : kOptionalMembers) {
        const auto member = element.find(optional.name);
        if (member == element.end() || member->is_null()) continue;
        if (in_trash && optional.name == kTrashMember) {
            if (reading.lenient()) {
                reading.drop();
                continue;
            }
            wipe_item(into);
            return "an entry in the trash holds a trash of its own";
        }
        std::string failure = optional.take(*member, into, reading);
        if (failure.empty()) continue;
        // Read leniently, the member has been dropped alone.
        if (reading.lenient()) {
            reading.drop();
            continue;
        }
        wipe_item(into);
        return failure + " in member `" + std::string(optional.name) + "`";
    }
    for (auto& [name, member] : element.get_ref<json::object_t&>()) {
        if (field_index(name) >= 0 || optional_index(name) >= 0) continue;
        std::string failure = entry_codec::keep_unknown_member(into.extra, name, member, reading);
        if (!failure.empty()) {
            wipe_item(into);
            return failure;
        }
    }
    tidy_tags(into.tags);
    return {};
}

// The length of a well-formed UTF-8 character starting at `at` (the bounds of RFC 3629, as the
// JSON reader checks them), or 0.
std::size_t utf8_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const unsigned lead = byte(at);
    const auto in = [](unsigned b, unsigned low, unsigned high) { return b >= low && b <= high; };
    if (in(lead, 0xC2, 0xDF)) return in(byte(at + 1), 0x80, 0xBF) ? 2 : 0;
    if (in(lead, 0xE0, 0xEF)) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return in(byte(at + 1), low, high) && in(byte(at + 2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(lead, 0xF0, 0xF4)) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return in(byte(at + 1), low, high) && in(byte(at + 2), 0x80, 0xBF) &&
                       in(byte(at + 3), 0x80, 0xBF)
                   ? 4
                   : 0;
    }
    return 0;
}

// The four hexadecimal digits of a \u escape at `at`, or -1.
long hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return -1;
    long value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Scans the string token opening at `at`: where it ends (past its closing quote, or npos when it
// never closes) and whether the JSON reader can take it.
std::pair<std::size_t, bool> scan_string(std::string_view text, std::size_t at) {
    bool readable = true;
    std::size_t i = at + 1;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"') return {i + 1, readable};
        if (c == '\\') {
            if (i + 1 >= text.size()) break;
            const char escape = text[i + 1];
            if (escape != 'u') {
                if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos)
                    readable = false;
                i += 2;
                continue;
            }
            const long unit = hex4(text, i + 2);
            if (unit < 0) {
                readable = false;
                i += 2;
            } else if (unit >= 0xD800 && unit <= 0xDBFF) {
                const bool paired = i + 7 < text.size() && text[i + 6] == '\\' &&
                                    text[i + 7] == 'u' && hex4(text, i + 8) >= 0xDC00 &&
                                    hex4(text, i + 8) <= 0xDFFF;
                readable = readable && paired;
                i += paired ? 12 : 6;
            } else {
                readable = readable && !(unit >= 0xDC00 && unit <= 0xDFFF);
                i += 6;
            }
        } else if (c < 0x20) {
            readable = false;
            ++i;
        } else if (c >= 0x80) {
            const std::size_t length = utf8_length(text, i);
            readable = readable && length > 0;
            i += length > 0 ? length : 1;
        } else {
            ++i;
        }
    }
    return {std::string_view::npos, readable};
}

// The entry-list text with each string the JSON reader cannot take replaced by kUnreadableText;
// empty when there is none. A key, and a value of one of an entry's four members, is left as it
// is: the read then fails as it must (an entry cannot go without its password).
SecretBytes without_unreadable_texts(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> unreadable;  // [begin, end) of each
    std::vector<char> open;                                       // the containers around the scan
    bool expect_key = false;
    bool entry_field = false;  // the last key of an entry named one of the four
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            const auto [end, readable] = scan_string(text, i);
            if (end == std::string_view::npos) break;  // left to the reader's error
            const bool in_object = !open.empty() && open.back() == '{';
            const bool at_entry = open.size() == 2 && open[0] == '[' && open[1] == '{';
            if (in_object && expect_key) {
                expect_key = false;
                entry_field = at_entry && field_index(text.substr(i + 1, end - i - 2)) >= 0;
            } else if (!readable && !(at_entry && entry_field)) {
                unreadable.emplace_back(i, end);
            }
            i = end;
            continue;
        }
        if (c == '{' || c == '[') {
            open.push_back(c);
            expect_key = c == '{';
        } else if ((c == '}' || c == ']') && !open.empty()) {
            open.pop_back();
            expect_key = false;
        } else if (c == ',') {
            expect_key = !open.empty() && open.back() == '{';
        }
        ++i;
    }
    if (unreadable.empty()) return {};
    std::size_t size = text.size();
    for (const auto& [begin, end] : unreadable)
        size = size - (end - begin) + kUnreadableText.size();
    SecretBytes mended(size);
    char* out = reinterpret_cast<char*>(mended.data());
    std::size_t from = 0;
    for (const auto& [begin, end] : unreadable) {
        for (std::size_t i = from; i < begin; ++i) *out++ = text[i];
        for (const char n : kUnreadableText) *out++ = n;
        from = end;
    }
    for (std::size_t i = from; i < text.size(); ++i) *out++ = text[i];
    return mended;
}

}  // namespace

bool entry_codec::Codec<PasswordItem>::is_set(const PasswordItem& item) {
    return !(item == PasswordItem{});
}

bool entry_codec::Codec<PasswordItem>::valid(const PasswordItem& item) {
    return !invalid_member(item);
}

std::size_t entry_codec::Codec<PasswordItem>::size(const PasswordItem& item) {
    return entry_size(item);
}

char* entry_codec::Codec<PasswordItem>::write(char* out, const PasswordItem& item) {
    return write_entry(out, item);
}

std::string entry_codec::Codec<PasswordItem>::take(json& value, PasswordItem& into,
                                                   Reading reading) {
    return take_entry(value, into, reading, true);
}

void entry_codec::Codec<PasswordItem>::wipe(PasswordItem& item) noexcept {
    wipe_item(item);
}

Result<SecretBytes> encode_entry_list(const EntryList& items) {
    std::size_t size = 2 + (items.empty() ? 0 : items.size() - 1);
    for (const auto& item : items) {
        if (const auto invalid = invalid_member(item))
            return Error{"invalid UTF-8 in field `" + std::string(*invalid) + "`"};
        size += entry_size(item);
    }

    SecretBytes text(size);
    char* out = reinterpret_cast<char*>(text.data());
    *out++ = '[';
    for (std::size_t n = 0; n < items.size(); ++n) {
        if (n > 0) *out++ = ',';
        out = write_entry(out, items[n]);
    }
    *out++ = ']';
    return text;
}

Result<EntryList> decode_entry_list(std::string_view text, std::size_t* unreadable) {
    // The reader below would skip a byte-order mark; the entry-list text never has one.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        return Error{"parse error at line 1, column 1: unexpected byte-order mark"};
    std::size_t dropped = 0;
    // A text the JSON reader cannot take (a broken escape, a lone surrogate, bytes that are not
    // UTF-8) would fail the whole vault; it stands as a value no codec takes instead, so that only
    // the member or element holding it goes, unless it is one of an entry's four.
    const SecretBytes mended = without_unreadable_texts(text);
    const std::string_view readable = mended.empty() ? text : mended.view();
    EntryListReader reader(dropped);
    if (!json::sax_parse(readable.begin(), readable.end(), &reader)) {
        wipe(reader.items);
        return Error{reader.error.empty() ? std::string("invalid entry list") : reader.error};
    }
    if (unreadable != nullptr) *unreadable = dropped;
    return std::move(reader.items);
}

Result<EntryList> take_entry_list(json& value, RefusedEntry* refused) {
    if (!value.is_array())
        return Error{json_text::invalid_type(json_text::describe_found(value), "a sequence")};
    EntryList items;
    items.reserve(value.size());
    std::string title;
    for (json& element : value) {
        // The title goes with the entry as it is taken; a refusal names it.
        if (refused != nullptr) {
            const auto found = element.find("title");
            title = found != element.end() && found->is_string() ? found->get<std::string>() : "";
        }
        PasswordItem item;
        std::string failure = take_entry(element, item, Reading::strictly(), false);
        if (!failure.empty()) {
            if (refused != nullptr) *refused = {items.size() + 1, std::move(title)};
            wipe(items);
            return Error{std::move(failure)};
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::size_t optional_member_count() {
    return kOptionalMembers.size();
}

std::string_view optional_member_name(std::size_t member) {
    return kOptionalMembers.at(member).name;
}

bool optional_member_is_set(const PasswordItem& item, std::size_t member) {
    return kOptionalMembers.at(member).is_set(item);
}

bool optional_member_is_column(std::size_t member) {
    return kOptionalMembers.at(member).column;
}

std::string optional_member_text(const PasswordItem& item, std::size_t member) {
    return kOptionalMembers.at(member).text(item);
}

void wipe(EntryList& items) {
    for (auto& item : items) wipe_item(item);
    items.clear();
}

}  // namespace kuredora
