/*
 * Turns the JSON arguments of a page's call into the typed requests that the service handlers pass
 * on, and judges whether a web address may be opened. Nothing here shows a dialog or answers the
 * page: the result goes back to the handler, which rejects the call or carries on. An empty
 * optional means opposite things: from the message box readers it is a refusal, from the file
 * chooser's reader it is success. Missing and null arguments are mostly treated alike, through one
 * shared lookup.
 */
#include "service_arguments.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace kuredora::shell {

using nlohmann::json;

namespace {

// Preset buttons answer with their English names and are labelled in the user's language, as
// the system's own message boxes are.
const DialogButton kYes{"Yes", "はい"};
const DialogButton kNo{"No", "いいえ"};
const DialogButton kOk{"Ok", "OK"};
const DialogButton kCancel{"Cancel", "キャンセル"};

// "csv", or "*" for any file. The host builds its name patterns from these, so no wildcard or
// path character may slip in with them.
bool is_plain_extension(const json& extension) {
    // A lone "*" is accepted before the character check that would refuse it; "*.csv" and "a/b"
    // fail, while "tar.gz" passes because a dot is not in the set.
    if (!extension.is_string()) return false;
    const auto& text = extension.get_ref<const std::string&>();
    return text == "*" || (!text.empty() && text.find_first_of("*?[]/\\") == std::string::npos);
}

// The characters that reorder the text around them when shown (U+202A-U+202E embeddings and
// overrides, U+2066-U+2069 isolates, U+200E/U+200F marks, U+061C the Arabic letter mark), in
// UTF-8: an address holding one can be shown as "https://bank.example.jp/..." in a browser's
// bar or a prompt while it leads somewhere else.
bool holds_bidi_control(std::string_view text) {
    // Written as i + 1 < size() because size() - 1 would wrap round for an empty text.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const auto first = static_cast<unsigned char>(text[i]);
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if (first == 0xD8 && second == 0x9C) return true;  // U+061C
        if (first != 0xE2 || i + 2 >= text.size()) continue;
        const auto third = static_cast<unsigned char>(text[i + 2]);
        // U+200E is E2 80 8E and U+202E is E2 80 AE, so the third byte alone tells these marks
        // from harmless neighbours such as the dash U+2013 (E2 80 93).
        if (second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE)))
            return true;
        if (second == 0x81 && third >= 0xA6 && third <= 0xA9) return true;
    }
    return false;
}

}  // namespace

std::string invalid_arg(std::string_view name, std::string_view key, std::string_view detail) {
    std::string text = "invalid args `";
    text += key;
    text += "` for ";
    text += name;
    text += ": ";
    text += detail;
    return text;
}

// The pointer leads into `args` itself, so it is good only while that object lives unchanged.
const json* present(const json& args, const char* key) {
    const auto value = args.find(key);
    return value == args.end() || value->is_null() ? nullptr : &*value;
}

std::string optional_text(const json& args, const char* key) {
    const auto value = args.find(key);
    // A value of another type also gives "", so a message box with a numeric title is shown
    // untitled rather than refused.
    return value != args.end() && value->is_string() ? value->get<std::string>() : std::string();
}

bool is_web_address(std::string_view address) {
    // Far beyond any real address; a longer text is no address a user keeps.
    constexpr std::size_t kLongest = 8192;
    if (address.size() > kLongest) return false;
    std::string_view rest;
    for (const std::string_view scheme : {"http://", "https://"}) {
        // Keeps the comparison below from reading past the end of a short address.
        if (address.size() < scheme.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size(); ++i)
            same = same && std::tolower(static_cast<unsigned char>(address[i])) == scheme[i];
        if (same) rest = address.substr(scheme.size());
    }
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
        return false;
    if (holds_bidi_control(address)) return false;
    // Bytes from 0x80 up pass, so an address with Japanese characters in UTF-8 is accepted.
    return std::none_of(address.begin(), address.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
}

std::optional<DialogKind> dialog_kind(const json& args) {
    const json* kind = present(args, "kind");
    if (kind == nullptr) return DialogKind::info;
    if (!kind->is_string()) return std::nullopt;
    const auto& text = kind->get_ref<const std::string&>();
    if (text == "info") return DialogKind::info;
    if (text == "warning") return DialogKind::warning;
    if (text == "error") return DialogKind::error;
    return std::nullopt;
}

std::optional<std::vector<DialogButton>> dialog_buttons(const json& args) {
    using Buttons = std::vector<DialogButton>;
    const json* buttons = present(args, "buttons");
    if (buttons == nullptr) return Buttons{kOk};
    const json* preset = buttons;
    // Asked with contains first, since [] on a const object must not be given a missing key. If
    // the preset is not a string, the object is read for custom labels instead.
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
    // This list, not the page's key order, sets the button order: {"cancel": "Stop", "ok": "Go"}
    // gives Go, then Stop. The affirmative button must come first, and the last one answers for a
    // box closed without a button.
    for (const char* key : {"yes", "ok", "no", "cancel"}) {
        const auto label = buttons->find(key);
        if (label == buttons->end()) continue;
        // Null counts as a wrong label here, not as a missing one.
        if (!label->is_string()) return std::nullopt;
        custom.push_back({label->get<std::string>(), label->get<std::string>()});
    }
    // An empty object, or one with only unknown keys, would make a box without buttons.
    if (custom.empty()) return std::nullopt;
    return custom;
}

// Fills `request` while it checks, so after a refusal it may be half filled and must be dropped.
// Filters are appended and unset fields left alone, so the caller passes a fresh request.
std::optional<std::string> file_dialog_refusal(std::string_view name, const json& args, bool saving,
                                               FileDialogRequest& request) {
    const auto refuse = [&](const char* key, std::string_view expected) {
        return invalid_arg(name, key, expected);
    };
    if (const json* title = present(args, "title")) {
        if (!title->is_string()) return refuse("title", "expected a string");
        request.title = title->get<std::string>();
    }
    if (const json* filters = present(args, "filters")) {
        if (!filters->is_array()) return refuse("filters", "expected a list of {name, extensions}");
        for (const json& filter : *filters) {
            // For an entry that is no object both iterators are mere placeholders; the test below
            // checks is_object first and so never relies on them.
            const auto label = filter.is_object() ? filter.find("name") : filter.end();
            const auto extensions = filter.is_object() ? filter.find("extensions") : filter.end();
            if (!filter.is_object() || label == filter.end() || !label->is_string() ||
                extensions == filter.end() || !extensions->is_array())
                return refuse("filters", "expected a list of {name, extensions}");
            FileFilter wanted{label->get<std::string>(), {}};
            for (const json& extension : *extensions) {
                if (!is_plain_extension(extension))
                    return refuse("filters", "expected extensions such as \"csv\" or \"*\"");
                wanted.extensions.push_back(extension.get<std::string>());
            }
            request.filters.push_back(std::move(wanted));
        }
    }
    if (const json* default_path = present(args, "defaultPath")) {
        if (!default_path->is_string()) return refuse("defaultPath", "expected a string");
        const std::filesystem::path path(default_path->get<std::string>());
        // Saving proposes a name, in a given folder if the path is absolute; opening starts in
        // the folder given.
        if (saving) {
            // Saving "/home/u/list.csv" proposes "list.csv" in "/home/u"; "data/list.csv" proposes
            // only the name and leaves the folder to the host. When opening, a relative path is
            // ignored without a refusal.
            request.file_name = path.filename().string();
            if (path.is_absolute()) request.folder = path.parent_path().string();
        } else if (path.is_absolute()) {
            request.folder = path.string();
        }
    }
    if (!saving) {
        for (const char* key : {"multiple", "directory"}) {
            const json* flag = present(args, key);
            if (flag == nullptr) continue;
            if (!flag->is_boolean()) return refuse(key, "expected a boolean");
            if (!flag->get<bool>()) continue;
            if (std::string_view(key) == "multiple")
                return refuse(key, "only one file can be chosen");
            request.directory = true;
        }
        // Cleared only after they were checked, so malformed filters are refused even when a
        // folder is asked for.
        if (request.directory) request.filters.clear();
    }
    return std::nullopt;
}

}  // namespace kuredora::shell
