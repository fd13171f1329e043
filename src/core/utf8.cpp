/*
 * Checks, repairs, builds and trims UTF-8 text. Checking, repairing and trimming share one strict
 * decoder, so they agree on what a character is. A failed decode ends the check and the trim,
 * while the repair steps on by one byte and tries again.
 */
#include "utf8.hpp"

#include <cstdint>
#include <optional>

namespace kuredora::utf8 {

namespace {

// Decodes one character starting at `pos`; advances `pos` past it.
std::optional<char32_t> decode(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The caller must ensure that `pos` is inside the text.
    const unsigned char lead = byte(pos);
    std::size_t length;
    char32_t code;
    char32_t minimum;
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // A character cut off by the end of the text is refused before its missing bytes are read.
    if (pos + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: E3 81 82 goes from 0x3 to 0xC1 to 0x3042.
        code = (code << 6) | (next & 0x3F);
    }
    // `minimum` catches overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
    // reach.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    // Moved only on success, so after a failure `pos` still marks the character's first byte.
    pos += length;
    return code;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size())
        if (!decode(text, pos)) return false;
    return true;
}

std::string make_valid(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        if (decode(text, pos)) {
            out.append(text.substr(start, pos - start));
        } else {
            append(out, 0xFFFD);
            // Skips a single byte, so a valid character right after a bad one survives. A cut-off
            // E3 81 yields two U+FFFD, one for each byte.
            pos = start + 1;
        }
    }
    return out;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // U+3042 splits into 0x3, 0x01 and 0x02, giving E3 81 82.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Returns a view into the caller's text, not a copy, so that text must outlive the result.
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last character that is not white space
    std::size_t pos = 0;
    bool seen_content = false;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const auto c = decode(text, pos);
        if (!c) {  // not valid UTF-8: keep the rest as it is
            if (!seen_content) begin = start;
            return text.substr(begin);
        }
        if (!is_white_space(*c)) {
            if (!seen_content) begin = start;
            seen_content = true;
            // Advances only past content, so white space between words is kept and a trailing run
            // is left out.
            end = pos;
        }
    }
    // Text of nothing but white space gives an empty view.
    return seen_content ? text.substr(begin, end - begin) : std::string_view{};
}

}  // namespace kuredora::utf8
