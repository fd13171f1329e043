#pragma once

// An imported file's bytes as text. Files to import come from spreadsheets, browsers and other
// programs on any system, in whatever encoding the writer chose, and never say which: the
// encoding is told from the bytes, and text that no CSV would hold is refused with a message
// rather than shown garbled.

#include <string>

#include "result.hpp"

namespace kuredora {

inline constexpr const char* kMessageImportEncoding =
    "インポートファイルの文字コードを判別できませんでした（UTF-8、UTF-16、Shift_JIS または EUC-JP "
    "のファイルを選んでください）";
inline constexpr const char* kMessageImportControlCharacters =
    "インポートファイルに CSV では使われない制御文字が含まれています。UTF-32 "
    "など別の文字コードのファイルか、CSV ではないファイルのようです（UTF-8 で保存し直してから選んで"
    "ください）";

// The text as UTF-8, told apart in this order:
// - a byte-order mark: UTF-8, UTF-16 little or big endian (the mark dropped);
// - without a mark, UTF-16 from where its NUL bytes fall (ASCII letters in UTF-16 are half NUL);
// - valid UTF-8;
// - EUC-JP when the bytes are valid EUC-JP and hold kana (EUC-JP kana read as code page 932
//   would be pairs of half-width katakana), else code page 932, else EUC-JP.
// Then any C0 control character but tab, line feed and carriage return refuses the file (a DOS
// end-of-file mark at the very end is dropped). The bytes are wiped once decoded.
Result<std::string> decode_import_text(std::string& bytes);

}  // namespace kuredora
