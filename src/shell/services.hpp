#pragma once

// The shell's own services that the page may reach through "plugin:" names. Each host (GTK on
// Linux, later WebView2 on Windows) implements them with the platform's native parts.

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

class ShellServices {
public:
    virtual ~ShellServices() = default;
    // Shows a modal message box owned by the window; `answer` gets the chosen button's name once
    // the box is closed, while the event loop keeps running meanwhile.
    virtual void show_message_dialog(const MessageDialogRequest& request,
                                     std::function<void(std::string)> answer) = 0;
    // Ends the event loop; the process then exits with `code`.
    virtual void exit(int code) = 0;
    // Ends the event loop and starts the program afresh.
    virtual void restart() = 0;
};

}  // namespace kuredora::shell
