#pragma once

// Everything that depends on the operating system: the per-user data folder, error texts,
// and file operations whose durability matters. One implementation per system sits beside
// this header (platform_posix.cpp, platform_windows.cpp); the rest of the core uses only this.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.hpp"

namespace kuredora::platform {

namespace fs = std::filesystem;

// The system's per-user folder for application data that roams with the user
// (XDG_DATA_HOME or ~/.local/share on Linux, the roaming AppData folder on Windows).
std::optional<fs::path> roaming_app_data_folder();
// The same folder as the user's account places it, whatever the environment says (on Linux
// ~/.local/share even when XDG_DATA_HOME points elsewhere; on Windows the two are one).
std::optional<fs::path> default_roaming_app_data_folder();

// "<the system's message> (os error N)".
std::string describe_os_error(int code);
std::string describe(const std::error_code& error);

// True when the file system reports metadata for the path, following links; any failure to
// read the metadata counts as "not there".
bool exists(const fs::path& path);

// Creates the folder and every missing parent. Folders made here are private to the user: they
// hold the vault and its backups.
Status create_folders(const fs::path& path);

// Far above any real vault or settings file; a larger file is refused rather than read.
inline constexpr std::uint64_t kMaxReadBytes = std::uint64_t{256} << 20;

// Reads a whole regular file (following links). Anything else at the path, such as a folder, a
// device or a FIFO, is refused without blocking, as is a file above kMaxReadBytes; running out of
// memory is reported, not thrown.
Result<std::string> read_file(const fs::path& path);

// The size of the regular file at the path (following links); anything else is refused.
Result<std::uint64_t> regular_file_size(const fs::path& path);

// Writes a file that nobody else may have prepared: whatever non-folder sits at the path (a
// leftover of an interrupted save, a planted link) is removed first, and the file is created
// afresh, without following links, readable by the owner only. The bytes are flushed to stable
// storage, with the modification time set when given. On failure the partial file is removed.
// Callers hold the data folder's write lock, so no other writer races them for the name.
Status write_new_file(const fs::path& path, std::string_view bytes,
                      std::optional<fs::file_time_type> modified = std::nullopt);

// Moves `from` over `to` in one step, replacing `to`, and flushes the containing folder so that
// the new name survives a power cut.
Status replace_file(const fs::path& from, const fs::path& to);

// Moves `from` to `to` in one step only when nothing exists at `to` (not even a link), and
// flushes the folder: true once moved, false when `to` was taken, which then stays as it is.
// The check and the move are one operation, so a file that a program outside ours (a second
// copy of the program, a file synchroniser) puts there meanwhile is never replaced.
Result<bool> move_if_absent(const fs::path& from, const fs::path& to);

// A file's new content, written whole beside it (see write_new_file) and waiting to take its
// place. Removed again if it never does, whatever way the caller leaves.
class StagedFile {
public:
    static Result<StagedFile> write(fs::path temporary, std::string_view bytes,
                                    std::optional<fs::file_time_type> modified = std::nullopt);
    StagedFile(StagedFile&& other) noexcept
        : path_(std::move(other.path_)), pending_(std::exchange(other.pending_, false)) {}
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Renames the staged file over `target` (replace_file); on failure it is removed.
    Status replace(const fs::path& target);
    // Gives the staged file the name `target` only while nothing has it (move_if_absent): false,
    // with the staged file removed and `target` untouched, when something is already there.
    Result<bool> create(const fs::path& target);

private:
    explicit StagedFile(fs::path path) : path_(std::move(path)), pending_(true) {}
    fs::path path_;
    bool pending_;
};

// The whole new content of `target`, staged at `temporary` and renamed over it: the target holds
// the old bytes or the new ones, never a mixture, and no temporary file is left either way.
Status replace_durably(const fs::path& target, const fs::path& temporary, std::string_view bytes,
                       std::optional<fs::file_time_type> modified = std::nullopt);

// Creates the folder, with every missing parent, unless it already exists.
Status ensure_folder(const fs::path& folder);

// Deletes a file; never a folder.
Status remove_file(const fs::path& path);

struct FolderEntry {
    std::string name;
    bool is_regular_file = false;
    fs::file_time_type modified{};
    std::uint64_t size = 0;  // regular files only
};

// The entries directly in a folder, in the order the system lists them.
Result<std::vector<FolderEntry>> list_folder(const fs::path& path);

Result<fs::file_time_type> modification_time(const fs::path& path);

// Milliseconds since the Unix epoch, for answers that leave the program.
std::int64_t unix_milliseconds(fs::file_time_type time);

// An exclusive lock on a lock file, held until the object goes away or the process ends (a killed
// holder never leaves it behind). Advisory: it orders our own writers, in any process.
class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    friend Result<std::optional<FileLock>> lock_exclusively(const fs::path& lock_file,
                                                            std::chrono::milliseconds patience);
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;  // a file descriptor or a HANDLE
};

// Creates the lock file if needed (never through a link) and waits for the lock, trying again
// every few milliseconds for up to `patience`: the lock, or nothing when another holder kept it
// all that time. A command never waits without limit behind a writer that does not finish.
Result<std::optional<FileLock>> lock_exclusively(const fs::path& lock_file,
                                                 std::chrono::milliseconds patience);

// How long a waiting writer sleeps between two tries for a lock file held by another.
inline constexpr std::chrono::milliseconds kLockRetryInterval{10};

// The Japanese encodings older than Unicode that files still come in: Windows code page 932
// (Shift_JIS as Excel and Notepad write it on a Japanese Windows, with the NEC and IBM extensions
// such as ①, ㈱ and 髙), and EUC-JP (older Unix programs and web sites).
enum class LegacyEncoding { cp932, euc_jp };

// The bytes as UTF-8; nothing when they are not valid in that encoding.
std::optional<std::string> legacy_to_utf8(std::string_view bytes, LegacyEncoding encoding);

// The local date and time now, formatted with strftime's conversions.
std::string local_time_text(const char* format);

// Backups: reading a copy back as the disk holds it, and the example of an absolute folder path.

// read_file, but of what the storage holds rather than what the system still caches of it where
// the system allows that: a backup is proven by reading it back, and a read served from the page
// cache would only show the bytes that were handed to the system, not those the disk kept.
Result<std::string> read_file_from_disk(const fs::path& path);

// The step before that read: asks the system to let go of the file's cached pages (flushed first,
// since dirty pages stay). Answers whether the system took the hint; one that cannot (Windows, a
// file system without a cache of its own) leaves a plain read.
bool forget_cached_pages(const fs::path& path);

// An absolute folder path as a user of this system writes one, for messages that ask for one.
std::string_view absolute_folder_example();

// Sync folders.

// An absolute path of a folder that a file synchroniser carries, as a user of this system writes
// one (Syncthing's first folder), for messages that ask for one.
std::string_view absolute_sync_folder_example();

// A test seam: makes the next call of an operation fail with the given system error code, so
// that tests can reach failure paths that a healthy file system never takes. With a file name,
// only a call on a path of that name (the target, for a replacement) fails. Only the tests' build
// of the core has it; in the program `take` is a constant the compiler removes.
namespace fault_injection {
enum class Operation {
    write_file,
    replace_file,
    create_folders,
    remove_file,
    list_folder,
    // Not a failure: a staged file comes out with other bytes than it was given (see alter_next).
    alter_staged_file,
};
#ifdef KUREDORA_FAULT_INJECTION
void fail_next(Operation operation, int error_code, std::string file_name = {});
// Makes the next staged file (StagedFile, replace_durably) whose name ends with `name_ending`
// come out with its last byte flipped and no error told, as a disk that keeps other bytes than
// it was given would: what reads a written file back is tried against that.
void alter_next(std::string name_ending);
void reset();
// Returns the injected error code and disarms it, or 0 when nothing is armed for this path.
int take(Operation operation, const fs::path& path);
#else
constexpr int take(Operation, const fs::path&) {
    return 0;
}
#endif
}  // namespace fault_injection

}  // namespace kuredora::platform
