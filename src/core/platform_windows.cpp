// Windows side of the platform layer. Compiled only on Windows.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform.hpp"

namespace kuredora::platform {

using fault_injection::Operation;

namespace {

Error last_os_error() { return Error{describe_os_error(static_cast<int>(::GetLastError()))}; }

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

std::optional<fs::path> roaming_app_data_folder() {
    PWSTR folder = nullptr;
    std::optional<fs::path> result;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder)))
        result = fs::path(folder);
    ::CoTaskMemFree(folder);
    return result;
}

std::string describe_os_error(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

Result<std::string> read_file(const fs::path& path) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return last_os_error();
    std::string content;
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) return last_os_error();
        if (read == 0) break;
        content.append(buffer, read);
    }
    return content;
}

Status write_file(const fs::path& path, std::string_view bytes,
                  std::optional<fs::file_time_type> modified) {
    if (int code = fault_injection::take(Operation::write_file, path))
        return Error{describe_os_error(code)};
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return last_os_error();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr))
            return last_os_error();
        done += written;
    }
    if (modified) {
        // MSVC's file clock counts 100 ns ticks since 1601, exactly a FILETIME.
        const auto ticks = modified->time_since_epoch().count();
        FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        if (!::SetFileTime(file.get(), nullptr, nullptr, &time)) return last_os_error();
    }
    if (!::FlushFileBuffers(file.get())) return last_os_error();
    return {};
}

Status replace_file(const fs::path& from, const fs::path& to) {
    if (int code = fault_injection::take(Operation::replace_file, to))
        return Error{describe_os_error(code)};
    if (!::MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_os_error();
    return {};
}

Status remove_file(const fs::path& path) {
    if (int code = fault_injection::take(Operation::remove_file, path))
        return Error{describe_os_error(code)};
    if (!::DeleteFileW(path.c_str())) return last_os_error();
    return {};
}

}  // namespace kuredora::platform
