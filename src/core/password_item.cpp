#include "password_item.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "json_text.hpp"
#include "utf8.hpp"

namespace kuredora {

using nlohmann::json;

namespace {

constexpr const char* kEntryType = "struct PasswordItem";
constexpr std::array<const char*, 4> kFieldNames = {"id", "title", "account", "password"};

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
// unknown members cost no recursion and a repeated member is noticed.
class EntryListReader final : public nlohmann::json_sax<json> {
public:
    EntryList items;
    std::string error;

    bool null() override { return scalar("null"); }
    bool boolean(bool value) override {
        return scalar(value ? "boolean `true`" : "boolean `false`");
    }
    bool number_integer(number_integer_t value) override {
        return scalar("integer `" + std::to_string(value) + "`");
    }
    bool number_unsigned(number_unsigned_t value) override {
        return scalar("integer `" + std::to_string(value) + "`");
    }
    bool number_float(number_float_t, const string_t& text) override {
        return scalar("floating point `" + text + "`");
    }
    bool binary(binary_t&) override { return scalar("bytes"); }

    bool string(string_t& value) override {
        if (skip_depth_ > 0) return true;
        if (level_ == Level::item && field_ >= 0) {
            *field_of(current_, static_cast<std::size_t>(field_)) = std::move(value);
            wipe(value);
            seen_[static_cast<std::size_t>(field_)] = true;
            field_ = -1;
            return true;
        }
        return scalar("string");
    }

    bool start_object(std::size_t) override {
        if (skip_depth_ > 0 || unknown_member_) return start_skipping();
        switch (level_) {
            case Level::top: return fail(json_text::invalid_type("map", "a sequence"));
            case Level::list:
                level_ = Level::item;
                current_ = PasswordItem{};
                seen_.fill(false);
                field_ = -1;
                return true;
            case Level::item: return fail(json_text::invalid_type("map", "a string"));
        }
        return false;
    }

    bool key(string_t& name) override {
        if (skip_depth_ > 0) return true;
        const int index = field_index(name);
        if (index >= 0 && seen_[static_cast<std::size_t>(index)])
            return fail(duplicate_field(static_cast<std::size_t>(index)));
        field_ = index;
        unknown_member_ = index < 0;
        return true;
    }

    bool end_object() override {
        if (skip_depth_ > 0) return stop_skipping();
        for (std::size_t i = 0; i < seen_.size(); ++i)
            if (!seen_[i]) return fail(missing_field(i));
        items.push_back(std::move(current_));
        level_ = Level::list;
        return true;
    }

    bool start_array(std::size_t) override {
        if (skip_depth_ > 0 || unknown_member_) return start_skipping();
        switch (level_) {
            case Level::top: level_ = Level::list; return true;
            case Level::list: return fail(json_text::invalid_type("sequence", kEntryType));
            case Level::item: return fail(json_text::invalid_type("sequence", "a string"));
        }
        return false;
    }

    bool end_array() override {
        if (skip_depth_ > 0) return stop_skipping();
        level_ = Level::top;
        return true;
    }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        error = json_text::describe_parse_error(ex);
        return false;
    }

    ~EntryListReader() override { wipe(current_.password); }

private:
    enum class Level { top, list, item };

    bool scalar(const std::string& found) {
        if (skip_depth_ > 0) return true;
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
    int field_ = -1;
    bool unknown_member_ = false;
    std::size_t skip_depth_ = 0;
};

}  // namespace

Result<SecretBytes> encode_entry_list(const EntryList& items) {
    std::size_t size = 2 + (items.empty() ? 0 : items.size() - 1);
    for (const auto& item : items) {
        size += 2 + 3;  // braces and the commas between four members
        for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
            const std::string& value = field_of(item, i);
            if (!utf8::is_valid(value))
                return Error{std::string("invalid UTF-8 in field `") + kFieldNames[i] + "`"};
            size += json_text::quoted_size(kFieldNames[i]) + 1 + json_text::quoted_size(value);
        }
    }

    SecretBytes text(size);
    char* out = reinterpret_cast<char*>(text.data());
    *out++ = '[';
    for (std::size_t n = 0; n < items.size(); ++n) {
        if (n > 0) *out++ = ',';
        *out++ = '{';
        for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
            if (i > 0) *out++ = ',';
            out = json_text::write_quoted(out, kFieldNames[i]);
            *out++ = ':';
            out = json_text::write_quoted(out, field_of(items[n], i));
        }
        *out++ = '}';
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
        if (!element.is_object()) {
            wipe(items);
            return Error{json_text::invalid_type(json_text::describe_found(element), kEntryType)};
        }
        PasswordItem item;
        for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
            const auto member = element.find(kFieldNames[i]);
            std::string failure;
            if (member == element.end())
                failure = missing_field(i);
            else if (!member->is_string())
                failure = json_text::invalid_type(json_text::describe_kind(*member), "a string");
            if (!failure.empty()) {
                wipe(item.password);
                wipe(items);
                return Error{std::move(failure)};
            }
            // Moved, not copied: a text's buffer changes hands instead of being freed, and only
            // a short text's inline bytes are left behind to wipe.
            auto& source = member->get_ref<std::string&>();
            *field_of(item, i) = std::move(source);
            wipe(source);
        }
        items.push_back(std::move(item));
    }
    return items;
}

void wipe(EntryList& items) {
    for (auto& item : items) {
        wipe(item.id);
        wipe(item.title);
        wipe(item.account);
        wipe(item.password);
    }
    items.clear();
}

}  // namespace kuredora
