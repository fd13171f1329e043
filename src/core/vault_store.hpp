#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "password_item.hpp"
#include "result.hpp"

namespace kuredora {

inline constexpr const char* kMessageVaultRead = "ファイル読み込みに失敗しました: ";
inline constexpr const char* kMessageVaultParse = "JSON解析に失敗しました: ";
inline constexpr const char* kMessageVaultSerialize = "シリアライズに失敗しました: ";
inline constexpr const char* kMessageVaultWriteTemporary = "一時ファイルの書き込みに失敗しました: ";
inline constexpr const char* kMessageVaultReplace =
    "パスワード保管庫ファイルの更新に失敗しました: ";

struct SaveRequest {
    std::string_view master_password;
    const EntryList& items;
    bool clear_backups = false;
    bool auto_backup = true;
    std::optional<std::string_view> backup_path;  // absent: the default backup folder
    std::uint64_t max_backups = 5;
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
