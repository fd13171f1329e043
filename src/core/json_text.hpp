#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kuredora::json_text {

// Writes `text` as a JSON string: raw UTF-8, with only the quotation mark, the backslash and the
// control characters below U+0020 escaped (the short forms \b \t \n \f \r, otherwise \u00xx in
// lower case). The solidus and U+007F stay as they are.
std::size_t quoted_size(std::string_view text);
char* write_quoted(char* out, std::string_view text);
// The result is allocated once at its final size and never grown, so quoting a secret (a password
// read from the clipboard) leaves no partial copy behind in freed memory; the caller wipes it.
std::string quote(std::string_view text);

// What the reader found, for "invalid type: FOUND, expected WANTED" descriptions. String
// contents are never repeated: they may be secrets.
std::string describe_found(const nlohmann::json& value);
// The kind alone ("integer", "boolean"), for a value that stands where a secret belongs: a
// password sent as a number must not come back in the refusal.
std::string describe_kind(const nlohmann::json& value);
std::string invalid_type(std::string_view found, std::string_view expected);

// A reader's parse error, without the fragment of input that nlohmann quotes ("last read: '…'",
// "number overflow parsing '…'"): the input may be a decrypted vault.
std::string describe_parse_error(const nlohmann::json::exception& error);

}  // namespace kuredora::json_text
