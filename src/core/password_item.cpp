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

}  // namespace

template <>
struct entry_codec::RecordMembers<EntryField> {
    static constexpr auto list = std::make_tuple(required("label", &EntryField::label),
                                                 required("value", &EntryField::value),
                                                 defaulted("secret", &EntryField::secret));
};

template <>
struct entry_codec::RecordMembers<HistoryVersion> {
    static constexpr auto list = std::make_tuple(required("changedAt", &HistoryVersion::changed_at),
                                                 required("account", &HistoryVersion::account),
                                                 required("password", &HistoryVersion::password),
                                                 defaulted("url", &HistoryVersion::url),
                                                 defaulted("fields", &HistoryVersion::fields));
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
}

// Overwrites every text of a parsed value that is let go of.
void wipe_value(json& value) noexcept {
    if (auto* text = value.get_ptr<json::string_t*>()) {
        wipe(*text);
    } else if (auto* list = value.get_ptr<json::array_t*>()) {
        for (json& element : *list) wipe_value(element);
    } else if (auto* map = value.get_ptr<json::object_t*>()) {
        for (auto& [key, element] : *map) wipe_value(element);
    }
}

// The value of one optional member, built from the reader's events. Deeper than any member's
// shape it is not built at all: the rest is only counted through and the member dropped, so a
// hostile nesting costs neither memory nor recursion.
class MemberValue {
public:
    // The deepest shape: the trash's list, a deleted entry, its history, a version, the version's
    // fields, one field.
    static constexpr std::size_t kMaxDepth = 6;

    MemberValue() = default;
    MemberValue(const MemberValue&) = delete;
    MemberValue& operator=(const MemberValue&) = delete;

    // Each returns true when the value is complete.
    bool scalar(json value) {
        if (skip_depth_ > 0) return false;
        return place(std::move(value));
    }
    void key(std::string& name) {
        if (skip_depth_ == 0) pending_key_ = name;
    }
    void start(json container) {
        if (skip_depth_ > 0 || open_.size() >= kMaxDepth) {
            ++skip_depth_;
            too_deep_ = true;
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

    // The completed value, or nothing when it was too deep.
    json* value() { return too_deep_ ? nullptr : &root_; }

    void clear() {
        wipe_value(root_);
        root_ = nullptr;
        open_.clear();
        pending_key_.clear();
        skip_depth_ = 0;
        too_deep_ = false;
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
    std::size_t skip_depth_ = 0;
    bool too_deep_ = false;
};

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

// Streams the reader's events into entries without building a document, so arbitrarily deep
// unknown members cost no recursion and a repeated member is noticed. An optional member's value
// alone is built, within its shape's depth, and taken once complete.
class EntryListReader final : public nlohmann::json_sax<json> {
public:
    EntryList items;
    std::string error;

    bool null() override { return scalar(nullptr, "null"); }
    bool boolean(bool value) override {
        return scalar(value, value ? "boolean `true`" : "boolean `false`");
    }
    bool number_integer(number_integer_t value) override {
        return scalar(value, "integer `" + std::to_string(value) + "`");
    }
    bool number_unsigned(number_unsigned_t value) override {
        return scalar(value, "integer `" + std::to_string(value) + "`");
    }
    bool number_float(number_float_t value, const string_t& text) override {
        return scalar(value, "floating point `" + text + "`");
    }
    bool binary(binary_t&) override { return scalar(nullptr, "bytes"); }

    bool string(string_t& value) override {
        if (skip_depth_ > 0) return true;
        if (optional_ >= 0) {
            json text(std::move(value));
            wipe(value);
            if (member_value_.scalar(std::move(text))) take_optional();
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
        if (optional_ >= 0 && skip_depth_ == 0) {
            member_value_.start(json::object());
            return true;
        }
        if (skip_depth_ > 0 || unknown_member_) return start_skipping();
        switch (level_) {
            case Level::top: return fail(json_text::invalid_type("map", "a sequence"));
            case Level::list:
                level_ = Level::item;
                wipe_item(current_);
                current_ = PasswordItem{};
                seen_.fill(false);
                optional_seen_.fill(false);
                optional_dropped_.fill(false);
                field_ = -1;
                return true;
            case Level::item: return fail(json_text::invalid_type("map", "a string"));
        }
        return false;
    }

    bool key(string_t& name) override {
        if (skip_depth_ > 0) return true;
        if (optional_ >= 0) {
            member_value_.key(name);
            return true;
        }
        const int index = field_index(name);
        if (index >= 0 && seen_[static_cast<std::size_t>(index)])
            return fail(duplicate_field(static_cast<std::size_t>(index)));
        field_ = index;
        optional_ = index < 0 ? optional_index(name) : -1;
        unknown_member_ = index < 0 && optional_ < 0;
        return true;
    }

    bool end_object() override {
        if (optional_ >= 0 && skip_depth_ == 0) {
            if (member_value_.end()) take_optional();
            return true;
        }
        if (skip_depth_ > 0) return stop_skipping();
        for (std::size_t i = 0; i < seen_.size(); ++i)
            if (!seen_[i]) return fail(missing_field(i));
        items.push_back(std::move(current_));
        current_ = PasswordItem{};
        level_ = Level::list;
        return true;
    }

    bool start_array(std::size_t) override {
        if (optional_ >= 0 && skip_depth_ == 0) {
            member_value_.start(json::array());
            return true;
        }
        if (skip_depth_ > 0 || unknown_member_) return start_skipping();
        switch (level_) {
            case Level::top: level_ = Level::list; return true;
            case Level::list: return fail(json_text::invalid_type("sequence", kEntryType));
            case Level::item: return fail(json_text::invalid_type("sequence", "a string"));
        }
        return false;
    }

    bool end_array() override {
        if (optional_ >= 0 && skip_depth_ == 0) {
            if (member_value_.end()) take_optional();
            return true;
        }
        if (skip_depth_ > 0) return stop_skipping();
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

    bool scalar(json value, const std::string& found) {
        if (skip_depth_ > 0) return true;
        if (optional_ >= 0) {
            if (member_value_.scalar(std::move(value))) take_optional();
            return true;
        }
        if (unknown_member_) {
            unknown_member_ = false;
            return true;
        }
        switch (level_) {
            case Level::top: return fail(json_text::invalid_type(found, "a sequence"));
            case Level::list: return fail(json_text::invalid_type(found, kEntryType));
            case Level::item: return fail(json_text::invalid_type(found, "a string"));
        }
        return false;
    }

    // The optional member's value is complete: kept when it is well-formed and the member's
    // first, otherwise dropped (and a member seen twice stays dropped).
    void take_optional() {
        const auto index = static_cast<std::size_t>(optional_);
        const OptionalMember& member = kOptionalMembers[index];
        member.wipe(current_);
        json* value = member_value_.value();
        const bool repeated = optional_seen_[index];
        optional_seen_[index] = true;
        if (repeated) optional_dropped_[index] = true;
        if (value != nullptr && !value->is_null() && !optional_dropped_[index] &&
            !member.take(*value, current_, Reading::lenient).empty())
            optional_dropped_[index] = true;
        member_value_.clear();
        optional_ = -1;
    }

    bool start_skipping() {
        ++skip_depth_;
        unknown_member_ = false;
        return true;
    }

    bool stop_skipping() {
        --skip_depth_;
        return true;
    }

    bool fail(std::string message) {
        error = std::move(message);
        return false;
    }

    Level level_ = Level::top;
    PasswordItem current_;
    std::array<bool, 4> seen_{};
    std::array<bool, kOptionalMembers.size()> optional_seen_{};
    std::array<bool, kOptionalMembers.size()> optional_dropped_{};
    int field_ = -1;
    int optional_ = -1;
    MemberValue member_value_;
    bool unknown_member_ = false;
    std::size_t skip_depth_ = 0;
};

// The first of an entry's members holding text that is not UTF-8, if any.
std::optional<std::string_view> invalid_member(const PasswordItem& item) {
    for (std::size_t i = 0; i < kFieldNames.size(); ++i)
        if (!utf8::is_valid(field_of(item, i))) return kFieldNames[i];
    for (const auto& member : kOptionalMembers)
        if (member.is_set(item) && !member.valid(item)) return member.name;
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
    return size;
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
    *out++ = '}';
    return out;
}

// Takes one entry out of a parsed value; an empty answer means taken. The four members must be
// there as strings. An optional member that is not well-formed is refused when reading strictly
// and dropped alone otherwise. An entry in the trash holds no trash of its own: one found there is
// refused strictly and otherwise left behind, to be wiped with the rest of the value.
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
            if (reading == Reading::lenient) continue;
            wipe_item(into);
            return "an entry in the trash holds a trash of its own";
        }
        std::string failure = optional.take(*member, into, reading);
        // Read leniently, the member has been dropped alone.
        if (failure.empty() || reading == Reading::lenient) continue;
        wipe_item(into);
        return failure + " in member `" + std::string(optional.name) + "`";
    }
    return {};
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

Result<EntryList> decode_entry_list(std::string_view text) {
    // The reader below would skip a byte-order mark; the entry-list text never has one.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        return Error{"parse error at line 1, column 1: unexpected byte-order mark"};
    EntryListReader reader;
    if (!json::sax_parse(text.begin(), text.end(), &reader)) {
        wipe(reader.items);
        return Error{reader.error.empty() ? std::string("invalid entry list") : reader.error};
    }
    return std::move(reader.items);
}

Result<EntryList> take_entry_list(json& value) {
    if (!value.is_array())
        return Error{json_text::invalid_type(json_text::describe_found(value), "a sequence")};
    EntryList items;
    items.reserve(value.size());
    for (json& element : value) {
        PasswordItem item;
        std::string failure = take_entry(element, item, Reading::strict, false);
        if (!failure.empty()) {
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
