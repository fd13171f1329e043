#pragma once

// The shell's own services that the page may reach through "plugin:" names. Each host (GTK on
// Linux, later WebView2 on Windows) implements them with the platform's native parts.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "secure_memory.hpp"

namespace kuredora::shell {

enum class DialogKind { info, warning, error };

struct DialogButton {
    std::string answer;  // what the page receives: "Yes", "No", "Ok", "Cancel" or a custom label
    std::string label;   // what the button shows
};

struct MessageDialogRequest {
    std::string title;
    std::string message;
    DialogKind kind = DialogKind::info;
    // The affirmative button first; closing the box without a button answers the last one.
    std::vector<DialogButton> buttons;
};

// A text for the system clipboard, as the page hands it over.
struct ClipboardWrite {
    std::string_view text;
    // A password: clipboard managers are asked to keep it out of their history. On X11 and
    // Wayland that is the extra format "x-kde-passwordManagerHint" with the value "secret",
    // which KDE's Klipper, CopyQ and others honour. A Windows host would add, beside
    // CF_UNICODETEXT, the registered formats "ExcludeClipboardContentFromMonitorProcessing" (any
    // content), "CanIncludeInClipboardHistory" (a DWORD 0) and "CanUploadToCloudClipboard" (a
    // DWORD 0).
    bool secret = false;
    // Set when the page has started its delayed clearing of this text: the milliseconds until it
    // runs. Until then the host clears the text itself if the program ends first, and runs the
    // clearing on time if the page goes away first. Empty: nobody will clear it, so the host
    // leaves the clipboard alone.
    std::optional<std::int64_t> clear_after_ms;
};

// A file chooser. The page names the kinds of file it expects; the user may still pick any file
// through "すべてのファイル", which the host always adds after them.
struct FileFilter {
    std::string name;                     // "CSV ファイル"
    std::vector<std::string> extensions;  // without the dot, {"csv"}; "*" or none: any file
};

struct FileDialogRequest {
    std::string title;
    std::vector<FileFilter> filters;
    // Where the chooser starts (empty: the host's choice) and, for saving, the proposed name.
    std::string folder;
    std::string file_name;
    // Opening only: a folder is chosen instead of a file (no filters then).
    bool directory = false;
};

class ShellServices {
public:
    virtual ~ShellServices() = default;
    // Shows a modal message box owned by the window; `answer` gets the chosen button's name once
    // the box is closed, while the event loop keeps running meanwhile.
    virtual void show_message_dialog(const MessageDialogRequest& request,
                                     std::function<void(std::string)> answer) = 0;
    // The native file choosers, modal to the window; `answer` gets the chosen file's absolute
    // path, or nothing when the user cancels, while the event loop keeps running meanwhile. Saving
    // asks before it lets the user pick an existing file. A Windows host would show
    // IFileOpenDialog and IFileSaveDialog (FOS_FORCEFILESYSTEM, FOS_OVERWRITEPROMPT, the filters
    // through SetFileTypes, the proposed name through SetFileName) owned by the window.
    virtual void show_open_dialog(const FileDialogRequest& request,
                                  std::function<void(std::optional<std::string> path)> answer) = 0;
    virtual void show_save_dialog(const FileDialogRequest& request,
                                  std::function<void(std::optional<std::string> path)> answer) = 0;
    // Ends the event loop; the process then exits with `code`.
    virtual void exit(int code) = 0;
    // Puts the text on the system clipboard as plain text; false if the system refused.
    virtual bool write_clipboard(const ClipboardWrite& request) = 0;
    // Reads the clipboard's plain text ("" when it holds none) and passes it to `answer`, now
    // or later; the text is wiped after the call.
    virtual void read_clipboard(std::function<void(std::string& text)> answer) = 0;
    // The known clipboard managers running for this user, by the names users know them by: they
    // may keep copies in a history of their own, some whatever the password mark says. A host
    // that cannot tell answers none.
    virtual std::vector<std::string> clipboard_managers() { return {}; }
    // The page has locked and lets go of the text its pending clearing compares with: the host
    // carries that clearing out on time itself, as when the page's process ends first.
    virtual void take_over_clipboard_clear() = 0;
    // The page has locked with nothing typed that could be lost: the host replaces the page's
    // web process by a fresh one showing the start page (the unlock screen), so that nothing of
    // the unlocked session stays in the old process's memory. False when the host keeps the
    // page as it is: under WebDriver automation, whose session ends with the page's process.
    virtual bool renew_page() = 0;
    // The draft of an entry editor open at a lock (the page's JSON text of it), kept for the
    // page that the next unlock shows: the page is renewed, and the draft must not wait in its
    // process. Held in memory only, replacing any draft kept before, and wiped when taken, when
    // replaced and when the program ends.
    virtual void keep_draft(SecretBytes draft) = 0;
    // The draft kept, handed over once (empty when there is none).
    virtual SecretBytes take_draft() = 0;
    // Opens a web address, already checked to be http or https (is_web_address), in the user's
    // default browser; false when the desktop has none or could not start it. A Windows host
    // would call ShellExecuteExW with the "open" verb on the same text.
    virtual bool open_web_address(std::string_view address) = 0;
};

}  // namespace kuredora::shell
