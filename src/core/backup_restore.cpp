#include "backup_restore.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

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

// A backup's sealed image as it is on disk. The list shows regular files only; a link put there
// under a backup's name is not one, and is not followed.
Result<std::string> read_backup_image(const fs::path& folder, std::string_view name) {
    const fs::path backup = folder / fs::path(std::u8string(name.begin(), name.end()));
    std::error_code status_error;
    if (fs::is_symlink(fs::symlink_status(backup, status_error)))
        return with_prefix(kMessageBackupRead, "not a regular file");
    auto image = platform::read_file(backup);
    if (!image) return with_prefix(kMessageBackupRead, image.error());
    return image;
}

Result<OpenedBackup> open_backup(std::string_view master_password, std::string_view name,
                                 std::optional<std::string_view> backup_path) {
    if (!is_plain_backup_name(name)) return Error{kMessageBackupName};
    auto folder = backup_folder_path(backup_path);
    if (!folder) return Error{folder.error()};
    auto image = read_backup_image(folder.value(), name);
    if (!image) return Error{image.error()};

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

struct Census {
    std::size_t live = 0;
    std::size_t trashed = 0;
    bool ids_unique = true;
};

// The live entries, the trashed ones, and whether any id is used twice among them all.
Census count_entries(const EntryList& items) {
    Census census;
    std::unordered_set<std::string_view> ids;
    const auto seen = [&](const PasswordItem& item) {
        if (!ids.insert(item.id).second) census.ids_unique = false;
    };
    for (const auto& item : items) {
        if (!is_trash_carrier(item)) {
            ++census.live;
            seen(item);
            continue;
        }
        census.trashed += item.trash.size();
        for (const auto& deleted : item.trash) seen(deleted);
    }
    return census;
}

fs::path absolute_or_as_is(const fs::path& path) {
    std::error_code error;
    auto absolute = fs::absolute(path, error);
    return error ? path : absolute;
}

// One backup opened with the password and its entries counted; nothing of it is kept.
Result<CheckedBackup> check_backup(std::string_view master_password, const fs::path& folder,
                                   BackupFile file) {
    CheckedBackup checked;
    checked.file = std::move(file);
    auto image = read_backup_image(folder, checked.file.name);
    if (!image) return checked;
    auto opened = check_vault_image(master_password, image.value());
    if (!opened) return Error{opened.error()};
    checked.state = opened.value().state;
    if (checked.state != ImageState::opens) return checked;
    auto items = decode_entry_list(opened.value().plaintext.view());
    if (!items) {
        checked.state = ImageState::damaged;
        return checked;
    }
    checked.entries = count_entries(items.value()).live;
    wipe(items.value());
    return checked;
}

}  // namespace

Result<BackupsCheck> verify_backups(std::string_view master_password,
                                    std::optional<std::string_view> backup_path) {
    auto vault = read_vault_file(master_password);
    if (!vault) return Error{vault.error()};
    const Census census = count_entries(vault.value().items);
    wipe(vault.value().items);
    BackupsCheck check;
    check.vault = {absolute_or_as_is(vault.value().path),
                   vault.value().size,
                   vault.value().modified,
                   census.live,
                   census.trashed,
                   census.ids_unique};

    auto folder = backup_folder_path(backup_path);
    if (!folder) return Error{folder.error()};
    check.backup_folder = absolute_or_as_is(folder.value());
    auto files = list_backups(backup_path);
    if (!files) return Error{files.error()};
    for (auto& file : files.value()) {
        auto checked = check_backup(master_password, folder.value(), std::move(file));
        if (!checked) return Error{checked.error()};
        check.backups.push_back(std::move(checked).value());
    }
    return check;
}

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
