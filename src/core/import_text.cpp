#include "import_text.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform.hpp"
#include "secure_memory.hpp"
#include "utf8.hpp"

namespace kuredora {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigMark = "\xFE\xFF";

enum class Endian { little, big };

// Strict UTF-16: a surrogate must come in a pair, and the byte count must be even.
std::optional<std::string> utf16_to_utf8(std::string_view bytes, Endian endian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        return endian == Endian::little ? first | (second << 8) : (first << 8) | second;
    };
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 4 > bytes.size()) return std::nullopt;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        utf8::append(out, c);
    }
    return out;
}

// UTF-16 without a mark shows itself by its NUL bytes: every ASCII character (the commas, the line
// ends, the column names) has one, always on the same side of the pair. UTF-8 and the legacy
// encodings have none in a text file.
std::optional<Endian> unmarked_utf16(std::string_view bytes) {
    if (bytes.size() < 2 || bytes.size() % 2 != 0) return std::nullopt;
    std::size_t even_nuls = 0;
    std::size_t odd_nuls = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        if (bytes[i] == '\0') ++even_nuls;
        if (bytes[i + 1] == '\0') ++odd_nuls;
    }
    const std::size_t pairs = bytes.size() / 2;
    // A CSV's separators alone make far more than one pair in eight ASCII.
    if (odd_nuls * 8 >= pairs && even_nuls * 4 <= odd_nuls) return Endian::little;
    if (even_nuls * 8 >= pairs && odd_nuls * 4 <= even_nuls) return Endian::big;
    return std::nullopt;
}

bool has_kana(std::string_view text) {
    std::size_t pos = 0;
    // Hiragana and katakana are U+3041..U+30FF: E3 81 81 .. E3 83 BF in UTF-8.
    while ((pos = text.find('\xE3', pos)) != std::string_view::npos) {
        if (pos + 2 < text.size()) {
            const auto second = static_cast<unsigned char>(text[pos + 1]);
            if (second >= 0x81 && second <= 0x83) return true;
        }
        ++pos;
    }
    return false;
}

std::optional<std::string> legacy_japanese(std::string_view bytes) {
    auto euc = platform::legacy_to_utf8(bytes, platform::LegacyEncoding::euc_jp);
    if (euc && has_kana(*euc)) return euc;
    if (auto cp932 = platform::legacy_to_utf8(bytes, platform::LegacyEncoding::cp932)) {
        if (euc) wipe(*euc);
        return cp932;
    }
    return euc;
}

std::optional<std::string> decode(std::string_view bytes) {
    if (bytes.starts_with(kUtf8Mark)) {
        bytes.remove_prefix(kUtf8Mark.size());
        if (!utf8::is_valid(bytes)) return std::nullopt;
        return std::string(bytes);
    }
    if (bytes.starts_with(kUtf16LittleMark))
        return utf16_to_utf8(bytes.substr(kUtf16LittleMark.size()), Endian::little);
    if (bytes.starts_with(kUtf16BigMark))
        return utf16_to_utf8(bytes.substr(kUtf16BigMark.size()), Endian::big);
    if (const auto endian = unmarked_utf16(bytes)) {
        if (auto text = utf16_to_utf8(bytes, *endian)) return text;
    }
    if (utf8::is_valid(bytes)) return std::string(bytes);
    return legacy_japanese(bytes);
}

bool has_stray_control_character(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return true;
    }
    return false;
}

}  // namespace

Result<std::string> decode_import_text(std::string& bytes) {
    auto text = decode(bytes);
    wipe(bytes);
    if (!text) return Error{kMessageImportEncoding};
    // Old DOS and Windows tools end a text file with Ctrl+Z.
    if (text->ends_with('\x1A')) text->pop_back();
    if (has_stray_control_character(*text)) {
        wipe(*text);
        return Error{kMessageImportControlCharacters};
    }
    return std::move(*text);
}

}  // namespace kuredora
