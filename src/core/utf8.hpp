#pragma once

#include <string>
#include <string_view>

namespace kuredora::utf8 {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid(std::string_view text);

// The text with every byte that does not begin a valid character replaced by U+FFFD: for texts
// that come from outside (file names, system messages) and must reach JSON as valid text.
std::string make_valid(std::string_view text);

// Appends one character (a Unicode scalar value) as UTF-8.
void append(std::string& out, char32_t character);

// Removes leading and trailing characters with the Unicode White_Space property
// (the ideographic space U+3000 among them). The text must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace kuredora::utf8
