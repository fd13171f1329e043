// POSIX side of the platform layer (Linux).

#include <fcntl.h>
#include <iconv.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "platform.hpp"

namespace kuredora::platform {

using fault_injection::Operation;

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

Error last_os_error() {
    return Error{describe_os_error(errno)};
}

std::optional<fs::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return fs::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    return std::nullopt;
}

timespec to_timespec(fs::file_time_type time) {
    // libstdc++'s file clock counts nanoseconds from the same epoch as the system clock.
    const auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch);
    timespec result{};
    result.tv_sec = static_cast<time_t>(nanoseconds.count() / 1'000'000'000);
    result.tv_nsec = static_cast<long>(nanoseconds.count() % 1'000'000'000);
    if (result.tv_nsec < 0) {
        result.tv_nsec += 1'000'000'000;
        result.tv_sec -= 1;
    }
    return result;
}

}  // namespace

std::optional<fs::path> roaming_app_data_folder() {
    // XDG: a relative XDG_DATA_HOME is invalid and must be ignored.
    if (const char* data_home = std::getenv("XDG_DATA_HOME");
        data_home != nullptr && data_home[0] == '/')
        return fs::path(data_home);
    return default_roaming_app_data_folder();
}

std::optional<fs::path> default_roaming_app_data_folder() {
    if (auto home = home_folder()) return *home / ".local" / "share";
    return std::nullopt;
}

std::string describe_os_error(int code) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

Result<std::string> read_file(const fs::path& path) {
    // Non-blocking, so that opening a FIFO returns at once; the check below then refuses it.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return last_os_error();
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return last_os_error();
    if (S_ISDIR(info.st_mode)) return Error{describe_os_error(EISDIR)};
    if (!S_ISREG(info.st_mode)) return Error{"not a regular file"};
    if (static_cast<std::uint64_t>(info.st_size) > kMaxReadBytes)
        return Error{describe_os_error(EFBIG)};
    try {
        std::string content;
        content.reserve(static_cast<std::size_t>(info.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                return last_os_error();
            }
            if (n == 0) break;
            // The file may grow while it is read.
            if (content.size() + static_cast<std::size_t>(n) > kMaxReadBytes)
                return Error{describe_os_error(EFBIG)};
            content.append(buffer, static_cast<std::size_t>(n));
        }
        return content;
    } catch (const std::bad_alloc&) {
        return Error{describe_os_error(ENOMEM)};
    }
}

namespace {

Status write_all(int fd, std::string_view bytes, std::optional<fs::file_time_type> modified) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (modified) {
        const timespec mtime = to_timespec(*modified);
        const timespec times[2] = {{0, UTIME_OMIT}, mtime};
        if (::futimens(fd, times) != 0) return last_os_error();
    }
    if (::fsync(fd) != 0) return last_os_error();
    return {};
}

}  // namespace

Status write_new_file(const fs::path& path, std::string_view bytes,
                      std::optional<fs::file_time_type> modified) {
    if (int code = fault_injection::take(Operation::write_file, path))
        return Error{describe_os_error(code)};
    // unlink removes a link itself, never what it points to; a folder stays and makes the
    // exclusive create below fail.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM)
        return last_os_error();
    FileDescriptor fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return last_os_error();
    Status written = write_all(fd.get(), bytes, modified);
    if (written && ::close(fd.release()) != 0) written = last_os_error();
    if (!written) ::unlink(path.c_str());
    return written;
}

Status create_folders(const fs::path& path) {
    if (int code = fault_injection::take(Operation::create_folders, path))
        return Error{describe_os_error(code)};
    // Each missing folder from the top down, private to the user (XDG asks 0700 for the data
    // folders it has us create).
    fs::path current;
    for (const auto& part : path) {
        current /= part;
        if (::mkdir(current.c_str(), 0700) == 0) continue;
        const int error = errno;
        struct stat info {};
        if (error == EEXIST && ::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            continue;
        return Error{describe_os_error(error == EEXIST ? ENOTDIR : error)};
    }
    return {};
}

std::optional<std::string> legacy_to_utf8(std::string_view bytes, LegacyEncoding encoding) {
    // glibc's CP932 is Microsoft's table, extensions included.
    iconv_t converter =
        ::iconv_open("UTF-8", encoding == LegacyEncoding::cp932 ? "CP932" : "EUC-JP");
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's documented failure value
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(bytes.size() * 3 / 2 + 16, '\0');
    char* in_ptr = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::size_t done = 0;
    std::optional<std::string> result;
    for (;;) {
        char* out_ptr = out.data() + done;
        std::size_t out_left = out.size() - done;
        const std::size_t converted = ::iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
        done = out.size() - out_left;
        if (converted != static_cast<std::size_t>(-1)) {
            out.resize(done);
            result = std::move(out);
            break;
        }
        if (errno != E2BIG) break;  // an invalid or incomplete sequence
        out.resize(out.size() * 2);
    }
    ::iconv_close(converter);
    return result;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (handle_ != kNone) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
}

FileLock::~FileLock() {
    if (handle_ != kNone) ::close(static_cast<int>(handle_));  // closing releases the lock
}

Result<std::optional<FileLock>> lock_exclusively(const fs::path& lock_file,
                                                 std::chrono::milliseconds patience) {
    FileDescriptor fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return last_os_error();
    // A FIFO or a device planted at the name would open and even take a flock; only a regular
    // file is a lock our writers share.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return last_os_error();
    if (!S_ISREG(info.st_mode)) return Error{"not a regular file"};
    // flock belongs to the open file, so it also orders two writers inside one process, and the
    // kernel drops it when the holder dies. A blocking flock cannot be given a time limit, so
    // the wait is a series of non-blocking tries.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return last_os_error();
        if (std::chrono::steady_clock::now() >= deadline) return std::optional<FileLock>();
        std::this_thread::sleep_for(kLockRetryInterval);
    }
    FileLock lock;
    lock.handle_ = fd.release();
    return std::optional<FileLock>(std::move(lock));
}

Status replace_file(const fs::path& from, const fs::path& to) {
    if (int code = fault_injection::take(Operation::replace_file, to))
        return Error{describe_os_error(code)};
    if (::rename(from.c_str(), to.c_str()) != 0) return last_os_error();
    // The rename is done; flushing the folder only makes it durable. Some file systems refuse
    // to sync a folder, which is no reason to report the replacement as failed.
    fs::path folder = to.parent_path();
    if (folder.empty()) folder = ".";
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

// Creating a file under a name nobody holds: the vault set up on a new machine.
namespace {
void sync_folder_of(const fs::path& path) {
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}
}  // namespace

Result<bool> move_if_absent(const fs::path& from, const fs::path& to) {
    if (int code = fault_injection::take(Operation::replace_file, to))
        return Error{describe_os_error(code)};
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        sync_folder_of(to);
        return true;
    }
    if (errno == EEXIST) return false;
    // A file system without the no-replace rename: a hard link is made only under a free name,
    // and the staged name then goes.
    if (errno != EINVAL && errno != ENOSYS) return last_os_error();
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        return last_os_error();
    }
    ::unlink(from.c_str());
    sync_folder_of(to);
    return true;
}

Status remove_file(const fs::path& path) {
    if (int code = fault_injection::take(Operation::remove_file, path))
        return Error{describe_os_error(code)};
    // unlink, not remove: a folder that happens to carry a file's name is never deleted.
    if (::unlink(path.c_str()) != 0) return last_os_error();
    return {};
}

// Backups: reading a copy back as the disk holds it, and the example of an absolute folder path.

bool forget_cached_pages(const fs::path& path) {
    // POSIX_FADV_DONTNEED drops the file's clean cached pages (the cache belongs to the file, not
    // to this descriptor), so the read that follows has to fetch them from the storage again.
    // Dirty pages are not dropped, hence the flush first; the copy was flushed when it was
    // written, so this costs nothing in the usual case. O_DIRECT would say the same more
    // strictly, but needs aligned buffers and is refused by some file systems (tmpfs among
    // them); a hint that is not taken leaves a plain read, which is still a read.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    ::fdatasync(fd.get());
    return ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED) == 0;
}

Result<std::string> read_file_from_disk(const fs::path& path) {
    forget_cached_pages(path);
    return read_file(path);
}

std::string_view absolute_folder_example() {
    return "/home/ユーザー名/バックアップ";
}

// Sync folders: the example of one, where Syncthing makes its first folder.

std::string_view absolute_sync_folder_example() {
    return "/home/ユーザー名/Sync";
}

}  // namespace kuredora::platform
