#pragma once

// Moving entries in and out of the program: the file a user picked for import, read as text, and
// the export of every entry as a CSV file that browsers and other password managers read back.
// Parsing the imported CSV is the page's work; here the bytes become text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "import_text.hpp"
#include "password_item.hpp"
#include "result.hpp"
#include "secure_memory.hpp"

namespace kuredora {

inline constexpr std::uint64_t kMaxImportBytes = std::uint64_t{20} << 20;

inline constexpr const char* kMessageImportRead = "インポートファイルの読み込みに失敗しました: ";
inline constexpr const char* kMessageImportTooLarge =
    "インポートファイルが大きすぎます（20 MB までのファイルを選んでください）";
inline constexpr const char* kMessageExport = "エクスポートに失敗しました: ";
inline constexpr const char* kMessageExportIntoVaultFolder =
    "保管庫やバックアップのあるフォルダーにはエクスポートできません。別の保存先を選んでください";
inline constexpr const char* kMessageExportOverBackupName =
    "バックアップと同じ名前のファイルにはエクスポートできません。別のファイル名を指定してください";

// The file's text as UTF-8, decoded from UTF-8, UTF-16, code page 932 or EUC-JP as
// decode_import_text tells them apart.
Result<std::string> read_import_file(std::string_view path);

// The entries an export writes as rows: every entry but the trash carrier, in the list's order,
// then, when asked for, the entries in the carrier's trash (they keep their deletion time).
std::vector<const PasswordItem*> export_rows(const EntryList& items, bool include_trash);

// The rows as CSV in Chrome's column order (name,url,username,password,note), UTF-8 with a
// byte-order mark so that spreadsheet programs read the Japanese right, CRLF line ends, fields
// quoted where RFC 4180 needs it. Holds every password, so it wipes itself.
SecretBytes entries_to_csv(std::span<const PasswordItem* const> rows);

// Opens the vault with the master password (so an export needs it again) and writes its rows
// (above) to `path`: through a temporary sibling, flushed and renamed, readable by the owner
// only. A path inside the data folder or the backup folder (links resolved) is refused: a plain
// text over the vault or a backup would lose it. Answers how many rows were written.
Result<std::uint64_t> export_passwords(std::string_view master_password, std::string_view path,
                                       std::optional<std::string_view> backup_path = std::nullopt,
                                       bool include_trash = false);

}  // namespace kuredora
