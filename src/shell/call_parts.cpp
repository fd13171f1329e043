/*
 * Joins long argument texts that arrive in parts and hands out long answers piece by piece.
 * Argument parts collect under a page and call name until the final piece joins them into one
 * text. An answer is stored under a fresh number with a read position, which each request for a
 * part moves on, either slicing raw JSON or decoding the contents of a JSON string. Both stores
 * are bounded queues that drop their oldest entry when a new one needs the room.
 */
#include "call_parts.hpp"

#include <algorithm>
#include <cstring>

namespace kuredora::shell {

namespace {

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits of a \u escape starting at `at` (the backslash), or -1.
long unit_at(std::string_view json, std::size_t at) {
    // The length test comes first, so a probe for a second escape right after the first may start
    // at or near the end of the text.
    if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hex_digit(json[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// Writes one to four bytes without a bounds check, so the caller must have four free. U+3042, for
// example, takes the three-byte branch and becomes E3 81 82.
std::size_t put_utf8(unsigned char* out, unsigned long code) {
    if (code < 0x80) {
        out[0] = static_cast<unsigned char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 4;
}

constexpr unsigned long kReplacement = 0xFFFD;

// Run before a push: it leaves at most kKeptAtMost - 1 entries, so the new one fits within the
// limit.
template <typename Kept>
void make_room(std::deque<Kept>& kept) {
    while (kept.size() >= kKeptAtMost) kept.pop_front();
}

}  // namespace

// Quotation marks at both ends are not enough: `"a","b"` has them too, and is turned down at the
// unescaped mark inside.
bool is_one_json_string(std::string_view json) {
    if (json.size() < 2 || json.front() != '"' || json.back() != '"') return false;
    for (std::size_t i = 1; i + 1 < json.size(); ++i) {
        if (json[i] == '\\') {
            ++i;  // the escaped character, a quotation mark among them
            if (i + 1 >= json.size()) return false;  // the last quotation mark was escaped
        } else if (json[i] == '"') {
            return false;
        }
    }
    return true;
}

SecretBytes decode_string_part(std::string_view json, std::size_t& at, std::size_t budget) {
    // A step writes at most four bytes: a character, or an escape of one or of a surrogate pair.
    SecretBytes out(budget + 4);
    std::size_t written = 0;
    // The budget is tested between steps, not within one. A step that begins at budget - 1 can end
    // at budget + 3, which the four spare bytes hold.
    while (written < budget && at < json.size() && json[at] != '"') {
        if (json[at] != '\\') {
            // A raw character, whole: its lead byte and the continuation bytes after it.
            std::size_t end = at + 1;
            while (end < json.size() && end - at < 4 && is_continuation(json[end])) ++end;
            std::memcpy(out.data() + written, json.data() + at, end - at);
            written += end - at;
            at = end;
            continue;
        }
        const char escaped = at + 1 < json.size() ? json[at + 1] : '\0';
        // The replacement character stands unless a case below sets something else, so an unknown
        // escape or a lone surrogate still yields a character and moves `at` on.
        unsigned long code = kReplacement;
        std::size_t used = 2;
        switch (escaped) {
            case '"': code = '"'; break;
            case '\\': code = '\\'; break;
            case '/': code = '/'; break;
            case 'b': code = '\b'; break;
            case 'f': code = '\f'; break;
            case 'n': code = '\n'; break;
            case 'r': code = '\r'; break;
            case 't': code = '\t'; break;
            case 'u': {
                const long unit = unit_at(json, at);
                // With bad digits `used` stays 2: only the backslash and the `u` are consumed, and
                // what follows is read as ordinary text.
                if (unit < 0) break;
                used = 6;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    // A high surrogate counts only with a low one right behind it: D83D and DE00
                    // give 0x10000 + 0xF400 + 0x200 = 0x1F600. Otherwise just the first six
                    // characters are consumed, and the next escape is decoded by itself.
                    const long low = unit_at(json, at + 6);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        code = 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) +
                               (static_cast<unsigned long>(low) - 0xDC00);
                        used = 12;
                    }
                } else if (unit < 0xDC00 || unit > 0xDFFF) {
                    code = static_cast<unsigned long>(unit);
                }
                break;
            }
            default: break;
        }
        written += put_utf8(out.data() + written, code);
        // A backslash as the last byte would carry `at` one past the end without this limit.
        at = std::min(at + used, json.size());
    }
    out.truncate(written);
    return out;
}

void CallParts::add_argument_part(std::uint64_t page, std::string_view call,
                                  std::string_view part) {
    // Page and call must both match, since call names are chosen by the page and two pages may use
    // the same one.
    auto found = std::find_if(arguments_.begin(), arguments_.end(),
                              [&](const Arguments& a) { return a.page == page && a.call == call; });
    if (found == arguments_.end()) {
        make_room(arguments_);
        arguments_.push_back(Arguments{page, std::string(call), {}});
        found = std::prev(arguments_.end());
    }
    found->parts.emplace_back(part.data(), part.size());
}

std::optional<SecretBytes> CallParts::finish_arguments(std::uint64_t page, std::string_view call,
                                                       std::string_view last) {
    const auto found = std::find_if(arguments_.begin(), arguments_.end(), [&](const Arguments& a) {
        return a.page == page && a.call == call;
    });
    if (found == arguments_.end()) return std::nullopt;
    // The total is added up first so that the joined text is allocated once at its full size, and
    // the parts are then copied in order of arrival.
    std::size_t size = last.size();
    for (const auto& part : found->parts) size += part.size();
    SecretBytes whole(size);
    std::size_t at = 0;
    for (const auto& part : found->parts) {
        std::memcpy(whole.data() + at, part.data(), part.size());
        at += part.size();
    }
    std::memcpy(whole.data() + at, last.data(), last.size());
    arguments_.erase(found);
    return whole;
}

std::optional<CallParts::Kept> CallParts::keep_answer(std::uint64_t page, std::string_view json) {
    if (json.size() <= kAnswerPartBytes) return std::nullopt;
    make_room(answers_);
    const bool text = is_one_json_string(json);
    // Reading starts at 1 for a string, past its opening quotation mark, and at 0 for other JSON.
    answers_.push_back(Answer{page, next_answer_++, text, SecretBytes(json.data(), json.size()),
                              text ? std::size_t{1} : std::size_t{0}});
    return Kept{answers_.back().id, text};
}

std::optional<SecretBytes> CallParts::take_part(std::uint64_t page, std::uint64_t answer) {
    const auto found = std::find_if(answers_.begin(), answers_.end(), [&](const Answer& a) {
        return a.page == page && a.id == answer;
    });
    if (found == answers_.end()) return std::nullopt;
    const std::string_view json = found->json.view();
    // A reference into the stored answer, so the position moved on here is where the next request
    // resumes.
    std::size_t& at = found->at;
    if (found->text) {
        SecretBytes part = decode_string_part(json, at, kAnswerPartBytes);
        if (!part.empty()) return part;
    } else if (at < json.size()) {
        // The cut moves forward past continuation bytes: if a three-byte character starts at byte
        // 262143, the first part ends at 262146 instead of 262144.
        std::size_t end = std::min(at + kAnswerPartBytes, json.size());
        while (end < json.size() && is_continuation(json[end])) ++end;
        SecretBytes part(json.data() + at, end - at);
        at = end;
        return part;
    }
    // Reached on the request after the last part, not with it: 600000 bytes of plain ASCII JSON go
    // out as 262144, 262144 and 75712, and the fourth request gets nothing and drops the answer.
    answers_.erase(found);
    return std::nullopt;
}

void CallParts::keep_only(std::uint64_t page) {
    std::erase_if(arguments_, [&](const Arguments& a) { return a.page != page; });
    std::erase_if(answers_, [&](const Answer& a) { return a.page != page; });
}

}  // namespace kuredora::shell
