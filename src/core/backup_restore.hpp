#pragma once

// The backups, seen from the user's side: which there are, what one holds, and putting one back
// as the vault.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup_rotation.hpp"
#include "password_item.hpp"
#include "result.hpp"
#include "vault_cipher.hpp"

namespace kuredora {

inline constexpr const char* kMessageBackupList = "バックアップ一覧の取得に失敗しました: ";
inline constexpr const char* kMessageBackupName = "バックアップファイルの名前が正しくありません";
inline constexpr const char* kMessageBackupRead = "バックアップファイルの読み込みに失敗しました: ";
inline constexpr const char* kMessageBackupOtherPassword =
    "このバックアップは現在のマスターパスワードでは開けません（別のマスターパスワードで作られたか、"
    "改ざんされています）";
inline constexpr const char* kMessageRestoreSafetyCopy =
    "現在の保管庫をバックアップできなかったため、復元を中止しました（保管庫は変更していません）: ";
inline constexpr const char* kMessageVerifyBackups = "バックアップの確認に失敗しました: ";
inline constexpr const char* kMessageBackupDamaged =
    "バックアップファイルが破損しているため復元できません";

struct BackupFile {
    std::string name;           // vault_YYYYMMDD_HHMMSS.bak or vault-daily_YYYYMMDD.bak
    std::uint64_t size = 0;     // bytes
    std::int64_t modified = 0;  // milliseconds since the Unix epoch
    BackupKind kind = BackupKind::rotating;
};

// The backups in the backup folder, rotating and daily, newest first (the order the rotation
// keeps them in). A chosen folder that does not exist has none.
Result<std::vector<BackupFile>> list_backups(std::optional<std::string_view> backup_path);

struct RestoreRequest {
    std::string_view master_password;
    std::string_view name;                        // a name from list_backups, nothing else
    std::optional<std::string_view> backup_path;  // the folder the backup is in
    bool auto_backup = true;
    std::uint64_t max_backups = 5;
    // The backup folder the settings name now ("" for the default one), where the safety copy
    // goes and the only one pruned; nothing: the folder restored from is the current one.
    std::optional<std::string_view> current_backup_path = std::nullopt;
};

// Makes a backup the vault again, once it has been shown to open with the master password and
// to hold an entry list. A restore replaces the vault on purpose, so it holds a stronger rule
// than a save: when backups are on, the vault it replaces is backed up to the current backup
// folder and the copy read back first, and when that fails nothing is replaced. The replacement
// itself is the atomic rename every save uses; only after it are the current folder's rotating
// backups pruned, and never the safety copy nor the backup restored: a restore that fails or is
// killed half way has lost nothing. A folder other than the current one is only read. A backup
// name that is a link is not followed. Answers the restored entries.
Result<EntryList> restore_backup(const RestoreRequest& request);

// A backup's entries as stored, found, checked and refused as restore_backup does, without
// changing anything: no lock, no backup, no file written.
Result<EntryList> read_backup_entries(std::string_view master_password, std::string_view name,
                                      std::optional<std::string_view> backup_path);

// A look over the vault and every backup, for the user to see that the backups would bring the
// vault back: each backup is opened with the master password (one key derivation each), and
// nothing is written, created or locked.
struct VaultCheck {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // milliseconds since the Unix epoch
    std::size_t entries = 0;    // live ones; the trash's carrier is none
    std::size_t trashed = 0;
    bool ids_unique = true;  // over the live entries and the trashed ones together
};

struct CheckedBackup {
    BackupFile file;
    // damaged also for one that cannot be read, or opens to something that is no entry list.
    ImageState state = ImageState::damaged;
    // Listed, then no longer there when read: pruned by a save meanwhile, not damaged.
    bool gone = false;
    std::size_t entries = 0;  // live ones, for one that opens
};

struct BackupsCheck {
    VaultCheck vault;
    std::filesystem::path backup_folder;
    std::vector<CheckedBackup> backups;  // as list_backups lists them
};

// The vault must open with the password (read_vault_file's messages otherwise); a backup folder
// that does not exist has no backups.
Result<BackupsCheck> verify_backups(std::string_view master_password,
                                    std::optional<std::string_view> backup_path);

// verify_backups' look at each listed file of a folder, in the given order.
Result<std::vector<CheckedBackup>> check_backups(std::string_view master_password,
                                                 const std::filesystem::path& folder,
                                                 std::vector<BackupFile> files);

}  // namespace kuredora
