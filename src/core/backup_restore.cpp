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
    // A NUL has to be refused as well: system calls end a path there, so the file opened could
    // differ from the name checked.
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
    // Going through u8string makes the path read the name as UTF-8, whatever the platform's native
    // encoding.
    const fs::path backup = folder / fs::path(std::u8string(name.begin(), name.end()));
    std::error_code status_error;
    // When the status cannot be had, this is false and read_file is tried, so its error is the one
    // reported.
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
        // These two messages are reworded to speak of a backup; any other error passes through
        // unchanged.
        if (plaintext.error() == kMessageWrongPassword) return Error{kMessageBackupOtherPassword};
        if (plaintext.error() == kMessageDamagedImage) return Error{kMessageBackupDamaged};
        return Error{plaintext.error()};
    }
    auto items = decode_entry_list(plaintext.value().view());
    // Decrypting is not enough: contents that are no entry list count as damage too.
    if (!items) return Error{kMessageBackupDamaged};
    return OpenedBackup{std::move(image).value(), std::move(items).value()};
}

// Three entries beside a carrier holding two deleted ones give live 3 and trashed 2.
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

// Two names of one folder (links and spelling resolved where the folders exist).
bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (fs::equivalent(a, b, error)) return true;
    std::error_code error_a;
    std::error_code error_b;
    const auto resolved_a = fs::weakly_canonical(a, error_a);
    const auto resolved_b = fs::weakly_canonical(b, error_b);
    return !error_a && !error_b && resolved_a == resolved_b;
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
    if (!image) {
        // A save may prune a backup between the listing and this read: one that is not there at
        // all any more is told as gone, which asks nothing of the user, not as damaged.
        std::error_code error;
        const auto status = fs::symlink_status(
            folder / fs::path(std::u8string(checked.file.name.begin(), checked.file.name.end())),
            error);
        checked.gone = status.type() == fs::file_type::not_found;
        return checked;
    }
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
    auto checked = check_backups(master_password, folder.value(), std::move(files).value());
    if (!checked) return Error{checked.error()};
    check.backups = std::move(checked).value();
    return check;
}

Result<std::vector<CheckedBackup>> check_backups(std::string_view master_password,
                                                 const fs::path& folder,
                                                 std::vector<BackupFile> files) {
    std::vector<CheckedBackup> checked;
    for (auto& file : files) {
        auto one = check_backup(master_password, folder, std::move(file));
        if (!one) return Error{one.error()};
        checked.push_back(std::move(one).value());
    }
    return checked;
}

Result<std::vector<BackupFile>> list_backups(std::optional<std::string_view> backup_path) {
    auto folder = backup_folder_path(backup_path);
    if (!folder) return Error{folder.error()};
    if (!platform::exists(folder.value())) return std::vector<BackupFile>{};
    auto entries = platform::list_folder(folder.value());
    if (!entries) return with_prefix(kMessageBackupList, entries.error());
    struct Found {
        BackupFile file;
        BackupStamp stamp;
    };
    std::vector<Found> found;
    for (const auto& entry : entries.value()) {
        const auto kind = backup_kind(entry.name);
        if (!entry.is_regular_file || !kind || !could_be_vault_image(entry.size)) continue;
        found.push_back(
            {{entry.name, entry.size, platform::unix_milliseconds(entry.modified), *kind},
             *backup_stamp(entry.name)});
    }
    // By the time in the names, as the rotation orders them: a copy keeps the vault's
    // modification time, and a file's time can be anything a clock or a copying tool set. At
    // one stamp a rotating copy (made at that second) comes before the day's copy.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.stamp != b.stamp) return a.stamp > b.stamp;
        return a.file.kind == BackupKind::rotating && b.file.kind == BackupKind::daily;
    });
    std::vector<BackupFile> files;
    files.reserve(found.size());
    for (auto& f : found) files.push_back(std::move(f.file));
    return files;
}

Result<EntryList> restore_backup(const RestoreRequest& request) {
    if (!is_plain_backup_name(request.name)) return Error{kMessageBackupName};
    auto vault_name = vault_file_path();
    if (!vault_name) return Error{vault_name.error()};
    auto lock = lock_data_folder_for_writing(vault_name.value().parent_path());
    if (!lock) return write_lock_failure(kMessageVaultWriteTemporary, lock);
    // A vault that is a link stays one: the file it points to is what is replaced.
    auto vault = vault_write_target(vault_name.value());
    if (!vault) return Error{vault.error()};

    auto opened = open_backup(request.master_password, request.name, request.backup_path);
    if (!opened) return Error{opened.error()};
    auto& items = opened.value().items;
    const std::string& image = opened.value().image;
    const auto refuse = [&items](Error error) {
        wipe(items);
        return error;
    };

    // The safety copy goes to the current folder, read back as every backup is, before the
    // vault is touched; pruning waits until the vault is written.
    const auto current_path =
        request.current_backup_path ? request.current_backup_path : request.backup_path;
    std::optional<fs::path> current_folder;
    std::string safety_copy;
    if (request.auto_backup && request.max_backups > 0 && platform::exists(vault.value())) {
        auto folder = resolve_backup_folder(current_path);
        if (!folder) return refuse(with_prefix(kMessageRestoreSafetyCopy, folder.error()));
        auto copied = copy_rotating_backup(vault.value(), folder.value());
        if (!copied) return refuse(with_prefix(kMessageRestoreSafetyCopy, copied.error()));
        current_folder = folder.value();
        safety_copy = std::move(copied).value();
    }
    auto temporary = vault.value();
    temporary += ".tmp";
    auto staged = platform::StagedFile::write(temporary, image);
    if (!staged) return refuse(with_prefix(kMessageVaultWriteTemporary, staged.error()));
    if (auto replaced = staged.value().replace(vault.value()); !replaced)
        return refuse(with_prefix(kMessageVaultReplace, replaced.error()));

    if (current_folder) {
        std::vector<std::string> keep = {safety_copy};
        auto from = backup_folder_path(request.backup_path);
        if (from && same_folder(from.value(), *current_folder)) keep.emplace_back(request.name);
        prune_rotating_backups(*current_folder, request.max_backups, keep);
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
