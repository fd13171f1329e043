#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform.hpp"
#include "result.hpp"

namespace kuredora {

// The application's own folder inside the per-user data folder, created (with its parents)
// whenever it is missing. Looked up anew on every call: nothing is cached between commands.
Result<std::filesystem::path> data_folder();

// Where data_folder() is when nothing in the environment moves it (a test run with its own
// XDG_DATA_HOME does); neither created nor looked at. Nothing when the user's home is unknown.
std::optional<std::filesystem::path> default_data_folder();

Result<std::filesystem::path> vault_file_path();
Result<std::filesystem::path> settings_file_path();

// How long a writing command waits for another writer (in this process or another) to finish
// before it gives up. Our own saves take a fraction of a second, so a lock held longer belongs
// to something stuck or foreign; the user is told instead of the command hanging.
inline constexpr std::chrono::seconds kWriteLockPatience{5};

// The whole answer of a writing command that did not get the lock within kWriteLockPatience.
inline constexpr const char* kMessageWriteLockBusy =
    "別のプログラムが保管庫に書き込み中です。しばらく待ってから、もう一度お試しください";

// The start of the whole answer of a writing command whose lock file cannot be used (a folder or
// a link planted at its name, say), followed by the lock file's path and the system's reason.
// Nothing waits for such a file: no writer could ever hold it.
inline constexpr const char* kMessageWriteLockUnusable = "書き込みロック用のファイルを開けません: ";
inline constexpr const char* kMessageWriteLockUnusableAdvice =
    "。write.lock を削除してから、もう一度お試しください";

// Taken by every command that writes in the data folder, for its whole run: writers in other
// processes (a second window, kuredora-invoke) wait for each other instead of racing for the same
// temporary file. Readers need no lock, since files are only ever replaced by a rename. Fails
// with kMessageWriteLockBusy when another writer keeps the lock beyond kWriteLockPatience, or at
// once with kMessageWriteLockUnusable when the lock file cannot be opened as one; either is a
// sentence of its own, which write_lock_failure answers as it is.
Result<platform::FileLock> lock_data_folder_for_writing(const std::filesystem::path& data_folder);

// The error a writing command answers when lock_data_folder_for_writing failed: the busy or
// unusable message as it is (a sentence of its own), anything else behind the command's prefix.
Error write_lock_failure(std::string_view prefix, const Result<platform::FileLock>& failed);

inline constexpr const char* kMessageAppDataPath = "アプリデータパスの取得に失敗しました: ";
inline constexpr const char* kMessageCreateFolder = "ディレクトリ作成に失敗しました: ";

}  // namespace kuredora
