#include "process_guard.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kuredora::shell {

namespace {

std::string system_error(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::string protect_process_memory() {
    std::string refused;
    // Both limits: with only the soft one at 0, any child (or a crash reporter) could raise it
    // again. The web and network processes inherit this through fork and exec.
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) refused = system_error("setrlimit(RLIMIT_CORE)");
    // Not dumpable: no core even where a core handler ignores the limit, no ptrace attach and no
    // /proc/PID/mem for other processes of the same user. exec resets it, so the web processes
    // keep only the core limit.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        if (!refused.empty()) refused += "; ";
        refused += system_error("prctl(PR_SET_DUMPABLE)");
    }
    return refused;
}

namespace {

// Takes away what sits at the lock file's name when it is not a regular file and holds nothing
// of value; true when nothing is in the way any more. Looked at before anything is opened, so
// that no device or FIFO is ever opened for it.
bool clear_odd_lock_file(const std::filesystem::path& path, std::string& failure) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return true;  // nothing there (or nothing we can see)
    if (S_ISREG(info.st_mode)) return true;
    // unlink removes a link itself, never what it points to; rmdir removes only an empty folder.
    const bool cleared =
        S_ISDIR(info.st_mode) ? ::rmdir(path.c_str()) == 0 : ::unlink(path.c_str()) == 0;
    if (!cleared) failure = system_error(path.c_str());
    return cleared;
}

}  // namespace

InstanceClaim claim_instance(const std::filesystem::path& data_folder, std::string& failure) {
    const std::filesystem::path path = data_folder / "instance.lock";
    if (!clear_odd_lock_file(path, failure)) return InstanceClaim::unavailable;
    // Close-on-exec: the web view's processes must not keep the lock alive after we end.
    // No links followed, and non-blocking, in case something other than a file was put there
    // again in the meantime; it is then refused below.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        failure = system_error(path.c_str());
        return InstanceClaim::unavailable;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        failure = path.string() + ": not a regular file";
        return InstanceClaim::unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceClaim::first;  // held until we end
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return InstanceClaim::taken;
    errno = error;
    failure = system_error(path.c_str());
    return InstanceClaim::unavailable;
}

}  // namespace kuredora::shell
