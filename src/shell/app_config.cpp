#include "app_config.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "app_identity.hpp"

namespace kuredora::shell {

namespace {

// One row per service group: the plugin and the commands the main window may call. "*" stands
// for the group's whole default set. Window and web-view services allow only queries of their
// state: the page can read the window but never move, resize or close it.
struct Grant {
    std::string_view plugin;
    std::string_view command;
};

constexpr std::array kGrants = std::to_array<Grant>({
    {"app", "*"},
    {"event", "*"},
    {"image", "*"},
    {"menu", "*"},
    {"path", "*"},
    {"resources", "*"},
    {"tray", "*"},
    {"window", "get_all_windows"},
    {"window", "scale_factor"},
    {"window", "inner_position"},
    {"window", "outer_position"},
    {"window", "inner_size"},
    {"window", "outer_size"},
    {"window", "is_fullscreen"},
    {"window", "is_minimized"},
    {"window", "is_maximized"},
    {"window", "is_focused"},
    {"window", "is_decorated"},
    {"window", "is_resizable"},
    {"window", "is_maximizable"},
    {"window", "is_minimizable"},
    {"window", "is_closable"},
    {"window", "is_visible"},
    {"window", "is_enabled"},
    {"window", "title"},
    {"window", "current_monitor"},
    {"window", "primary_monitor"},
    {"window", "monitor_from_point"},
    {"window", "available_monitors"},
    {"window", "cursor_position"},
    {"window", "theme"},
    {"window", "internal_toggle_maximize"},
    // The program's own: a fresh web process for the page after a lock (see renew_page).
    {"window", "renew"},
    {"webview", "get_all_webviews"},
    {"webview", "webview_position"},
    {"webview", "webview_size"},
    {"webview", "internal_toggle_devtools"},
    {"dialog", "message"},
    {"dialog", "open"},
    {"dialog", "save"},
    {"process", "exit"},
    {"process", "restart"},
    // The program's own service, not one of the shell's: write_text (marked as secret for a
    // password, so clipboard managers keep it out of their history) and read_text.
    {"clipboard", "*"},
});

}  // namespace

bool is_permitted(std::string_view window_label, std::string_view command) {
    if (window_label != kMainWindow.label) return false;
    constexpr std::string_view kPrefix = "plugin:";
    if (!command.starts_with(kPrefix)) return false;
    command.remove_prefix(kPrefix.size());
    const auto bar = command.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == command.size()) return false;
    const std::string_view plugin = command.substr(0, bar);
    const std::string_view name = command.substr(bar + 1);
    return std::any_of(kGrants.begin(), kGrants.end(), [&](const Grant& grant) {
        return grant.plugin == plugin && (grant.command == "*" || grant.command == name);
    });
}

std::string instance_id(const std::filesystem::path& data_folder,
                        const std::filesystem::path& default_data_folder) {
    const std::string folder = data_folder.lexically_normal().string();
    std::string id = app::kIdentifier;
    if (folder == default_data_folder.lexically_normal().string()) return id;
    // FNV-1a: stable across runs and builds, which std::hash is not required to be. This only
    // keeps folders apart; it guards nothing.
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const unsigned char byte : folder) hash = (hash ^ byte) * 0x100000001b3u;
    char suffix[20];
    // A bus name's element may not begin with a digit.
    std::snprintf(suffix, sizeof suffix, ".d%016llx", static_cast<unsigned long long>(hash));
    return id + suffix;
}

}  // namespace kuredora::shell
