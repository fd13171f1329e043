#include "vault_store.hpp"

#include <system_error>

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

namespace {

namespace fs = std::filesystem;

// The vault on disk must open with the password of the session that saves: a caller that does
// not know it (a page whose session is not the vault's) can neither overwrite the entries nor
// seal them under a password of its own choosing. The key derivation this costs is taken under
// the lock, since until then the vault may still change.
Status check_sealed_with(const fs::path& vault, std::string_view master_password) {
    auto image = platform::read_file(vault);
    if (!image) return with_prefix(kMessageVaultRead, image.error());
    auto check = check_vault_image(master_password, image.value());
    if (!check) return Error{check.error()};
    switch (check.value().state) {
        case ImageState::opens: return {};
        case ImageState::damaged: return Error{kMessageSaveDamagedVault};
        case ImageState::other_password: break;
    }
    return Error{kMessageSaveWrongPassword};
}

constexpr const char* kMessageBackupNotOpening =
    "新しいマスターパスワードで開けないため、このバックアップは削除しました";

// After a new master password the old backups open only with the old one, so they go, but only
// once a copy of the new vault is on disk, read back and opened with the new password: until
// then they are what the user falls back on, and a full backup disk or a kill at any moment
// leaves a backup that opens with one password or the other. When the copy fails, the old ones
// stay and the copy's failure is told.
Status renew_backups(const fs::path& vault, const SaveRequest& request) {
    auto made = create_backup_copy(vault, request.backup_path, request.max_backups);
    if (!made) return Error{made.error()};
    if (made.value().empty()) return {};  // the vault went meanwhile: nothing proves the new one
    auto copy = platform::read_file(made.value());
    if (!copy) return with_prefix(kMessageBackupCheck, copy.error());
    auto check = check_vault_image(request.master_password, copy.value());
    if (!check || check.value().state != ImageState::opens) {
        platform::remove_file(made.value());
        return with_prefix(kMessageBackupCheck, check ? kMessageBackupNotOpening : check.error());
    }
    purge_backups(request.backup_path, made.value());
    return {};
}

}  // namespace

// Where a save writes: the vault file itself or, when vault.enc is a link (into a synchronised
// folder, say), the file it points to, resolved once, so that the link stays a link and the
// file in that folder is what is replaced. A link to nothing is refused: replacing it by a file
// would quietly take the vault out of the folder the user put it in.
Result<std::filesystem::path> vault_write_target(const std::filesystem::path& vault) {
    namespace fs = std::filesystem;
    std::error_code error;
    const auto status = fs::symlink_status(vault, error);
    if (status.type() == fs::file_type::not_found) return vault;
    if (error) return with_prefix(kMessageVaultRead, platform::describe(error));
    if (!fs::is_symlink(status)) return vault;
    auto target = fs::canonical(vault, error);
    if (!error) return target;
    const auto pointed = fs::read_symlink(vault, error);
    const auto name = (error ? vault : pointed).u8string();
    return with_prefix(kMessageVaultLinkDangling, std::string(name.begin(), name.end()));
}

Result<SaveOutcome> save_passwords(const SaveRequest& request) {
    auto path = vault_file_path();
    if (!path) return Error{path.error()};

    // Sealed before the lock is taken: the key derivation is most of a save's time, and the
    // image depends on nothing on disk. The lock is then held only for the files, and a writer
    // that waits (trying every few milliseconds) finds it free while the one before it derives
    // its next key, instead of losing every race to it.
    auto text = encode_entry_list(request.items);
    if (!text) return with_prefix(kMessageVaultSerialize, text.error());
    // A vault the reader would refuse is never written: it could not be opened again. The image
    // is the text with a fixed header and tag, so the size is known before anything is sealed.
    constexpr std::uint64_t kImageOverhead = vault_format::kHeaderSize + vault_format::kTagSize;
    if (text.value().size() > request.max_image_bytes ||
        request.max_image_bytes - text.value().size() < kImageOverhead)
        return Error{kMessageVaultTooLarge};
    auto image = encrypt_vault(request.master_password, text.value().view());
    if (!image) return Error{image.error()};
    text.value().clear();

    auto lock = lock_data_folder_for_writing(path.value().parent_path());
    if (!lock) return write_lock_failure(kMessageVaultWriteTemporary, lock);

    auto target = vault_write_target(path.value());
    if (!target) return Error{target.error()};
    const auto& vault = target.value();
    const bool vault_exists = platform::exists(vault);
    if (vault_exists) {
        if (request.create_only) return Error{kMessageVaultAlreadyExists};
        if (auto sealed = check_sealed_with(
                vault, request.current_master_password.value_or(request.master_password));
            !sealed)
            return Error{sealed.error()};
    }

    // Beside the file it replaces, in that file's folder, so that the rename stays one step.
    auto temporary = vault;
    temporary += ".tmp";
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
    const bool backing_up = request.auto_backup && request.max_backups > 0;
    if (!request.clear_backups && backing_up && vault_exists) {
        // Both copies are of the vault as it is before this save, each read back before the
        // save goes on; one that did not come back as written is gone and told.
        note(create_backup(vault, request.backup_path, request.max_backups));
        note(create_daily_backup(vault, request.backup_path, local_today()));
    }

    if (request.create_only) {
        // Created, never replaced: a vault that appeared since the check above (put back by a
        // file synchroniser, which our lock does not hold back) is left as it is.
        auto created = staged.value().create(vault);
        if (!created) return with_prefix(kMessageVaultReplace, created.error());
        if (!created.value()) return Error{kMessageVaultAlreadyExists};
    } else if (auto replaced = staged.value().replace(vault); !replaced) {
        return with_prefix(kMessageVaultReplace, replaced.error());
    }

    if (request.clear_backups && vault_exists) {
        if (backing_up) {
            note(renew_backups(vault, request));
        } else {
            purge_backups(request.backup_path);
        }
    }
    return outcome;
}

}  // namespace kuredora
