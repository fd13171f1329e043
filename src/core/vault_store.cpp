#include "vault_store.hpp"

#include "backup_rotation.hpp"
#include "data_paths.hpp"
#include "platform.hpp"
#include "vault_cipher.hpp"

namespace kuredora {

namespace {
constexpr const char* kMessageRead = "ファイル読み込みに失敗しました: ";
constexpr const char* kMessageParse = "JSON解析に失敗しました: ";
constexpr const char* kMessageSerialize = "シリアライズに失敗しました: ";
constexpr const char* kMessageWriteTemporary = "一時ファイルの書き込みに失敗しました: ";
constexpr const char* kMessageReplace = "パスワード保管庫ファイルの更新に失敗しました: ";
}  // namespace

bool is_vault_initialized() {
    auto path = vault_file_path();
    return path && platform::exists(path.value());
}

Result<EntryList> load_passwords(std::string_view master_password) {
    auto path = vault_file_path();
    if (!path) return Error{path.error()};
    if (!platform::exists(path.value())) return EntryList{};
    auto image = platform::read_file(path.value());
    if (!image) return with_prefix(kMessageRead, image.error());
    auto plaintext = decrypt_vault(master_password, image.value());
    if (!plaintext) return Error{plaintext.error()};
    auto items = decode_entry_list(plaintext.value().view());
    if (!items) return with_prefix(kMessageParse, items.error());
    return items;
}

Status save_passwords(const SaveRequest& request) {
    auto path = vault_file_path();
    if (!path) return Error{path.error()};
    const auto& vault = path.value();

    auto text = encode_entry_list(request.items);
    if (!text) return with_prefix(kMessageSerialize, text.error());
    auto image = encrypt_vault(request.master_password, text.value().view());
    if (!image) return Error{image.error()};
    text.value().clear();

    auto temporary = vault;
    temporary.replace_extension("enc.tmp");
    // Flushed to disk before the rename below: after a power cut the vault is the old image or
    // the new one, never an empty or half-written file.
    if (auto written = platform::write_file(temporary, image.value()); !written)
        return with_prefix(kMessageWriteTemporary, written.error());

    // A backup problem never stops a save.
    if (request.clear_backups)
        purge_backups(request.backup_path);
    else if (request.auto_backup && platform::exists(vault))
        create_backup(vault, request.backup_path, request.max_backups);

    if (auto replaced = platform::replace_file(temporary, vault); !replaced) {
        platform::remove_file(temporary);
        return with_prefix(kMessageReplace, replaced.error());
    }
    return {};
}

}  // namespace kuredora
