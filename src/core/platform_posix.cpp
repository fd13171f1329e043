// POSIX side of the platform layer (Linux).

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

Error last_os_error() { return Error{describe_os_error(errno)}; }

std::optional<fs::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return fs::path(home);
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
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return last_os_error();
    struct stat info {};
    std::string content;
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0)
        content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

Status write_file(const fs::path& path, std::string_view bytes,
                  std::optional<fs::file_time_type> modified) {
    if (int code = fault_injection::take(Operation::write_file, path))
        return Error{describe_os_error(code)};
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return last_os_error();
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd.get(), data, left);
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
        if (::futimens(fd.get(), times) != 0) return last_os_error();
    }
    if (::fsync(fd.get()) != 0) return last_os_error();
    if (::close(fd.release()) != 0) return last_os_error();
    return {};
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

Status remove_file(const fs::path& path) {
    if (int code = fault_injection::take(Operation::remove_file, path))
        return Error{describe_os_error(code)};
    // unlink, not remove: a folder that happens to carry a file's name is never deleted.
    if (::unlink(path.c_str()) != 0) return last_os_error();
    return {};
}

}  // namespace kuredora::platform
