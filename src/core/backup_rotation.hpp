#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace kuredora {

// The folder that backups go to: the chosen path trimmed of Unicode white space, or, when none
// is left, `backups` in the data folder (created here when missing).
Result<std::filesystem::path> resolve_backup_folder(std::optional<std::string_view> backup_path);

// The same folder, without creating anything: for looking only.
Result<std::filesystem::path> backup_folder_path(std::optional<std::string_view> backup_path);

// How sure a new backup must be. A save's backup is made as well as it can be (a backup failure
// never fails a save); the one made before a restore is the only copy of the vault it replaces,
// so it is read back and compared before the restore goes on.
enum class BackupCheck { written, read_back };

// Copies the vault, as it is now, to vault_<local time>.bak in the backup folder (keeping the
// vault's modification time), then keeps only the `max_backups` newest backups.
Status create_backup(const std::filesystem::path& vault_path,
                     std::optional<std::string_view> backup_path, std::uint64_t max_backups,
                     BackupCheck check = BackupCheck::written);

// Deletes every backup in the backup folder. Failures are not reported.
void purge_backups(std::optional<std::string_view> backup_path);

// A backup is a regular file named vault_*.bak, with exactly "bak" after the last dot, and a
// name in UTF-8.
bool is_backup_name(std::string_view name);

}  // namespace kuredora
