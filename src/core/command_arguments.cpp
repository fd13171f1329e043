/*
 * Turns the JSON arguments of one command into typed values, or into an error text when a key is
 * missing or its value does not fit. The readers look their key up through find, and their
 * refusals share the one frame that refuse builds, apart from the message for a single bad entry.
 * Optional readers treat an absent key and null alike, as an empty optional. The reader works on
 * the caller's own document, and required_secret empties the string it reads there, so a secret
 * key gives its value only once.
 */
#include "command_arguments.hpp"

#include <nlohmann/json.hpp>

#include "json_text.hpp"
#include "utf8.hpp"

namespace kuredora {

using nlohmann::json;

// Arguments that are not an object have no keys.
json* ArgumentReader::find(std::string_view key) {
    if (!args_.is_object()) return nullptr;
    const auto it = args_.find(key);
    // The pointer leads into the caller's document, not to a copy, which is what lets
    // required_secret erase the value in place.
    return it == args_.end() ? nullptr : &*it;
}

Error ArgumentReader::refuse(std::string_view key, const std::string& reason) const {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command_).append("`: ").append(reason);
    return Error{std::move(text)};
}

// For key path of export_passwords the whole text is: invalid args `path` for command
// `export_passwords`: command export_passwords missing required key path.
Error ArgumentReader::missing(std::string_view key) const {
    std::string reason = "command ";
    reason.append(command_).append(" missing required key ").append(key);
    return refuse(key, reason);
}

Error ArgumentReader::mismatch(std::string_view key, const json& found,
                               std::string_view expected) const {
    return refuse(key, json_text::invalid_type(json_text::describe_found(found), expected));
}

Result<std::string> ArgumentReader::required_text(std::string_view key) {
    json* value = find(key);
    if (value == nullptr) return missing(key);
    if (!value->is_string()) return mismatch(key, *value, "a string");
    return value->get<std::string>();
}

Result<SecretBytes> ArgumentReader::required_secret(std::string_view key) {
    json* value = find(key);
    if (value == nullptr) return missing(key);
    if (!value->is_string())
        return refuse(key, json_text::invalid_type(json_text::describe_kind(*value), "a string"));
    // A reference to the document's own string: get would make a further copy that nobody wipes.
    auto& text = value->get_ref<std::string&>();
    SecretBytes secret(text.data(), text.size());
    wipe(text);
    return secret;
}

Result<std::optional<SecretBytes>> ArgumentReader::optional_secret(std::string_view key) {
    json* value = find(key);
    // Null has to be caught here, since required_secret would refuse it as not being a string.
    if (value == nullptr || value->is_null()) return std::optional<SecretBytes>{};
    auto secret = required_secret(key);
    if (!secret) return Error{secret.error()};
    return std::optional<SecretBytes>(std::move(secret).value());
}

Result<EntryList> ArgumentReader::required_entries(std::string_view key) {
    json* value = find(key);
    if (value == nullptr) return missing(key);
    RefusedEntry refused;
    auto items = take_entry_list(*value, &refused);
    if (items) return items;
    // Position 0 means that no single entry is at fault. Otherwise the number goes into the
    // message as it is: position 3 with the title Mail begins 3件目の項目「Mail」.
    if (refused.position == 0) return refuse(key, items.error());
    // An entry the page made wrongly: the user is told which one, the reason kept for whoever
    // looks into it.
    std::string text = std::to_string(refused.position) + "件目の項目";
    if (!refused.title.empty()) text += "「" + utf8::make_valid(refused.title) + "」";
    text += "を保存できませんでした。内容の形が正しくありません（" + items.error() + "）";
    return Error{std::move(text)};
}

Result<std::optional<bool>> ArgumentReader::optional_boolean(std::string_view key) {
    json* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<bool>{};
    if (!value->is_boolean()) return mismatch(key, *value, "a boolean");
    return std::optional<bool>(value->get<bool>());
}

Result<std::optional<std::string>> ArgumentReader::optional_text(std::string_view key) {
    json* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<std::string>{};
    if (!value->is_string()) return mismatch(key, *value, "a string");
    return std::optional<std::string>(value->get<std::string>());
}

Result<std::optional<std::uint64_t>> ArgumentReader::optional_count(std::string_view key) {
    json* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<std::uint64_t>{};
    // Must come before the signed test, which is also true for unsigned numbers:
    // 9223372036854775808 read as int64_t would turn negative and be refused.
    if (value->is_number_unsigned()) return std::optional(value->get<std::uint64_t>());
    if (value->is_number_integer()) {
        const auto number = value->get<std::int64_t>();
        // A plain cast would turn -1 into 18446744073709551615.
        if (number < 0)
            return refuse(key,
                          "invalid value: integer `" + std::to_string(number) + "`, expected u64");
        return std::optional(static_cast<std::uint64_t>(number));
    }
    // Numbers with a fraction part end here too, even 5.0, because JSON holds them as floating
    // point.
    return mismatch(key, *value, "u64");
}

void wipe(json& value) noexcept {
    // get_ptr gives null for another type instead of throwing, as a noexcept function needs.
    // Numbers, booleans and null match no branch and stay as they are.
    if (auto* text = value.get_ptr<json::string_t*>()) {
        wipe(*text);
    } else if (auto* list = value.get_ptr<json::array_t*>()) {
        for (json& element : *list) wipe(element);
    } else if (auto* map = value.get_ptr<json::object_t*>()) {
        for (auto& [key, element] : *map) wipe(element);
    }
}

}  // namespace kuredora
