#pragma once

#include <string_view>

namespace kuredora::utf8 {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid(std::string_view text);

// Removes leading and trailing characters with the Unicode White_Space property
// (the ideographic space U+3000 among them). The text must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace kuredora::utf8
