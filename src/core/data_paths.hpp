#pragma once

#include <filesystem>

#include "result.hpp"

namespace kuredora {

// The application's own folder inside the per-user data folder, created (with its parents)
// whenever it is missing. Looked up anew on every call: nothing is cached between commands.
Result<std::filesystem::path> data_folder();

Result<std::filesystem::path> vault_file_path();
Result<std::filesystem::path> settings_file_path();

inline constexpr const char* kMessageAppDataPath = "アプリデータパスの取得に失敗しました: ";
inline constexpr const char* kMessageCreateFolder = "ディレクトリ作成に失敗しました: ";

}  // namespace kuredora
