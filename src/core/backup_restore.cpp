#include "backup_restore.hpp"

#include <algorithm>

#include "backup_rotation.hpp"
#include "data_paths.hpp"
#include "platform.hpp"
#include "vault_cipher.hpp"
#include "vault_store.hpp"

namespace kuredora {

namespace fs = std::filesystem;

namespace {

// Only a bare backup name of either kind: no folder part, so nothing outside the folder is read.
bool is_plain_backup_name(std::string_view name) {
    return backup_kind(name).has_value() && name.find_first_of("/\\") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// A backup read whole and opened: its sealed image as it is on disk, and the entries inside.
struct OpenedBackup {
    std::string image;
    EntryList items;
};

Result<OpenedBackup> open_backup(std::string_view master_password, std::string_view name,
                                 std::optional<std::string_view> backup_path) {
    if (!is_plain_backup_name(name)) return Error{kMessageBackupName};
    auto folder = backup_folder_path(backup_path);
    if (!folder) return Error{folder.error()};
    const fs::path backup = folder.value() / fs::path(std::u8string(name.begin(), name.end()));
    // The list shows regular files only; a link put there under a backup's name is not one.
    std::error_code status_error;
    if (fs::is_symlink(fs::symlink_status(backup, status_error)))
        return with_prefix(kMessageBackupRead, "not a regular file");
    auto image = platform::read_file(backup);
    if (!image) return with_prefix(kMessageBackupRead, image.error());

    auto plaintext = decrypt_vault(master_password, image.value());
    if (!plaintext) {
        if (plaintext.error() == kMessageWrongPassword) return Error{kMessageBackupOtherPassword};
        if (plaintext.error() == kMessageDamagedImage) return Error{kMessageBackupDamaged};
        return Error{plaintext.error()};
    }
    auto items = decode_entry_list(plaintext.value().view());
    if (!items) return Error{kMessageBackupDamaged};
    return OpenedBackup{std::move(image).value(), std::move(items).value()};
}

}  // namespace

Result<std::vector<BackupFile>> list_backups(std::optional<std::string_view> backup_path) {
    auto folder = backup_folder_path(backup_path);
    if (!folder) return Error{folder.error()};
    if (!platform::exists(folder.value())) return std::vector<BackupFile>{};
    auto entries = platform::list_folder(folder.value());
    if (!entries) return with_prefix(kMessageBackupList, entries.error());
    struct Found {
        BackupFile file;
        fs::file_time_type modified;
    };
    std::vector<Found> found;
    for (const auto& entry : entries.value()) {
        const auto kind = backup_kind(entry.name);
        if (!entry.is_regular_file || !kind) continue;
        found.push_back(
            {{entry.name, entry.size, platform::unix_milliseconds(entry.modified), *kind},
             entry.modified});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.modified > b.modified; });
    std::vector<BackupFile> files;
    files.reserve(found.size());
    for (auto& f : found) files.push_back(std::move(f.file));
    return files;
}

Result<EntryList> restore_backup(const RestoreRequest& request) {
    if (!is_plain_backup_name(request.name)) return Error{kMessageBackupName};
    auto vault = vault_file_path();
    if (!vault) return Error{vault.error()};
    auto lock = lock_data_folder_for_writing(vault.value().parent_path());
    if (!lock) return write_lock_failure(kMessageVaultWriteTemporary, lock);

    // The image is held in memory from here on: the backup made below may prune this very file.
    auto opened = open_backup(request.master_password, request.name, request.backup_path);
    if (!opened) return Error{opened.error()};
    auto& items = opened.value().items;
    const std::string& image = opened.value().image;

    if (request.auto_backup && platform::exists(vault.value())) {
        auto copied = create_backup(vault.value(), request.backup_path, request.max_backups);
        if (!copied) {
            wipe(items);
            return with_prefix(kMessageRestoreSafetyCopy, copied.error());
        }
    }
    auto temporary = vault.value();
    temporary.replace_extension("enc.tmp");
    auto staged = platform::StagedFile::write(temporary, image);
    if (!staged) {
        wipe(items);
        return with_prefix(kMessageVaultWriteTemporary, staged.error());
    }
    if (auto replaced = staged.value().replace(vault.value()); !replaced) {
        wipe(items);
        return with_prefix(kMessageVaultReplace, replaced.error());
    }
    return std::move(items);
}

Result<EntryList> read_backup_entries(std::string_view master_password, std::string_view name,
                                      std::optional<std::string_view> backup_path) {
    auto opened = open_backup(master_password, name, backup_path);
    if (!opened) return Error{opened.error()};
    return std::move(opened.value().items);
}

}  // namespace kuredora
