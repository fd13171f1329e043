#pragma once

// The native dialogs of the Linux host: the page's message boxes and file choosers, and the
// program's own error boxes. All of them leave the main loop running: answers come through it.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services.hpp"

namespace kuredora::shell {

// The dialogs the page has open, each modal to the window that was given when it opened.
class PageDialogs {
public:
    PageDialogs() = default;
    PageDialogs(const PageDialogs&) = delete;
    PageDialogs& operator=(const PageDialogs&) = delete;

    // `parent` may be nothing (no window yet or any more): the dialog then belongs to no window.
    void show_message(GtkWindow* parent, const MessageDialogRequest& request,
                      std::function<void(std::string)> answer);
    void show_file_chooser(GtkWindow* parent, bool saving, const FileDialogRequest& request,
                           std::function<void(std::optional<std::string>)> answer);

    // The page that asked is gone (its process died): its message boxes close as if the user had
    // closed them, and its choosers close unanswered.
    void close_all();
    // The page that asked is gone (its process died, or the window closed): its choosers close
    // and nobody is told what would have been picked.
    void close_file_choosers();

private:
    // One file chooser on screen, waiting for the user; its answer goes to the page that asked.
    struct FileChooser {
        GtkFileChooserNative* dialog;
        std::function<void(std::optional<std::string>)> answer;
    };

    static void on_file_chooser_response(GtkNativeDialog* dialog, int response, gpointer self);

    std::vector<GtkWidget*> message_boxes_;
    std::vector<FileChooser> file_choosers_;
};

// An error box of the program's own, titled with its name: `headline`, and `detail` beneath it.
// Modal to `parent`, or to nothing when there is no window. The caller shows it.
GtkWidget* new_error_box(GtkWindow* parent, const char* headline, const std::string& detail);

}  // namespace kuredora::shell
