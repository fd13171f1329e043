#pragma once

// How the shell's services read the arguments the page sends: the common refusal text, and the
// native dialogs' arguments, which say the most.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services.hpp"

namespace kuredora::shell {

// "invalid args `KEY` for NAME: DETAIL", the refusal of an argument the page got wrong.
std::string invalid_arg(std::string_view name, std::string_view key, std::string_view detail);

// The argument under `key`, or nothing when it is missing or null.
const nlohmann::json* present(const nlohmann::json& args, const char* key);

// The text under `key`, or "" when there is none.
std::string optional_text(const nlohmann::json& args, const char* key);

// Whether `address` is one the desktop may open for the page: http or https with a host, and
// nothing a browser or a command line could read another way (white space, control characters,
// the bidirectional controls that make an address show as another).
// Anything else (javascript:, file:, data:, a bare word) is never opened.
bool is_web_address(std::string_view address);

// A message box's "kind": "info" (also when missing), "warning" or "error".
std::optional<DialogKind> dialog_kind(const nlohmann::json& args);

// "buttons" is a preset name ("YesNo", "YesNoCancel", "OkCancel", "Ok", also as {"preset": …}) or
// custom labels, {"ok": …}, {"ok": …, "cancel": …} or {"yes": …, "no": …, "cancel": …}, each of
// which answers with its own label. Missing: one OK button.
std::optional<std::vector<DialogButton>> dialog_buttons(const nlohmann::json& args);

// Why a file chooser's arguments cannot be used, or nothing. The page sends {title, filters:
// [{name, extensions}], defaultPath}; for opening, `multiple` may be present but only as false
// (the answer is one path), and `directory` true asks for a folder instead of a file, when the
// filters, which name file types, are left out.
std::optional<std::string> file_dialog_refusal(std::string_view name, const nlohmann::json& args,
                                               bool saving, FileDialogRequest& request);

}  // namespace kuredora::shell
