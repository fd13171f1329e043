#pragma once

// The application's fixed configuration: identity and the one window. Compiled in; nothing of it is
// read from disk or changes at run time. Which of the shell's services the page may call is the
// service table's (service_table.hpp).

#include <filesystem>
#include <string>
#include <string_view>

namespace kuredora::shell {

struct WindowConfig {
    std::string_view label;
    std::string_view title;
    int width;  // inner size in device-independent pixels
    int height;
    bool resizable;
    bool closable;
    bool decorated;
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .title = "クレドラ",
    .width = 800,
    .height = 600,
    .resizable = true,
    .closable = true,
    .decorated = true,
};

// The page's entry point inside the embedded assets.
inline constexpr std::string_view kEntryPage = "/index.html";

// The name under which the desktop knows a running instance (the single-instance name on the
// session bus). For the default data folder it is the application's identifier, which is also
// the desktop entry's name; any other data folder (a test run with its own XDG_DATA_HOME) gets a
// name of its own derived from the folder's path, so the two never meet.
std::string instance_id(const std::filesystem::path& data_folder,
                        const std::filesystem::path& default_data_folder);

}  // namespace kuredora::shell
