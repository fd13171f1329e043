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

// Copies the vault, as it is now, to vault_<local time>.bak in the backup folder (keeping the
// vault's modification time), then keeps only the `max_backups` newest backups.
Status create_backup(const std::filesystem::path& vault_path,
                     std::optional<std::string_view> backup_path, std::uint64_t max_backups);

// Deletes every backup in the backup folder. Failures are not reported.
void purge_backups(std::optional<std::string_view> backup_path);

// A backup is a regular file named vault_*.bak, with exactly "bak" after the last dot.
bool is_backup_name(std::string_view name);

}  // namespace kuredora
