// Windows side of the platform layer. Compiled only on Windows.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// The shell's headers need windows.h first.
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>

#include "platform.hpp"

namespace kuredora::platform {

using fault_injection::Operation;

namespace {

// Call this straight after the failing API call, since a later call may overwrite the thread's
// last error. In a return statement it runs before local Handle destructors, so their CloseHandle
// cannot disturb the code it reads.
Error last_os_error() {
    return Error{describe_os_error(static_cast<int>(::GetLastError()))};
}

// Sole owner of a kernel handle, closed at scope exit. The empty value is INVALID_HANDLE_VALUE
// because that is how CreateFileW reports failure; it does not return null.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    // Leaves the empty value behind, so the destructor no longer closes the handle and the caller
    // must.
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

private:
    HANDLE handle_;
};

// The file clock's epoch differs between standard libraries (MSVC counts from 1601, libstdc++
// from 1970), so the time goes through the system clock to FILETIME's 100 ns ticks since 1601.
FILETIME to_filetime(fs::file_time_type time) {
    constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000;
    const auto since_1970 =
        std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
            std::chrono::file_clock::to_sys(time).time_since_epoch());
    // The two DWORDs are the halves of one 64-bit count: the 1970 epoch itself, 0x019DB1DED53E8000
    // ticks, becomes low 0xD53E8000 and high 0x019DB1DE.
    const auto ticks = static_cast<std::uint64_t>(since_1970.count() + kTicksFrom1601To1970);
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

std::optional<fs::path> roaming_app_data_folder() {
    PWSTR folder = nullptr;
    std::optional<fs::path> result;
    // The path is copied out before the shell's buffer is freed. The free runs on failure too,
    // where the result stays empty.
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder)))
        result = fs::path(folder);
    ::CoTaskMemFree(folder);
    return result;
}

std::optional<fs::path> default_roaming_app_data_folder() {
    return roaming_app_data_folder();
}

// Code 2, for example, gives the system's text followed by " (os error 2)".
std::string describe_os_error(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

// Reads until ReadFile reports zero bytes instead of trusting the size. Writers are allowed to
// share the file, so it can change length while it is being read.
Result<std::string> read_file(const fs::path& path) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return last_os_error();
    // Only a disk file: a pipe or a device at the name is refused before anything is read.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return Error{"not a regular file"};
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) return last_os_error();
    // Refuses an oversized file before any memory is reserved for it.
    if (static_cast<std::uint64_t>(size.QuadPart) > kMaxReadBytes)
        return Error{describe_os_error(ERROR_FILE_TOO_LARGE)};
    try {
        std::string content;
        content.reserve(static_cast<std::size_t>(size.QuadPart));
        char buffer[65536];
        for (;;) {
            DWORD read = 0;
            if (!::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr))
                return last_os_error();
            if (read == 0) break;
            // The limit is checked again on the running total, because the file may have grown
            // since its size was taken.
            if (content.size() + read > kMaxReadBytes)
                return Error{describe_os_error(ERROR_FILE_TOO_LARGE)};
            content.append(buffer, read);
        }
        return content;
    } catch (const std::bad_alloc&) {
        // Failures leave as values, so running out of memory while reserving or appending becomes
        // an ordinary error here.
        return Error{describe_os_error(ERROR_NOT_ENOUGH_MEMORY)};
    }
}

Status write_new_file(const fs::path& path, std::string_view bytes,
                      std::optional<fs::file_time_type> modified) {
    // A nonzero code ends the call as if the operation had failed, before the disk is touched.
    if (int code = fault_injection::take(Operation::write_file, path))
        return Error{describe_os_error(code)};
    // A leftover (or a planted link, which DeleteFileW removes itself) goes first; CREATE_NEW
    // then never opens anything that was already there.
    if (!::DeleteFileW(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND &&
        ::GetLastError() != ERROR_ACCESS_DENIED)
        return last_os_error();
    Status written;
    {
        // Share mode 0 keeps every other opener out while the file is being written. The enclosing
        // block closes this handle before the cleanup below, whose DeleteFileW would otherwise be
        // refused.
        Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (file.get() == INVALID_HANDLE_VALUE) return last_os_error();
        std::size_t done = 0;
        // A default Status counts as success, so the loop runs until all bytes are out or a write
        // records an error.
        while (written && done < bytes.size()) {
            // WriteFile takes a DWORD length, so long data goes in pieces of at most 1 GiB; 2.5
            // GiB takes pieces of 1, 1 and 0.5 GiB.
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
            DWORD count = 0;
            if (!::WriteFile(file.get(), bytes.data() + done, chunk, &count, nullptr))
                written = last_os_error();
            done += count;
        }
        // Set after the last write, since writing would itself move the modification time.
        if (written && modified) {
            const FILETIME time = to_filetime(*modified);
            if (!::SetFileTime(file.get(), nullptr, nullptr, &time)) written = last_os_error();
        }
        // Success is reported only once the system has flushed the data and the time to the
        // device.
        if (written && !::FlushFileBuffers(file.get())) written = last_os_error();
    }
    // A failed write leaves no partial file behind; the status keeps the first error, whatever
    // this delete returns.
    if (!written) ::DeleteFileW(path.c_str());
    return written;
}

Status create_folders(const fs::path& path) {
    if (int code = fault_injection::take(Operation::create_folders, path))
        return Error{describe_os_error(code)};
    // Folders under the user's profile inherit its access list, which is already private.
    std::error_code error;
    fs::create_directories(path, error);
    // Folders that already exist are not an error, so repeating the call is harmless.
    if (error) return Error{describe(error)};
    return {};
}

// Converts by way of UTF-16, with each step called twice: once to measure, once to fill. The cp932
// bytes 82 A0 become the single unit U+3042, then the three bytes E3 81 82.
std::optional<std::string> legacy_to_utf8(std::string_view bytes, LegacyEncoding encoding) {
    // MultiByteToWideChar rejects a zero length, so empty text is answered here and not mistaken
    // for undecodable bytes.
    if (bytes.empty()) return std::string();
    const UINT code_page = encoding == LegacyEncoding::cp932 ? 932 : 20932;
    const int length = static_cast<int>(bytes.size());
    const int wide_size =
        ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    // With MB_ERR_INVALID_CHARS, a byte sequence the code page does not define makes the measuring
    // call return 0, which becomes "no result" rather than replacement characters.
    if (wide_size <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), length, wide.data(),
                          wide_size);
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, out.data(), size, nullptr, nullptr);
    return out;
}

// Releases the lock held so far before taking over the other one. The source is left at kNone so
// that its destructor does not close the handle now owned here.
FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (handle_ != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
}

FileLock::~FileLock() {
    // Closing the handle releases the lock, as does the end of the process.
    if (handle_ != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<std::optional<FileLock>> lock_exclusively(const fs::path& lock_file,
                                                 std::chrono::milliseconds patience) {
    Handle file(::CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return last_os_error();
    // Opened as it is (a link is not followed): only a regular file is a lock our writers share.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return last_os_error();
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        ::GetFileType(file.get()) != FILE_TYPE_DISK)
        return Error{"not a regular file"};
    // A waiting LockFileEx cannot be given a time limit, so the wait is a series of tries that
    // fail at once while another handle holds the lock.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        OVERLAPPED whole{};
        if (::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                         MAXDWORD, MAXDWORD, &whole))
            break;
        if (::GetLastError() != ERROR_LOCK_VIOLATION) return last_os_error();
        if (std::chrono::steady_clock::now() >= deadline) return std::optional<FileLock>();
        ::Sleep(static_cast<DWORD>(kLockRetryInterval.count()));
    }
    FileLock lock;
    lock.handle_ = reinterpret_cast<std::intptr_t>(file.release());
    return std::optional<FileLock>(std::move(lock));
}

Status replace_file(const fs::path& from, const fs::path& to) {
    if (int code = fault_injection::take(Operation::replace_file, to))
        return Error{describe_os_error(code)};
    // Write-through makes the call wait until the move has reached the disk. Copying is not
    // allowed, so both paths must be on the same volume.
    if (!::MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_os_error();
    return {};
}

// Creating a file under a name nobody holds: the vault set up on a new machine.
Result<bool> move_if_absent(const fs::path& from, const fs::path& to) {
    if (int code = fault_injection::take(Operation::replace_file, to))
        return Error{describe_os_error(code)};
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
    return Error{describe_os_error(static_cast<int>(error))};
}

Status remove_file(const fs::path& path) {
    if (int code = fault_injection::take(Operation::remove_file, path))
        return Error{describe_os_error(code)};
    // A missing file is an error here, unlike in write_new_file, where it is expected.
    if (!::DeleteFileW(path.c_str())) return last_os_error();
    return {};
}

// Backups: reading a copy back as the disk holds it, and the example of an absolute folder path.

bool forget_cached_pages(const fs::path&) {
    return false;  // no such hint here: see read_file_from_disk
}

Result<std::string> read_file_from_disk(const fs::path& path) {
    // A plain read. Windows has no hint that drops a file's cached pages; the one way past the
    // cache, FILE_FLAG_NO_BUFFERING, needs buffers, offsets and lengths aligned to the volume's
    // sectors, which a whole-file read of any size cannot promise. The copy was flushed with
    // FlushFileBuffers when it was written, so what is read is at least what the disk was given.
    return read_file(path);
}

std::string_view absolute_folder_example() {
    return "C:\\Users\\ユーザー名\\バックアップ";
}

// Sync folders: the example of one, where Syncthing makes its first folder.

std::string_view absolute_sync_folder_example() {
    return "C:\\Users\\ユーザー名\\Sync";
}

}  // namespace kuredora::platform
