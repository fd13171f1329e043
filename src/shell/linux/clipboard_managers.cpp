#include "clipboard_managers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>
#include <system_error>

namespace kuredora::shell {

namespace {

struct KnownManager {
    std::string_view process;  // the process's name as /proc/PID/comm gives it (15 bytes at most)
    std::string_view shown;    // what the user knows it by
};

// The names these programs run under as Debian and Ubuntu ship them. KDE Plasma's clipboard in
// the system tray is Klipper's code loaded into plasmashell; the standalone klipper is the
// same program. clipman (without xfce4-) is the Wayland clipboard manager of that name.
constexpr auto kKnownManagers = std::to_array<KnownManager>({
    {"copyq", "CopyQ"},
    {"gpaste-daemon", "GPaste"},
    {"klipper", "Klipper"},
    {"plasmashell", "Klipper"},
    {"xfce4-clipman", "Clipman"},
    {"clipman", "clipman"},
    {"diodon", "Diodon"},
});

bool is_process_folder(std::string_view name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only the user's own processes: another user's manager keeps another desktop's clipboard.
bool owned_by_us(const std::filesystem::path& folder) {
    struct stat status {};
    return ::stat(folder.c_str(), &status) == 0 && status.st_uid == ::geteuid();
}

std::string process_name(const std::filesystem::path& folder) {
    std::ifstream comm(folder / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

std::vector<std::string> running_clipboard_managers(const std::filesystem::path& proc_root) {
    std::array<bool, kKnownManagers.size()> running{};
    std::error_code error;
    for (std::filesystem::directory_iterator entry(proc_root, error), end; !error && entry != end;
         entry.increment(error)) {
        const auto& folder = entry->path();
        if (!is_process_folder(folder.filename().native()) || !owned_by_us(folder)) continue;
        const std::string name = process_name(folder);
        for (std::size_t i = 0; i < kKnownManagers.size(); ++i)
            if (name == kKnownManagers[i].process) running[i] = true;
    }
    std::vector<std::string> found;
    for (std::size_t i = 0; i < kKnownManagers.size(); ++i) {
        const std::string shown(kKnownManagers[i].shown);
        if (running[i] && std::find(found.begin(), found.end(), shown) == found.end())
            found.push_back(shown);
    }
    return found;
}

}  // namespace kuredora::shell
