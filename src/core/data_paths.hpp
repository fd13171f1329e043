#pragma once

#include <filesystem>

#include "platform.hpp"
#include "result.hpp"

namespace kuredora {

// The application's own folder inside the per-user data folder, created (with its parents)
// whenever it is missing. Looked up anew on every call: nothing is cached between commands.
Result<std::filesystem::path> data_folder();

Result<std::filesystem::path> vault_file_path();
Result<std::filesystem::path> settings_file_path();

// Taken by every command that writes in the data folder, for its whole run: writers in other
// processes (a second window, kuredora-invoke) wait for each other instead of racing for the same
// temporary file. Readers need no lock, since files are only ever replaced by a rename. Fails
// with the system's description alone; the caller adds its own message.
Result<platform::FileLock> lock_data_folder_for_writing(const std::filesystem::path& data_folder);

inline constexpr const char* kMessageAppDataPath = "アプリデータパスの取得に失敗しました: ";
inline constexpr const char* kMessageCreateFolder = "ディレクトリ作成に失敗しました: ";

}  // namespace kuredora
