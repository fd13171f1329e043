#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "password_item.hpp"
#include "platform.hpp"
#include "result.hpp"

namespace kuredora {

inline constexpr const char* kMessageVaultRead = "ファイル読み込みに失敗しました: ";
inline constexpr const char* kMessageVaultParse = "JSON解析に失敗しました: ";
inline constexpr const char* kMessageVaultSerialize = "シリアライズに失敗しました: ";
inline constexpr const char* kMessageVaultWriteTemporary = "一時ファイルの書き込みに失敗しました: ";
inline constexpr const char* kMessageVaultReplace =
    "パスワード保管庫ファイルの更新に失敗しました: ";

// A save's refusals, each the whole answer; nothing on disk has changed when one is given.
inline constexpr const char* kMessageVaultAlreadyExists =
    "保管庫がすでに存在するため、新しく作成しませんでした。"
    "既存の保管庫のマスターパスワードでロックを解除してください。";
inline constexpr const char* kMessageSaveWrongPassword =
    "マスターパスワードが保管庫と一致しないため、保存しませんでした。"
    "ロックしてから、保管庫のマスターパスワードでロックを解除し直してください。";
inline constexpr const char* kMessageSaveDamagedVault =
    "保存先の保管庫ファイルが破損していて開けないため、保存しませんでした。"
    "バックアップフォルダーのバックアップから保管庫を復元してください。";
inline constexpr const char* kMessageVaultTooLarge =
    "保管庫が大きすぎるため保存できません（上限 256 MiB）。"
    "項目やメモを減らしてから、もう一度保存してください。";
// Followed by the link's target.
inline constexpr const char* kMessageVaultLinkDangling =
    "保管庫ファイルはリンクですが、リンク先が見つからないため保存しませんでした。"
    "リンク先のフォルダーとファイルを確認してください: ";

// Where a write of the vault goes: vault.enc itself or, when it is a symbolic link (into a
// synchronised folder), the file it points to, so that the link stays a link. A link to nothing
// is refused with kMessageVaultLinkDangling.
Result<std::filesystem::path> vault_write_target(const std::filesystem::path& vault);

struct SaveRequest {
    std::string_view master_password;  // the one the vault is sealed with from this save on
    const EntryList& items;
    bool clear_backups = false;
    bool auto_backup = true;
    std::optional<std::string_view> backup_path;  // absent: the default backup folder
    std::uint64_t max_backups = 5;
    // Set-up: the vault is created, never replaced; an existing one refuses the save.
    bool create_only = false;
    // A change of master password: the vault on disk must open with this one (the session's),
    // and master_password is the new one. Otherwise it must open with master_password itself.
    std::optional<std::string_view> current_master_password = std::nullopt;
    // The largest image a save writes: what the reader accepts, so that no save writes a vault
    // that can no longer be opened. Smaller only in tests.
    std::uint64_t max_image_bytes = platform::kMaxReadBytes;
};

// A save that succeeded, and what it could not do on the side: a backup it should have made
// (the rotating copy, the day's copy, or the one after a new master password) and could not,
// with that backup's own message. The vault is saved all the same.
struct SaveOutcome {
    std::optional<std::string> backup_failure;
};

bool is_vault_initialized();
// `unreadable`, when given, counts the values of the vault that could not be read and were left
// out (see decode_entry_list).
Result<EntryList> load_passwords(std::string_view master_password,
                                 std::size_t* unreadable = nullptr);

// The vault file as it is on disk, opened as load_passwords opens it (with its messages), read
// once: where it is, its size and time, and its entries. A missing vault is a failed read here,
// not an empty list. Nothing is written and no lock is taken.
struct VaultFile {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // milliseconds since the Unix epoch
    EntryList items;
};
Result<VaultFile> read_vault_file(std::string_view master_password);
Result<SaveOutcome> save_passwords(const SaveRequest& request);

}  // namespace kuredora
