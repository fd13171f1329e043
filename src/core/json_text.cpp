/*
 * Turns text into quoted JSON strings and builds the wording of messages about JSON values that do
 * not fit. Quoting makes two passes over the same text: one adds up the exact byte count, the
 * other writes into memory sized from it. Both passes ask the same function which bytes have a
 * short escape, and must keep the same branches so that count and output agree.
 */
#include "json_text.hpp"

namespace kuredora::json_text {

namespace {

// How each byte below 0x80 is written; 0 means "as itself".
constexpr char short_escape(unsigned char c) {
    switch (c) {
        case '"': return '"';
        case '\\': return '\\';
        case 0x08: return 'b';
        case 0x09: return 't';
        case 0x0A: return 'n';
        case 0x0C: return 'f';
        case 0x0D: return 'r';
        default: return 0;
    }
}

}  // namespace

std::size_t quoted_size(std::string_view text) {
    // Starts at 2 for the enclosing quotes: a, a line feed and byte 0x01 make 2 + 1 + 2 + 6 = 11.
    std::size_t size = 2;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (short_escape(c) != 0)
            size += 2;
        else if (c < 0x20)
            size += 6;
        else
            size += 1;
    }
    return size;
}

// No bound is checked, so `out` must have room for quoted_size(text) bytes. No NUL is added, and
// the returned position is just past the closing quote, ready for the next write.
char* write_quoted(char* out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    *out++ = '"';
    for (const char ch : text) {
        // Where char is signed, a UTF-8 byte of 0x80 or more would be negative and pass the test
        // for control characters below.
        const auto c = static_cast<unsigned char>(ch);
        if (const char escape = short_escape(c)) {
            *out++ = '\\';
            *out++ = escape;
        } else if (c < 0x20) {
            *out++ = '\\';
            *out++ = 'u';
            *out++ = '0';
            *out++ = '0';
            *out++ = kHex[c >> 4];
            *out++ = kHex[c & 0x0F];
        } else {
            *out++ = ch;
        }
    }
    *out++ = '"';
    return out;
}

std::string quote(std::string_view text) {
    std::string out(quoted_size(text), '\0');
    write_quoted(out.data(), text);
    return out;
}

std::string describe_found(const nlohmann::json& value) {
    using nlohmann::json;
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case json::value_t::string: return "string";
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "unsupported value";
    }
}

std::string describe_kind(const nlohmann::json& value) {
    using nlohmann::json;
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer";
        case json::value_t::number_float: return "floating point";
        // Strings, arrays and objects are already described there without their contents.
        default: return describe_found(value);
    }
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    std::string text = "invalid type: ";
    text += found;
    text += ", expected ";
    text += expected;
    return text;
}

std::string describe_parse_error(const nlohmann::json::exception& error) {
    std::string text = error.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    if (const auto bracket = text.find("] ");
        text.rfind("[json.exception.", 0) == 0 && bracket != std::string::npos)
        text.erase(0, bracket + 2);
    // Everything from the first match to the end goes, including any explanation after the
    // fragment.
    if (const auto quoted = text.find("; last read: '"); quoted != std::string::npos)
        text.erase(quoted);
    // "number overflow parsing '1e999'": the number may be a secret.
    constexpr std::string_view kOverflow = "number overflow parsing";
    if (const auto overflow = text.find(kOverflow); overflow != std::string::npos)
        text.erase(overflow + kOverflow.size());
    return text;
}

}  // namespace kuredora::json_text
