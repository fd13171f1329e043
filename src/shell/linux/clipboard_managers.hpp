#pragma once

// Clipboard managers record what is copied into a history of their own. The program marks a
// copied password for them to leave out (gtk_clipboard.hpp), but not every manager honours the
// mark (CopyQ, as Debian ships it, records marked copies too), so the page tells the user once
// which of the known managers runs and how to keep passwords out of it.

#include <filesystem>
#include <string>
#include <vector>

namespace kuredora::shell {

// The known clipboard managers that run as this user, by the names users know them by, each
// once, in a fixed order. Read from the process file system at `proc_root` (each process's
// folder and its `comm`); a folder that cannot be read finds none. Tests hand in a folder laid
// out like /proc.
std::vector<std::string> running_clipboard_managers(
    const std::filesystem::path& proc_root = "/proc");

}  // namespace kuredora::shell
