/*
 * Pins down, with tables of inputs and expected results, which byte strings pass as UTF-8 and what
 * is trimmed from the ends of a text.
 */
#include "utf8.hpp"

#include <gtest/gtest.h>

namespace kuredora {
namespace {

TEST(Utf8, Validity) {
    // C0 AF and E0 80 AF are overlong forms of "/", F4 90 80 80 would be U+110000, one past the
    // last code point, E3 81 lacks its third byte, and 80 continues nothing.
    const std::pair<std::string, bool> cases[] = {{"", true},
                                                  {"abc", true},
                                                  {"日本語😀", true},
                                                  {"\xC0\xAF", false},
                                                  {"\xE0\x80\xAF", false},
                                                  {"\xED\xA0\x80", false},  // overlong, surrogate
                                                  {"\xF4\x90\x80\x80", false},
                                                  {"\xE3\x81", false},
                                                  {"\xff", false},
                                                  {"\x80", false}};
    for (const auto& [text, valid] : cases) EXPECT_EQ(utf8::is_valid(text), valid) << text;
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
    // Ideographic, no-break and em spaces go too, while the space inside the path stays.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"   ", ""},
        {"\u3000\u3000", ""},
        {" \t backups \n", "backups"},
        {"\u3000/tmp/バック アップ\u3000 ", "/tmp/バック アップ"},
        {"\u00a0x\u2003", "x"},
        {"\u200bx", "\u200bx"},  // a zero-width space is not white space
    };
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(utf8::trim_white_space(text), trimmed) << text;
}

}  // namespace
}  // namespace kuredora
