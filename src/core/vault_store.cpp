#include "vault_store.hpp"

#include "backup_rotation.hpp"
#include "data_paths.hpp"
#include "platform.hpp"
#include "vault_cipher.hpp"

namespace kuredora {

bool is_vault_initialized() {
    auto path = vault_file_path();
    return path && platform::exists(path.value());
}

namespace {

Result<EntryList> open_vault_image(std::string_view master_password, std::string_view image,
                                   std::size_t* unreadable = nullptr) {
    auto plaintext = decrypt_vault(master_password, image);
    if (!plaintext) return Error{plaintext.error()};
    auto items = decode_entry_list(plaintext.value().view(), unreadable);
    if (!items) return with_prefix(kMessageVaultParse, items.error());
    return items;
}

}  // namespace

Result<EntryList> load_passwords(std::string_view master_password, std::size_t* unreadable) {
    auto path = vault_file_path();
    if (!path) return Error{path.error()};
    if (!platform::exists(path.value())) return EntryList{};
    auto image = platform::read_file(path.value());
    if (!image) return with_prefix(kMessageVaultRead, image.error());
    return open_vault_image(master_password, image.value(), unreadable);
}

Result<VaultFile> read_vault_file(std::string_view master_password) {
    auto path = vault_file_path();
    if (!path) return Error{path.error()};
    auto modified = platform::modification_time(path.value());
    if (!modified) return with_prefix(kMessageVaultRead, modified.error());
    auto image = platform::read_file(path.value());
    if (!image) return with_prefix(kMessageVaultRead, image.error());
    auto items = open_vault_image(master_password, image.value());
    if (!items) return Error{items.error()};
    return VaultFile{path.value(), image.value().size(),
                     platform::unix_milliseconds(modified.value()), std::move(items).value()};
}

Result<SaveOutcome> save_passwords(const SaveRequest& request) {
    auto path = vault_file_path();
    if (!path) return Error{path.error()};
    const auto& vault = path.value();

    // Sealed before the lock is taken: the key derivation is most of a save's time, and the
    // image depends on nothing on disk. The lock is then held only for the files, and a writer
    // that waits (trying every few milliseconds) finds it free while the one before it derives
    // its next key, instead of losing every race to it.
    auto text = encode_entry_list(request.items);
    if (!text) return with_prefix(kMessageVaultSerialize, text.error());
    auto image = encrypt_vault(request.master_password, text.value().view());
    if (!image) return Error{image.error()};
    text.value().clear();

    auto lock = lock_data_folder_for_writing(vault.parent_path());
    if (!lock) return write_lock_failure(kMessageVaultWriteTemporary, lock);

    auto temporary = vault;
    temporary.replace_extension("enc.tmp");
    // Flushed to disk before the rename below: after a power cut the vault is the old image or
    // the new one, never an empty or half-written file.
    auto staged = platform::StagedFile::write(temporary, image.value());
    if (!staged) return with_prefix(kMessageVaultWriteTemporary, staged.error());

    // A backup problem never stops a save; it is told, with the first backup's own message.
    // Backups are only purged while a vault exists: without one (deleted by mistake, not yet
    // synced back) they are the only copies left, and setting up a new vault must not take
    // them away.
    SaveOutcome outcome;
    const auto note = [&outcome](const Status& backup) {
        if (!backup && !outcome.backup_failure) outcome.backup_failure = backup.error();
    };
    const bool vault_exists = platform::exists(vault);
    const bool backing_up = request.auto_backup && request.max_backups > 0;
    if (request.clear_backups) {
        if (vault_exists) purge_backups(request.backup_path);
    } else if (backing_up && vault_exists) {
        // Both copies are of the vault as it is before this save, each read back before the
        // save goes on; one that did not come back as written is gone and told.
        note(create_backup(vault, request.backup_path, request.max_backups));
        note(create_daily_backup(vault, request.backup_path, local_today()));
    }

    if (auto replaced = staged.value().replace(vault); !replaced)
        return with_prefix(kMessageVaultReplace, replaced.error());

    // A new master password took the old backups away (they open only with the old one): the
    // vault under the new one is copied at once, so that a backup exists again before the next
    // save.
    if (request.clear_backups && vault_exists && backing_up)
        note(create_backup(vault, request.backup_path, request.max_backups));
    return outcome;
}

}  // namespace kuredora
