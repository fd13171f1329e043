#include "bridge.hpp"

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app_config.hpp"
#include "command_dispatch.hpp"
#include "secure_memory.hpp"
#include "utf8.hpp"

namespace kuredora::shell {

using nlohmann::json;

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

std::optional<DialogKind> dialog_kind(const json& args) {
    const auto kind = args.find("kind");
    if (kind == args.end() || kind->is_null()) return DialogKind::info;
    if (!kind->is_string()) return std::nullopt;
    const auto& text = kind->get_ref<const std::string&>();
    if (text == "info") return DialogKind::info;
    if (text == "warning") return DialogKind::warning;
    if (text == "error") return DialogKind::error;
    return std::nullopt;
}

// Preset buttons answer with their English names and are labelled in the user's language, as
// the system's own message boxes are.
const DialogButton kYes{"Yes", "はい"};
const DialogButton kNo{"No", "いいえ"};
const DialogButton kOk{"Ok", "OK"};
const DialogButton kCancel{"Cancel", "キャンセル"};

// "buttons" is a preset name ("YesNo", "YesNoCancel", "OkCancel", "Ok", also as {"preset": …}) or
// custom labels, {"ok": …}, {"ok": …, "cancel": …} or {"yes": …, "no": …, "cancel": …}, each of
// which answers with its own label.
std::optional<std::vector<DialogButton>> dialog_buttons(const json& args) {
    using Buttons = std::vector<DialogButton>;
    const auto buttons = args.find("buttons");
    if (buttons == args.end() || buttons->is_null()) return Buttons{kOk};
    const json* preset = &*buttons;
    if (buttons->is_object() && buttons->contains("preset")) preset = &(*buttons)["preset"];
    if (preset->is_string()) {
        const auto& name = preset->get_ref<const std::string&>();
        if (name == "YesNo") return Buttons{kYes, kNo};
        if (name == "YesNoCancel") return Buttons{kYes, kNo, kCancel};
        if (name == "OkCancel") return Buttons{kOk, kCancel};
        if (name == "Ok") return Buttons{kOk};
        return std::nullopt;
    }
    if (!buttons->is_object()) return std::nullopt;
    Buttons custom;
    for (const char* key : {"yes", "ok", "no", "cancel"}) {
        const auto label = buttons->find(key);
        if (label == buttons->end()) continue;
        if (!label->is_string()) return std::nullopt;
        custom.push_back({label->get<std::string>(), label->get<std::string>()});
    }
    if (custom.empty()) return std::nullopt;
    return custom;
}

// A JSON string literal built in storage reserved up front, so that no grown-out copy of a
// secret text is left behind in freed memory; the caller wipes the result.
std::string json_string_literal(std::string_view text) {
    std::string literal;
    literal.reserve(text.size() * 6 + 2);  // the longest escape, \u00XX, takes six
    literal.push_back('"');
    for (const char c : text) {
        switch (c) {
            case '"': literal.append("\\\""); break;
            case '\\': literal.append("\\\\"); break;
            case '\n': literal.append("\\n"); break;
            case '\r': literal.append("\\r"); break;
            case '\t': literal.append("\\t"); break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                    literal.append(escape);
                } else {
                    literal.push_back(c);
                }
        }
    }
    literal.push_back('"');
    return literal;
}

// "csv", or "*" for any file. The host builds its name patterns from these, so no wildcard or
// path character may slip in with them.
bool is_plain_extension(const json& extension) {
    if (!extension.is_string()) return false;
    const auto& text = extension.get_ref<const std::string&>();
    return text == "*" || (!text.empty() && text.find_first_of("*?[]/\\") == std::string::npos);
}

// Why a file chooser's arguments cannot be used, or nothing. The page sends {title, filters:
// [{name, extensions}], defaultPath}; for opening, `multiple` and `directory` may be present but
// only as false: the answer is one file's path.
std::optional<std::string> file_dialog_refusal(const std::string& command, const json& args,
                                               bool saving, FileDialogRequest& request) {
    const auto refuse = [&](const char* key, const char* expected) {
        return "invalid args `" + std::string(key) + "` for " + command + ": " + expected;
    };
    const auto present = [&](const char* key) -> const json* {
        const auto value = args.find(key);
        return value == args.end() || value->is_null() ? nullptr : &*value;
    };
    if (const json* title = present("title")) {
        if (!title->is_string()) return refuse("title", "expected a string");
        request.title = title->get<std::string>();
    }
    if (const json* filters = present("filters")) {
        if (!filters->is_array()) return refuse("filters", "expected a list of {name, extensions}");
        for (const json& filter : *filters) {
            const auto name = filter.is_object() ? filter.find("name") : filter.end();
            const auto extensions = filter.is_object() ? filter.find("extensions") : filter.end();
            if (!filter.is_object() || name == filter.end() || !name->is_string() ||
                extensions == filter.end() || !extensions->is_array())
                return refuse("filters", "expected a list of {name, extensions}");
            FileFilter wanted{name->get<std::string>(), {}};
            for (const json& extension : *extensions) {
                if (!is_plain_extension(extension))
                    return refuse("filters", "expected extensions such as \"csv\" or \"*\"");
                wanted.extensions.push_back(extension.get<std::string>());
            }
            request.filters.push_back(std::move(wanted));
        }
    }
    if (const json* default_path = present("defaultPath")) {
        if (!default_path->is_string()) return refuse("defaultPath", "expected a string");
        const std::filesystem::path path(default_path->get<std::string>());
        // Saving proposes a name, in a given folder if the path is absolute; opening starts in
        // the folder given.
        if (saving) {
            request.file_name = path.filename().string();
            if (path.is_absolute()) request.folder = path.parent_path().string();
        } else if (path.is_absolute()) {
            request.folder = path.string();
        }
    }
    if (!saving) {
        for (const char* key : {"multiple", "directory"}) {
            const json* flag = present(key);
            if (flag == nullptr) continue;
            if (!flag->is_boolean()) return refuse(key, "expected a boolean");
            if (flag->get<bool>())
                return refuse(key, std::string_view(key) == "multiple"
                                       ? "only one file can be chosen"
                                       : "only files can be chosen");
        }
    }
    return std::nullopt;
}

std::string optional_text(const json& args, const char* key) {
    const auto value = args.find(key);
    return value != args.end() && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

void Bridge::handle_call(std::string_view name, std::string_view args_json, Responder responder) {
    // Matched byte for byte further on, a name cut or changed on its way in could name another
    // command; arguments that are not text are refused rather than decoded with guesses.
    if (!utf8::is_valid(name)) {
        responder.reject("malformed call: the command name is not valid UTF-8");
        return;
    }
    if (!utf8::is_valid(args_json)) {
        responder.reject("malformed call: the arguments are not valid UTF-8");
        return;
    }
    if (name.starts_with(kPluginPrefix)) {
        handle_service(name, args_json, std::move(responder));
        return;
    }
    json args = json::parse(args_json.begin(), args_json.end(), nullptr, false);
    if (args.is_discarded()) {
        responder.reject("invalid args for command `" + std::string(name) + "`: not JSON");
        return;
    }
    auto answer = [responder = std::move(responder)](const CommandReply& reply) {
        if (reply.ok) {
            responder.resolve(reply.text());
        } else {
            responder.reject(std::string(reply.text()));
        }
    };
    if (worker_ == nullptr) {
        answer(dispatch_command(name, args));
        return;
    }
    // The decoded arguments travel to the worker, where the dispatcher wipes the secrets it takes
    // out of them; the caller wipes its own text as before.
    worker_->submit([command = std::string(name),
                     args = std::move(args)]() mutable { return dispatch_command(command, args); },
                    std::move(answer));
}

void Bridge::handle_service(std::string_view name, std::string_view args_json,
                            Responder responder) {
    json args = json::parse(args_json.begin(), args_json.end(), nullptr, false);
    route_service(name, args, responder);
    // A clipboard text may be a password.
    if (args.is_object())
        for (auto& [key, value] : args.items())
            if (value.is_string()) wipe(value.get_ref<std::string&>());
}

void Bridge::route_service(std::string_view name, json& args, Responder& responder) {
    const std::string command(name);
    if (!is_permitted(window_label_, command)) {
        responder.reject(command + " not allowed on window \"" + window_label_ + "\"");
        return;
    }
    if (args.is_discarded() || !args.is_object()) {
        responder.reject("invalid args for " + command + ": expected a JSON object");
        return;
    }

    if (command == "plugin:dialog|message") {
        const auto kind = dialog_kind(args);
        if (!kind) {
            responder.reject("invalid args `kind` for " + command +
                             ": expected \"info\", \"warning\" or \"error\"");
            return;
        }
        auto buttons = dialog_buttons(args);
        if (!buttons) {
            responder.reject("invalid args `buttons` for " + command + ": unknown buttons");
            return;
        }
        MessageDialogRequest request{optional_text(args, "title"), optional_text(args, "message"),
                                     *kind, std::move(*buttons)};
        auto resolve = std::move(responder.resolve);
        services_.show_message_dialog(
            request, [resolve](const std::string& button) { resolve(json(button).dump()); });
        return;
    }
    if (command == "plugin:dialog|open" || command == "plugin:dialog|save") {
        const bool saving = command == "plugin:dialog|save";
        FileDialogRequest request;
        if (auto refusal = file_dialog_refusal(command, args, saving, request)) {
            responder.reject(*refusal);
            return;
        }
        auto answer = [responder = std::move(responder)](std::optional<std::string> path) {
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
            services_.show_save_dialog(request, std::move(answer));
        else
            services_.show_open_dialog(request, std::move(answer));
        return;
    }
    if (command == "plugin:process|exit") {
        const auto code = args.find("code");
        if (code != args.end() && !code->is_null() && !code->is_number_integer()) {
            responder.reject("invalid args `code` for " + command + ": expected an integer");
            return;
        }
        // The call never answers: the process ends.
        services_.exit(code == args.end() || code->is_null() ? 0 : code->get<int>());
        return;
    }
    if (command == "plugin:process|restart") {
        services_.restart();
        return;
    }
    if (command == "plugin:clipboard|write_text") {
        write_clipboard(command, args, responder);
        return;
    }
    if (command == "plugin:clipboard|hand_over") {
        services_.take_over_clipboard_clear();
        responder.resolve("null");
        return;
    }
    if (command == "plugin:window|renew") {
        // Answered first: when the page is renewed, its process ends right after this call.
        responder.resolve(services_.renew_page() ? "true" : "false");
        return;
    }
    if (command == "plugin:clipboard|read_text") {
        auto resolve = std::move(responder.resolve);
        services_.read_clipboard([resolve](std::string& text) {
            std::string literal = json_string_literal(text);
            wipe(text);
            resolve(literal);
            wipe(literal);
        });
        return;
    }
    responder.reject(command + " is not available in this program");
}

void Bridge::write_clipboard(const std::string& command, json& args, Responder& responder) {
    const auto text = args.find("text");
    if (text == args.end() || !text->is_string()) {
        responder.reject("invalid args `text` for " + command + ": expected a string");
        return;
    }
    ClipboardWrite request{.text = text->get_ref<const std::string&>(),
                           .secret = false,
                           .clear_after_ms = std::nullopt};
    if (const auto secret = args.find("secret"); secret != args.end() && !secret->is_null()) {
        if (!secret->is_boolean()) {
            responder.reject("invalid args `secret` for " + command + ": expected a boolean");
            return;
        }
        request.secret = secret->get<bool>();
    }
    if (const auto clear = args.find("clearAfterMs"); clear != args.end() && !clear->is_null()) {
        if (!clear->is_number_integer() || clear->get<std::int64_t>() < 0) {
            responder.reject("invalid args `clearAfterMs` for " + command +
                             ": expected a non-negative integer");
            return;
        }
        request.clear_after_ms = clear->get<std::int64_t>();
    }
    const bool written = services_.write_clipboard(request);
    if (written)
        responder.resolve("null");
    else
        responder.reject(command + ": the system clipboard did not take the text");
}

}  // namespace kuredora::shell
