/*
 * Finds the data folder and the files in it, and takes the lock that guards writing there. The
 * vault and settings paths go through data_folder, which has the folder ensured first, so merely
 * asking for a path can create it or fail. A failed lock can be passed to write_lock_failure,
 * which recognises the lock messages by their text.
 */
#include "data_paths.hpp"

#include <string>

#include "app_identity.hpp"
#include "platform.hpp"

namespace kuredora {

Result<std::filesystem::path> data_folder() {
    auto base = platform::roaming_app_data_folder();
    if (!base) return with_prefix(kMessageAppDataPath, "unknown path");
    std::filesystem::path folder = *base / app::kIdentifier;
    if (auto created = platform::ensure_folder(folder); !created)
        return with_prefix(kMessageCreateFolder, created.error());
    return folder;
}

// Only works out the path: unlike data_folder it does not ensure that the folder exists.
std::optional<std::filesystem::path> default_data_folder() {
    auto base = platform::default_roaming_app_data_folder();
    if (!base) return std::nullopt;
    return *base / app::kIdentifier;
}

namespace {
Result<std::filesystem::path> file_in_data_folder(const char* name) {
    auto folder = data_folder();
    if (!folder) return folder;
    return folder.value() / name;
}
}  // namespace

// The lock result has two levels: an error means the lock file could not be used, while success
// without a lock means it was not obtained within kWriteLockPatience.
Result<platform::FileLock> lock_data_folder_for_writing(const std::filesystem::path& folder) {
    const auto lock_file = folder / "write.lock";
    auto lock = platform::lock_exclusively(lock_file, kWriteLockPatience);
    if (!lock) {
        // u8string gives UTF-8 whatever the system's encoding, but its char8_t units have to be
        // appended one by one to a std::string.
        const auto name = lock_file.u8string();
        std::string message(kMessageWriteLockUnusable);
        message.append(name.begin(), name.end());
        message += ": ";
        message += lock.error();
        message += kMessageWriteLockUnusableAdvice;
        return Error{std::move(message)};
    }
    if (!lock.value()) return Error{kMessageWriteLockBusy};
    return std::move(*lock.value());
}

Error write_lock_failure(std::string_view prefix, const Result<platform::FileLock>& failed) {
    // Both lock messages are complete as they are and get no prefix. The unusable one is matched
    // by its start because the path and reason follow, so the message built above must keep
    // beginning with that constant.
    if (failed.error() == kMessageWriteLockBusy ||
        std::string_view(failed.error()).starts_with(kMessageWriteLockUnusable))
        return Error{failed.error()};
    return with_prefix(prefix, failed.error());
}

Result<std::filesystem::path> vault_file_path() {
    return file_in_data_folder("vault.enc");
}
Result<std::filesystem::path> settings_file_path() {
    return file_in_data_folder("settings.json");
}

}  // namespace kuredora
