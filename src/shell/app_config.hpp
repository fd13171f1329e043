#pragma once

// The application's fixed configuration: identity, the one window, and which of the shell's own
// services the page may call. Compiled in; nothing of it is read from disk or changes at run time.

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
    bool maximizable;
    bool minimizable;
    bool closable;
    bool decorated;
    bool visible;
    bool focused;
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .title = "クレドラ",
    .width = 800,
    .height = 600,
    .resizable = true,
    .maximizable = true,
    .minimizable = true,
    .closable = true,
    .decorated = true,
    .visible = true,
    .focused = true,
};

// The page's entry point inside the embedded assets.
inline constexpr std::string_view kEntryPage = "/index.html";

// Whether the page in `window_label` may call the shell service `command`
// ("plugin:dialog|message"). The application's own commands need no permission.
bool is_permitted(std::string_view window_label, std::string_view command);

// The name under which the desktop knows a running instance (the single-instance name on the
// session bus). For the default data folder it is the application's identifier, which is also
// the desktop entry's name; any other data folder (a test run with its own XDG_DATA_HOME) gets a
// name of its own derived from the folder's path, so the two never meet.
std::string instance_id(const std::filesystem::path& data_folder,
                        const std::filesystem::path& default_data_folder);

}  // namespace kuredora::shell
