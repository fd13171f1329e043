#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace kuredora {

inline constexpr const char* kMessageCreateBackupFolder =
    "バックアップディレクトリの作成に失敗しました: ";
inline constexpr const char* kMessageBackupFolderUnwritable =
    "バックアップフォルダーに書き込めません: ";

// The folder that backups go to: the chosen path trimmed of Unicode white space, or, when none
// is left, `backups` in the data folder (created here when missing).
Result<std::filesystem::path> resolve_backup_folder(std::optional<std::string_view> backup_path);

// The same folder, without creating anything: for looking only.
Result<std::filesystem::path> backup_folder_path(std::optional<std::string_view> backup_path);

inline constexpr const char* kMessageBackupCheck = "バックアップファイルの確認に失敗しました: ";
inline constexpr const char* kMessageBackupCopyDiffers =
    "読み返した内容が元の保管庫と一致しないため、このバックアップは削除しました";

// Copies the vault, as it is now, to vault_<local time>.bak in the backup folder (keeping the
// vault's modification time), then keeps only the `max_backups` newest backups. The copy is read
// back and compared byte for byte before anything is pruned: one that differs, or cannot be read,
// is deleted and told (kMessageBackupCheck), so a backup that exists is one that was proven.
Status create_backup(const std::filesystem::path& vault_path,
                     std::optional<std::string_view> backup_path, std::uint64_t max_backups);
// The same, answering the copy's path (empty when none was to be made): for a caller that goes
// on to check the copy or keep it apart from older ones.
Result<std::filesystem::path> create_backup_copy(const std::filesystem::path& vault_path,
                                                 std::optional<std::string_view> backup_path,
                                                 std::uint64_t max_backups);

// A calendar day in the user's local time, as a day number.
using LocalDay = std::chrono::sys_days;

// Today, by the local clock.
LocalDay local_today();

// Keeps the vault as the day's first backing-up save found it: when the backup folder has no
// vault-daily_<today>.bak yet, copies the vault there (read back as create_backup's copy is),
// then thins the older daily copies (see dailies_to_thin). A save calls it beside create_backup;
// `today` is a parameter so that the thinning can be tried on any day.
Status create_daily_backup(const std::filesystem::path& vault_path,
                           std::optional<std::string_view> backup_path, LocalDay today);

// Of these daily backup names, the ones to delete on `today`: every day of the last two weeks is
// kept (ages 0 to 14 days, and a date ahead of the clock), then the newest of each 7-day period
// back to 70 days (15-21, 22-28, ... 64-70); anything older goes. Other names are never chosen.
std::vector<std::string> dailies_to_thin(const std::vector<std::string>& names, LocalDay today);

// Deletes every backup, rotating and daily, in the backup folder, except `keep` when given.
// Failures are not reported.
void purge_backups(std::optional<std::string_view> backup_path,
                   const std::filesystem::path& keep = {});

// Writes a probe file into the backup folder (created first, as a backup would create it) and
// removes it again: a folder chosen in the settings is known to take backups before a save
// depends on it.
Status check_backup_folder(std::optional<std::string_view> backup_path);

// A rotating backup is a regular file named vault_*.bak, with exactly "bak" after the last dot,
// and a name in UTF-8. Only these are counted and pruned to the retention count.
bool is_backup_name(std::string_view name);

// A daily backup: vault-daily_YYYYMMDD.bak with a real date, nothing else.
std::optional<LocalDay> daily_backup_day(std::string_view name);
std::string daily_backup_name(LocalDay day);

enum class BackupKind { rotating, daily };

// Which of the two kinds a name is, or nothing for a name that is not a backup of ours.
std::optional<BackupKind> backup_kind(std::string_view name);

}  // namespace kuredora
