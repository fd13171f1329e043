#include "service_table.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app_config.hpp"
#include "json_text.hpp"
#include "secure_memory.hpp"
#include "service_arguments.hpp"
#include "utf8.hpp"

namespace kuredora::shell {

using nlohmann::json;

namespace {

// The integer under an argument when it lies within [lowest, highest], judged on the parsed
// number as it came, before anything is computed from it: 2^62 milliseconds turned into
// microseconds, or a code cut down to an int, would wrap silently into another value. A number
// beyond 64 bits is parsed as a floating-point one and is no integer here.
std::optional<std::int64_t> integer_within(const json& value, std::int64_t lowest,
                                           std::int64_t highest) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (highest < 0 || number > static_cast<std::uint64_t>(highest)) return std::nullopt;
        const auto signed_number = static_cast<std::int64_t>(number);
        if (signed_number < lowest) return std::nullopt;
        return signed_number;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < lowest || number > highest) return std::nullopt;
        return number;
    }
    return std::nullopt;
}

// An exit status every system keeps whole: POSIX passes on only its lowest 8 bits.
constexpr std::int64_t kHighestExitCode = 255;
// The page's longest clearing delay is the longest its timers can wait (2^31 - 1 ms, some 24
// days); anything longer is no delay the page can have started.
constexpr std::int64_t kLongestClearMs = 2147483647;

void serve_message_dialog(ServiceCall& call) {
    const auto kind = dialog_kind(call.args);
    if (!kind) {
        call.responder.reject(
            invalid_arg(call.name, "kind", "expected \"info\", \"warning\" or \"error\""));
        return;
    }
    auto buttons = dialog_buttons(call.args);
    if (!buttons) {
        call.responder.reject(invalid_arg(call.name, "buttons", "unknown buttons"));
        return;
    }
    MessageDialogRequest request{optional_text(call.args, "title"),
                                 optional_text(call.args, "message"), *kind, std::move(*buttons)};
    auto resolve = std::move(call.responder.resolve);
    call.services.show_message_dialog(
        request, [resolve](const std::string& button) { resolve(json(button).dump()); });
}

void serve_file_dialog(ServiceCall& call, bool saving) {
    FileDialogRequest request;
    if (auto refusal = file_dialog_refusal(call.name, call.args, saving, request)) {
        call.responder.reject(*refusal);
        return;
    }
    auto answer = [responder = std::move(call.responder)](std::optional<std::string> path) {
        if (!path) {
            responder.resolve("null");
        } else if (!utf8::is_valid(*path)) {
            // The page and the back end take paths as text; a name in another encoding would
            // reach them changed and name another file.
            responder.reject(
                "選択したファイルの名前か場所に、このプログラムで扱えない文字が含まれています。"
                "名前を変えてから、もう一度お試しください");
        } else {
            responder.resolve(json(*path).dump());
        }
    };
    if (saving)
        call.services.show_save_dialog(request, std::move(answer));
    else
        call.services.show_open_dialog(request, std::move(answer));
}

void serve_exit(ServiceCall& call) {
    const json* code = present(call.args, "code");
    std::optional<std::int64_t> status = 0;
    if (code != nullptr) status = integer_within(*code, 0, kHighestExitCode);
    if (!status) {
        call.responder.reject(invalid_arg(call.name, "code", "expected an integer from 0 to 255"));
        return;
    }
    // The call never answers: the process ends.
    call.services.exit(static_cast<int>(*status));
}

void serve_clipboard_write(ServiceCall& call) {
    const auto text = call.args.find("text");
    if (text == call.args.end() || !text->is_string()) {
        call.responder.reject(invalid_arg(call.name, "text", "expected a string"));
        return;
    }
    ClipboardWrite request{.text = text->get_ref<const std::string&>(),
                           .secret = false,
                           .clear_after_ms = std::nullopt};
    if (const json* secret = present(call.args, "secret")) {
        if (!secret->is_boolean()) {
            call.responder.reject(invalid_arg(call.name, "secret", "expected a boolean"));
            return;
        }
        request.secret = secret->get<bool>();
    }
    if (const json* clear = present(call.args, "clearAfterMs")) {
        request.clear_after_ms = integer_within(*clear, 0, kLongestClearMs);
        if (!request.clear_after_ms) {
            call.responder.reject(
                invalid_arg(call.name, "clearAfterMs", "expected an integer from 0 to 2147483647"));
            return;
        }
    }
    if (call.services.write_clipboard(request))
        call.responder.resolve("null");
    else
        call.responder.reject(std::string(call.name) +
                              ": the system clipboard did not take the text");
}

void serve_clipboard_read(ServiceCall& call) {
    auto resolve = std::move(call.responder.resolve);
    call.services.read_clipboard([resolve](std::string& text) {
        // Quoted into storage sized up front: no grown-out copy of a secret text is left behind
        // in freed memory.
        std::string literal = json_text::quote(text);
        wipe(text);
        resolve(literal);
        wipe(literal);
    });
}

void serve_clipboard_hand_over(ServiceCall& call) {
    call.services.take_over_clipboard_clear();
    call.responder.resolve("null");
}

void serve_clipboard_managers(ServiceCall& call) {
    call.responder.resolve(json(call.services.clipboard_managers()).dump());
}

void serve_renew(ServiceCall& call) {
    // Answered first: when the page is renewed, its process ends right after this call.
    call.responder.resolve(call.services.renew_page() ? "true" : "false");
}

// {draft}: an open editor's draft at a lock, as the page's JSON text, kept until the next unlock.
void serve_keep_draft(ServiceCall& call) {
    const auto* draft = present(call.args, "draft");
    if (draft == nullptr || !draft->is_string()) {
        call.responder.reject(invalid_arg(call.name, "draft", "expected a string"));
        return;
    }
    const auto& text = draft->get_ref<const std::string&>();
    call.services.keep_draft(SecretBytes(text.data(), text.size()));
    call.responder.resolve("null");
}

// The kept draft's text, once, or null; the program keeps no copy of it afterwards.
void serve_take_draft(ServiceCall& call) {
    const SecretBytes draft = call.services.take_draft();
    if (draft.empty()) {
        call.responder.resolve("null");
        return;
    }
    // Quoted into storage sized up front, as a clipboard text is.
    std::string literal = json_text::quote(draft.view());
    call.responder.resolve(literal);
    wipe(literal);
}

// {url}: the page's "開く" on an entry's address. Only http and https are ever handed on.
void serve_open_url(ServiceCall& call) {
    const auto* url = present(call.args, "url");
    if (url == nullptr || !url->is_string()) {
        call.responder.reject(invalid_arg(call.name, "url", "expected a string"));
        return;
    }
    const auto& address = url->get_ref<const std::string&>();
    if (!is_web_address(address)) {
        call.responder.reject(invalid_arg(call.name, "url", "expected an http or https address"));
        return;
    }
    if (call.services.open_web_address(address))
        call.responder.resolve("null");
    else
        call.responder.reject(std::string(call.name) + ": the desktop did not open the address");
}

constexpr std::array kServed = std::to_array<ServiceRow>({
    {"plugin:dialog|message", &serve_message_dialog},
    {"plugin:dialog|open", [](ServiceCall& call) { serve_file_dialog(call, false); }},
    {"plugin:dialog|save", [](ServiceCall& call) { serve_file_dialog(call, true); }},
    {"plugin:process|exit", &serve_exit},
    // The program's own clipboard service: write_text (marked as secret for a password, so
    // clipboard managers keep it out of their history), read_text, and hand_over when the page
    // locks with a clearing pending, managers for the clipboard managers that may keep copies.
    {"plugin:clipboard|write_text", &serve_clipboard_write},
    {"plugin:clipboard|read_text", &serve_clipboard_read},
    {"plugin:clipboard|hand_over", &serve_clipboard_hand_over},
    {"plugin:clipboard|managers", &serve_clipboard_managers},
    // The program's own: a fresh web process for the page after a lock.
    {"plugin:window|renew", &serve_renew},
    // An open editor's draft across the renewal: kept at the lock, taken after the unlock.
    {"plugin:window|keep_draft", &serve_keep_draft},
    {"plugin:window|take_draft", &serve_take_draft},
    {"plugin:opener|open_url", &serve_open_url},
});

// Granted to the main window, served by nobody here: whole groups ("*"), the rest of the clipboard
// group, and the window and web-view queries. Window and web-view services allow only queries of
// their state: the page can read the window but never move, resize or close it.
constexpr std::array kUnserved = std::to_array<UnservedGrant>({
    {"app", "*"},
    {"event", "*"},
    {"image", "*"},
    {"menu", "*"},
    {"path", "*"},
    {"resources", "*"},
    {"tray", "*"},
    {"clipboard", "*"},
    {"process", "restart"},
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
    {"webview", "get_all_webviews"},
    {"webview", "webview_position"},
    {"webview", "webview_size"},
    {"webview", "internal_toggle_devtools"},
});

const ServiceRow* find_served(std::string_view name) {
    const auto row = std::find_if(kServed.begin(), kServed.end(),
                                  [&](const ServiceRow& served) { return served.name == name; });
    return row == kServed.end() ? nullptr : &*row;
}

}  // namespace

std::span<const ServiceRow> served_services() {
    return kServed;
}

std::span<const UnservedGrant> granted_not_served() {
    return kUnserved;
}

bool is_permitted(std::string_view window_label, std::string_view command) {
    if (window_label != kMainWindow.label) return false;
    if (find_served(command) != nullptr) return true;
    constexpr std::string_view kPrefix = "plugin:";
    if (!command.starts_with(kPrefix)) return false;
    command.remove_prefix(kPrefix.size());
    const auto bar = command.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == command.size()) return false;
    const std::string_view plugin = command.substr(0, bar);
    const std::string_view name = command.substr(bar + 1);
    return std::any_of(kUnserved.begin(), kUnserved.end(), [&](const UnservedGrant& grant) {
        return grant.plugin == plugin && (grant.command == "*" || grant.command == name);
    });
}

void serve_service(std::string_view window_label, std::string_view name, const json& args,
                   ShellServices& services, Responder& responder) {
    if (!is_permitted(window_label, name)) {
        responder.reject(std::string(name) + " not allowed on window \"" +
                         std::string(window_label) + "\"");
        return;
    }
    if (args.is_discarded() || !args.is_object()) {
        responder.reject("invalid args for " + std::string(name) + ": expected a JSON object");
        return;
    }
    const ServiceRow* row = find_served(name);
    if (row == nullptr) {
        responder.reject(std::string(name) + " is not available in this program");
        return;
    }
    ServiceCall call{name, args, services, responder};
    row->serve(call);
}

}  // namespace kuredora::shell
