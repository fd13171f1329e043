// The parts of the platform layer that the standard library already makes portable.

#include <array>
#include <ctime>
#include <string>
#include <system_error>

#include "platform.hpp"

namespace kuredora::platform {

#ifdef KUREDORA_FAULT_INJECTION
namespace fault_injection {
namespace {
// Carries the file operations shared by both systems: writing bytes to a temporary name and then
// moving them onto the target, listing folders, and reading sizes and times. A staged file is
// written first and then handed on by `replace` or `create`; one that was handed to neither is
// deleted by its destructor. Failures come back as `Result` or `Status` values holding a message.
// When fault injection is compiled in, tests arm one fault per operation in a shared table, and
// the operations ask `take` whether to fail.
struct Fault {
    int error_code = 0;
    std::string file_name;
    bool by_ending = false;  // the name only ends with `file_name`
};
// Indexed by the `Operation` value, so a new operation needs a slot here. Arming an operation
// twice keeps the later fault.
std::array<Fault, 6> armed{};
}  // namespace

void fail_next(Operation operation, int error_code, std::string file_name) {
    armed[static_cast<std::size_t>(operation)] = {error_code, std::move(file_name), false};
}

// The 1 is no OS error; it only has to be nonzero, since zero marks an unarmed slot.
void alter_next(std::string name_ending) {
    armed[static_cast<std::size_t>(Operation::alter_staged_file)] = {1, std::move(name_ending),
                                                                     true};
}

void reset() {
    armed.fill({});
}

// Returns 0 for "carry on". An empty `file_name` matches every path, and a fault whose name does
// not match stays armed for a later call.
int take(Operation operation, const fs::path& path) {
    Fault& fault = armed[static_cast<std::size_t>(operation)];
    if (fault.error_code == 0) return 0;
    const std::string name = path.filename().string();
    if (!fault.file_name.empty() &&
        !(fault.by_ending ? name.ends_with(fault.file_name) : name == fault.file_name))
        return 0;
    const int code = fault.error_code;
    // A fault fires once: clearing the slot lets a retry of the same operation succeed.
    fault = {};
    return code;
}
}  // namespace fault_injection
#endif

using fault_injection::Operation;

std::string describe(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return describe_os_error(error.value());
    return error.message();
}

// Links are followed, and a path that cannot be examined counts as absent.
bool exists(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    return !error && fs::exists(status);
}

Result<StagedFile> StagedFile::write(fs::path temporary, std::string_view bytes,
                                     std::optional<fs::file_time_type> modified) {
    std::string altered;  // only ever filled in the tests' build
    if (fault_injection::take(Operation::alter_staged_file, temporary)) {
        altered.assign(bytes);
        if (altered.empty()) {
            altered.push_back('\0');
        } else {
            // Flipping the lowest bit keeps the length but changes the content: a final 'A' (0x41)
            // becomes '@' (0x40).
            altered.back() = static_cast<char>(altered.back() ^ 1);
        }
        bytes = altered;
    }
    if (auto written = write_new_file(temporary, bytes, modified); !written)
        return Error{written.error()};
    return StagedFile(std::move(temporary));
}

StagedFile::~StagedFile() {
    if (pending_) remove_file(path_);
}

Status StagedFile::replace(const fs::path& target) {
    // Cleared first, so the destructor does not remove the path again after this method has dealt
    // with it.
    pending_ = false;
    auto replaced = replace_file(path_, target);
    if (!replaced) remove_file(path_);
    return replaced;
}

Result<bool> StagedFile::create(const fs::path& target) {
    pending_ = false;
    auto moved = move_if_absent(path_, target);
    // An error and a taken name (`false`) both leave the staged file behind, so both remove it.
    if (!moved || !moved.value()) remove_file(path_);
    return moved;
}

Status replace_durably(const fs::path& target, const fs::path& temporary, std::string_view bytes,
                       std::optional<fs::file_time_type> modified) {
    auto staged = StagedFile::write(temporary, bytes, modified);
    if (!staged) return Error{staged.error()};
    // The move is a rename, so `temporary` has to be on the same file system as `target`.
    return staged.value().replace(target);
}

Status ensure_folder(const fs::path& folder) {
    if (platform::exists(folder)) return {};
    return create_folders(folder);
}

Result<std::vector<FolderEntry>> list_folder(const fs::path& path) {
    if (int code = fault_injection::take(Operation::list_folder, path))
        return Error{describe_os_error(code)};
    std::error_code error;
    fs::directory_iterator it(path, error);
    if (error) return Error{describe(error)};
    std::vector<FolderEntry> entries;
    // A failed increment turns `it` into the end iterator; the check after the loop tells that
    // from a complete listing.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        FolderEntry entry;
        entry.name = it->path().filename().string();
        std::error_code entry_error;
        // A link is not a regular file here: the rotation never deletes through links.
        entry.is_regular_file = it->is_regular_file(entry_error) && !it->is_symlink(entry_error);
        if (entry.is_regular_file) {
            entry.modified = it->last_write_time(entry_error);
            // Skipped after a failed time query, because a successful size query would clear
            // `entry_error`.
            if (!entry_error) entry.size = it->file_size(entry_error);
            // A file that vanished meanwhile stays listed by name, but not as a regular file.
            if (entry_error) entry.is_regular_file = false;
        }
        entries.push_back(std::move(entry));
    }
    if (error) return Error{describe(error)};
    return entries;
}

Result<std::uint64_t> regular_file_size(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    if (error) return Error{describe(error)};
    if (!fs::is_regular_file(status)) return Error{"not a regular file"};
    const auto size = fs::file_size(path, error);
    if (error) return Error{describe(error)};
    return static_cast<std::uint64_t>(size);
}

std::int64_t unix_milliseconds(fs::file_time_type time) {
    const auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
    // The cast truncates toward zero: 1.9996 s gives 1999.
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

Result<fs::file_time_type> modification_time(const fs::path& path) {
    std::error_code error;
    const auto time = fs::last_write_time(path, error);
    if (error) return Error{describe(error)};
    return time;
}

std::string local_time_text(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char buffer[64];
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"  // the formats are the callers' literals
#endif
    // Returns 0 when the text and its terminator exceed 64 bytes, which yields an empty string.
    const std::size_t length = std::strftime(buffer, sizeof buffer, format, &local);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    return std::string(buffer, length);
}

}  // namespace kuredora::platform
