#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "result.hpp"

namespace kuredora {

inline constexpr const char* kMessageCreateBackupFolder =
    "バックアップディレクトリの作成に失敗しました: ";
inline constexpr const char* kMessageBackupFolderUnwritable =
    "バックアップフォルダーに書き込めません: ";

inline constexpr const char* kMessageBackupFolderRelative =
    "バックアップフォルダーは絶対パスで指定してください（例: ";

// The folder that backups go to: the chosen path trimmed of Unicode white space, or, when none
// is left, `backups` in the data folder (created here when missing). A chosen path must be
// absolute: a relative one (`backups`, `~/...`, `D:/...` on Linux) would be resolved against
// whatever the current directory happens to be, and backups would land somewhere the user never
// looks; it is refused with kMessageBackupFolderRelative and an example fit for the system.
Result<std::filesystem::path> resolve_backup_folder(std::optional<std::string_view> backup_path);

// The same folder, without creating anything: for looking only.
Result<std::filesystem::path> backup_folder_path(std::optional<std::string_view> backup_path);

inline constexpr const char* kMessageBackupCheck = "バックアップファイルの確認に失敗しました: ";
inline constexpr const char* kMessageBackupCopyDiffers =
    "読み返した内容が元の保管庫と一致しないため、このバックアップは削除しました";

// Copies the vault, as it is now, to vault_<local time>.bak in the backup folder (keeping the
// vault's modification time; a second copy within the same second is vault_<time>-2.bak, and so
// on), then keeps only the `max_backups` newest backups by the time in their names, never the
// copy just made. The copy is read back from the disk and compared byte for byte before anything
// is pruned: one that differs, or cannot be read, is deleted and told (kMessageBackupCheck), so a
// backup that exists is one that was proven. Leftover temporary copies of an interrupted backup
// (vault_*.bak.tmp, vault-daily_*.bak.tmp) are removed.
Status create_backup(const std::filesystem::path& vault_path,
                     std::optional<std::string_view> backup_path, std::uint64_t max_backups);
// The same, answering the copy's path (empty when none was to be made): for a caller that goes
// on to check the copy or keep it apart from older ones.
Result<std::filesystem::path> create_backup_copy(const std::filesystem::path& vault_path,
                                                 std::optional<std::string_view> backup_path,
                                                 std::uint64_t max_backups);

// create_backup's two halves, for a caller that must put something between them (a restore
// replaces the vault after its safety copy and only then prunes). The copy answers its name.
Result<std::string> copy_rotating_backup(const std::filesystem::path& vault_path,
                                         const std::filesystem::path& folder);
// Keeps the `max_backups` newest rotating backups in the folder, ordered by the time in their
// names (a file's modification time plays no part: a copy keeps the vault's, and a clock or a
// copying tool may have set any), plus every name in `keep` whatever its place.
void prune_rotating_backups(const std::filesystem::path& folder, std::uint64_t max_backups,
                            const std::vector<std::string>& keep);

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

// How many daily copies stay whatever their age: the newest ones, by the date in their names.
inline constexpr std::size_t kMinimumDailies = 7;

// Of these daily backup names, the ones to delete on `today`: every day of the last two weeks is
// kept (ages 0 to 14 days), then the newest of each 7-day period back to 70 days (15-21, 22-28,
// ... 64-70); anything older goes. Two things hold whatever the clock says: a date ahead of
// `today` is never deleted, and when the ages would leave fewer than kMinimumDailies copies dated
// up to today, the newest of those they would take stay. Other names are never chosen.
std::vector<std::string> dailies_to_thin(const std::vector<std::string>& names, LocalDay today);

// Deletes every backup, rotating and daily, in the backup folder, except `keep` when given.
// Failures are not reported.
void purge_backups(std::optional<std::string_view> backup_path,
                   const std::filesystem::path& keep = {});

// Writes a probe file into the backup folder (created first, as a backup would create it) and
// removes it again: a folder chosen in the settings is known to take backups before a save
// depends on it.
Status check_backup_folder(std::optional<std::string_view> backup_path);

// Where a backup's name puts it in time: its local date and time as YYYYMMDDHHMMSS (a daily
// copy's at the start of its day) and the same-second counter (1 for the first copy). Newer
// backups have greater stamps.
struct BackupStamp {
    std::string time;
    unsigned counter = 1;
    friend bool operator==(const BackupStamp& a, const BackupStamp& b) {
        return a.time == b.time && a.counter == b.counter;
    }
    friend bool operator>(const BackupStamp& a, const BackupStamp& b) {
        return std::tie(a.time, a.counter) > std::tie(b.time, b.counter);
    }
};

// A rotating backup's name, as this program makes it: vault_YYYYMMDD_HHMMSS.bak with a real date
// and time, or vault_YYYYMMDD_HHMMSS-N.bak (N from 2) for a later copy within the same second.
// A user's vault_notes.bak in a shared folder is no backup of ours: only these names are listed,
// counted, pruned and purged.
bool is_backup_name(std::string_view name);

// The stamp of either kind's name, or nothing for a name that is not a backup of ours.
std::optional<BackupStamp> backup_stamp(std::string_view name);

// The smallest file that can be a vault image: salt, nonce and tag around the text of an empty
// entry list (`[]`). The format has no magic number, so size is all the content can tell before
// the password is known; a smaller file, or one above the read limit, is never taken for a backup.
inline constexpr std::uint64_t kMinimumImageBytes = 16 + 12 + 16 + 2;
bool could_be_vault_image(std::uint64_t size);

// A daily backup: vault-daily_YYYYMMDD.bak with a real date, nothing else.
std::optional<LocalDay> daily_backup_day(std::string_view name);
std::string daily_backup_name(LocalDay day);

enum class BackupKind { rotating, daily };

// Which of the two kinds a name is, or nothing for a name that is not a backup of ours.
std::optional<BackupKind> backup_kind(std::string_view name);

}  // namespace kuredora
