#include "native_dialogs.hpp"

#include <algorithm>
#include <utility>

#include "app_config.hpp"

namespace kuredora::shell {

namespace {

// GTK stopped drawing a message dialog's icon by itself; it is set explicitly.
void set_dialog_icon(GtkWidget* dialog, const char* icon_name) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* image = gtk_image_new_from_icon_name(icon_name, GTK_ICON_SIZE_DIALOG);
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
    gtk_widget_show(image);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// A name pattern that matches the extension in any letter case ("*.[cC][sS][vV]"): files
// exported on Windows often end in ".CSV", and GTK 3's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
    if (extension == "*") return "*";
    std::string pattern = "*.";
    for (const char c : extension) {
        const char lower = g_ascii_tolower(c);
        const char upper = g_ascii_toupper(c);
        if (lower == upper) {
            pattern.push_back(c);
        } else {
            pattern += {'[', lower, upper, ']'};
        }
    }
    return pattern;
}

void add_file_filter(GtkFileChooser* chooser, const FileFilter& wanted) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, wanted.name.c_str());
    for (const auto& extension : wanted.extensions)
        gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
    if (wanted.extensions.empty()) gtk_file_filter_add_pattern(filter, "*");
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
}

}  // namespace

void PageDialogs::show_message(GtkWindow* parent, const MessageDialogRequest& request,
                               std::function<void(std::string)> answer) {
    GtkMessageType type = GTK_MESSAGE_INFO;
    const char* icon = "dialog-information";
    if (request.kind == DialogKind::warning) type = GTK_MESSAGE_WARNING, icon = "dialog-warning";
    if (request.kind == DialogKind::error) type = GTK_MESSAGE_ERROR, icon = "dialog-error";
    if (request.kind == DialogKind::info && request.buttons.size() > 1) icon = "dialog-question";

    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type, GTK_BUTTONS_NONE, "%s", request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    set_dialog_icon(dialog, icon);
    for (std::size_t i = 0; i < request.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), request.buttons[i].label.c_str(),
                              static_cast<int>(i));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);

    struct Pending {
        PageDialogs* owner;
        std::vector<DialogButton> buttons;
        std::function<void(std::string)> answer;
    };
    auto* pending = new Pending{this, request.buttons, std::move(answer)};
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* self, int response, gpointer data) {
            auto* state = static_cast<Pending*>(data);
            // Closing the box without a button answers the last, most cautious one.
            const std::size_t index =
                response >= 0 && static_cast<std::size_t>(response) < state->buttons.size()
                    ? static_cast<std::size_t>(response)
                    : state->buttons.size() - 1;
            auto answer_now = std::move(state->answer);
            const std::string chosen = state->buttons[index].answer;
            std::erase(state->owner->message_boxes_, GTK_WIDGET(self));
            gtk_widget_destroy(GTK_WIDGET(self));
            if (answer_now) answer_now(chosen);
        }),
        pending, +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
        static_cast<GConnectFlags>(0));
    message_boxes_.push_back(dialog);
    gtk_widget_show(dialog);
}

// GtkFileChooserNative: the desktop's own chooser through the portal where the program runs
// sandboxed or GTK_USE_PORTAL asks for it, GTK's chooser dialog otherwise (as under Xvfb).
// Modal to the window and answered through its "response" signal, so the main loop runs on.
void PageDialogs::show_file_chooser(GtkWindow* parent, bool saving,
                                    const FileDialogRequest& request,
                                    std::function<void(std::optional<std::string>)> answer) {
    const std::string title = !request.title.empty() ? request.title
                              : saving               ? "名前を付けて保存"
                              : request.directory    ? "フォルダーを選択"
                                                     : "ファイルを開く";
    const GtkFileChooserAction action = saving              ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent, action,
                                                               saving              ? "保存"
                                                               : request.directory ? "選択"
                                                                                   : "開く",
                                                               "キャンセル");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // The back end takes a path in the file system, not a remote location.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    // A folder chooser filters nothing: the arguments leave its filters out.
    for (const auto& filter : request.filters) add_file_filter(chooser, filter);
    if (!request.filters.empty()) add_file_filter(chooser, {"すべてのファイル", {"*"}});
    if (saving) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!request.file_name.empty())
            gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
        // Without a folder GTK would propose the working directory, which for a program
        // started from a terminal is anywhere.
        const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
        std::string folder = request.folder;
        if (folder.empty())
            folder = documents != nullptr && g_file_test(documents, G_FILE_TEST_IS_DIR)
                         ? documents
                         : g_get_home_dir();
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    } else if (!request.folder.empty()) {
        gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
    } else if (request.directory) {
        // Without a folder GTK opens on 最近使用したもの, where no folder can be chosen: its
        // 選択 stays off, even for a path typed into the location.
        gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    }
    file_choosers_.push_back({dialog, std::move(answer)});
    g_signal_connect(dialog, "response", G_CALLBACK(&PageDialogs::on_file_chooser_response), this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void PageDialogs::on_file_chooser_response(GtkNativeDialog* dialog, int response, gpointer self) {
    auto& open = static_cast<PageDialogs*>(self)->file_choosers_;
    const auto found = std::find_if(open.begin(), open.end(), [&](const FileChooser& chooser) {
        return GTK_NATIVE_DIALOG(chooser.dialog) == dialog;
    });
    if (found == open.end()) return;  // closed with its page
    auto answer = std::move(found->answer);
    open.erase(found);
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = chosen;
            g_free(chosen);
        }
    }
    g_object_unref(dialog);
    if (answer) answer(std::move(path));
}

void PageDialogs::close_all() {
    for (GtkWidget* dialog : std::vector<GtkWidget*>(message_boxes_))
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    close_file_choosers();
}

void PageDialogs::close_file_choosers() {
    for (FileChooser& open : std::exchange(file_choosers_, {})) {
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(open.dialog));
        g_object_unref(open.dialog);
    }
}

GtkWidget* new_error_box(GtkWindow* parent, const char* headline, const std::string& detail) {
    const auto flags =
        parent != nullptr
            ? static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
            : GTK_DIALOG_MODAL;
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, flags, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", headline);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(kMainWindow.title).c_str());
    set_dialog_icon(dialog, "dialog-error");
    return dialog;
}

}  // namespace kuredora::shell
