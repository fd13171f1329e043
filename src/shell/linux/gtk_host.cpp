// The Linux host: a GTK 3 window holding a WebKitGTK view that shows the embedded page.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app_config.hpp"
#include "app_identity.hpp"
#include "assets.hpp"
#include "bridge.hpp"
#include "command_worker.hpp"
#include "data_paths.hpp"
#include "desktop_lock.hpp"
#include "gtk_clipboard.hpp"
#include "host.hpp"
#include "process_guard.hpp"
#include "secure_memory.hpp"
#include "vault_store.hpp"
#include "web_process_guard.hpp"
#include "window_icon.hpp"

namespace kuredora::shell {

namespace {

constexpr const char* kScheme = "app";
constexpr const char* kOrigin = "app://kuredora";
constexpr const char* kHandlerName = "kuredora";

#ifdef KUREDORA_DEV_SERVER_URL
// Development builds may show the page from the development server instead.
constexpr const char* kStartUrl = KUREDORA_DEV_SERVER_URL;
#else
constexpr const char* kStartUrl = nullptr;
#endif

// Installed before any script of the page runs: the page's bridge module finds the host here.
// A call crosses as {cmd: NAME, args: the argument object's JSON text} (a function inside a
// message would leave the promise unsettled), the result comes back as JSON text, and a refusal
// as its plain message text. The arguments stay one string of their own rather than part of a
// larger JSON text, so that the host never has to decode them out of an envelope (which would
// leave an unwiped copy of the master password in the JSON reader's buffers).
constexpr const char* kBridgeScript = R"JS(
(() => {
  const channel = window.webkit.messageHandlers.kuredora;
  const host = Object.freeze({
    invoke(name, argsJson) {
      return channel
        .postMessage({ cmd: String(name), args: String(argsJson) })
        .then(
          (text) => JSON.parse(text),
          (error) => { throw error instanceof Error ? error.message : String(error); });
    },
  });
  Object.defineProperty(window, '__KUREDORA_HOST__', { value: host });
})();
)JS";

// What the page listens for to lock itself as its lock button does, when its settings let the
// desktop's lock reach it; the page decides, so the event goes out whatever the setting.
constexpr const char* kDesktopLockedScript =
    "window.dispatchEvent(new Event('kuredora:desktop-locked'))";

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

// GTK stopped drawing a message dialog's icon by itself; it is set explicitly.
void set_dialog_icon(GtkWidget* dialog, const char* icon_name) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* image = gtk_image_new_from_icon_name(icon_name, GTK_ICON_SIZE_DIALOG);
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
    gtk_widget_show(image);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void add_file_filter(GtkFileChooser* chooser, const FileFilter& wanted) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, wanted.name.c_str());
    for (const auto& extension : wanted.extensions)
        gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
    if (wanted.extensions.empty()) gtk_file_filter_add_pattern(filter, "*");
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
}

// A page that keeps dying is not shown again and again: this many ends of the web process within
// the window below give up with a message instead.
constexpr std::size_t kWebProcessDeathsToGiveUp = 3;
constexpr gint64 kWebProcessDeathWindow = gint64{60} * G_USEC_PER_SEC;

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was terminated";
    }
    return "ended";
}

bool is_own_page(const char* uri) {
    if (uri == nullptr) return false;
    const std::string_view page(uri);
    if (page.starts_with(std::string(kOrigin) + "/")) return true;
    return kStartUrl != nullptr && page.starts_with(kStartUrl);
}

// The number of UTF-16 code units that a JavaScript string of this UTF-8 text would have.
std::size_t utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++units;  // a lead byte: one unit...
        if (byte >= 0xF0) ++units;           // ...or two, for a character beyond the BMP
    }
    return units;
}

// Whether `converted` (jsc_value_to_string's result) is the whole of the page's string `value`.
// The conversion to UTF-8 stops without a word at a lone surrogate ("load_settings\ud800" comes
// out as "load_settings") and the C string it returns ends at the first NUL, so either would let
// a cut name pass for another. The string must be well-formed, and as long as what came out.
bool converted_whole(JSCValue* value, const char* converted) {
    JSCContext* context = jsc_value_get_context(value);
    // Evaluated in the message's own context on our side, which the page's scripts cannot reach.
    JSCValue* measure = jsc_context_evaluate(
        context,
        "(s) => typeof s === 'string' && String.prototype.isWellFormed.call(s) ? s.length : -1",
        -1);
    JSCValue* length = jsc_value_is_function(measure)
                           ? jsc_value_function_call(measure, JSC_TYPE_VALUE, value, G_TYPE_NONE)
                           : nullptr;
    const bool whole = length != nullptr && jsc_value_is_number(length) &&
                       jsc_context_get_exception(context) == nullptr &&
                       jsc_value_to_double(length) == static_cast<double>(utf16_length(converted));
    jsc_context_clear_exception(context);
    if (length != nullptr) g_object_unref(length);
    g_object_unref(measure);
    return whole;
}

// One reply to the page, answered at most once; released when the last holder lets go. A reply
// to a page that has since gone (its process died, the window closed) is dropped unanswered:
// commands now finish after the page that sent them may have been replaced.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context,
                 std::shared_ptr<const std::uint64_t> current_page)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))),
          current_page_(std::move(current_page)),
          page_(*current_page_) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void resolve(std::string_view json) {
        if (answered_ || !page_still_there()) return;
        answered_ = true;
        // Straight from the caller's buffer (which wipes itself) into the engine's string: a
        // result may hold entries, so no copy of our own is made on the way.
        GBytes* bytes = g_bytes_new_static(json.data(), json.size());
        JSCValue* value = jsc_value_new_string_from_bytes(context_, bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }
    void reject(std::string_view message) {
        if (answered_ || !page_still_there()) return;
        answered_ = true;
        webkit_script_message_reply_return_error_message(reply_, std::string(message).c_str());
    }

private:
    bool page_still_there() const { return *current_page_ == page_; }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::shared_ptr<const std::uint64_t> current_page_;
    std::uint64_t page_;
    bool answered_ = false;
};

class GtkHost final : public ShellServices {
public:
    GtkHost(GtkApplication* app, bool automation)
        : app_(app),
          automation_(automation),
          doorbell_(std::make_shared<Doorbell>(this)),
          worker_([bell = doorbell_] { ring(bell); }),
          bridge_(kMainWindow.label, *this, &worker_) {
        g_signal_connect(app_, "activate", G_CALLBACK(&GtkHost::on_activate), this);
        g_signal_connect(app_, "shutdown", G_CALLBACK(&GtkHost::on_shutdown), this);
    }

    ~GtkHost() override {
        close_file_choosers();
        // Commands already sent (a save, say) still run to their end; their answers have no page
        // left to go to. A wake-up still queued in the main loop finds nobody at home.
        doorbell_->host = nullptr;
        worker_.stop();
    }
    GtkHost(const GtkHost&) = delete;
    GtkHost& operator=(const GtkHost&) = delete;

    int exit_code() const { return exit_code_; }

    void show_message_dialog(const MessageDialogRequest& request,
                             std::function<void(std::string)> answer) override {
        GtkMessageType type = GTK_MESSAGE_INFO;
        const char* icon = "dialog-information";
        if (request.kind == DialogKind::warning)
            type = GTK_MESSAGE_WARNING, icon = "dialog-warning";
        if (request.kind == DialogKind::error) type = GTK_MESSAGE_ERROR, icon = "dialog-error";
        if (request.kind == DialogKind::info && request.buttons.size() > 1)
            icon = "dialog-question";

        GtkWidget* dialog = gtk_message_dialog_new(
            window_ != nullptr ? GTK_WINDOW(window_) : nullptr,
            static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
            GTK_BUTTONS_NONE, "%s", request.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
        set_dialog_icon(dialog, icon);
        for (std::size_t i = 0; i < request.buttons.size(); ++i)
            gtk_dialog_add_button(GTK_DIALOG(dialog), request.buttons[i].label.c_str(),
                                  static_cast<int>(i));
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);

        struct Pending {
            GtkHost* host;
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
                std::erase(state->host->page_dialogs_, GTK_WIDGET(self));
                gtk_widget_destroy(GTK_WIDGET(self));
                if (answer_now) answer_now(chosen);
            }),
            pending, +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
            static_cast<GConnectFlags>(0));
        page_dialogs_.push_back(dialog);
        gtk_widget_show(dialog);
    }

    void exit(int code) override {
        exit_code_ = code;
        quit_soon();
    }

    void show_open_dialog(const FileDialogRequest& request,
                          std::function<void(std::optional<std::string>)> answer) override {
        show_file_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, request, std::move(answer));
    }

    void show_save_dialog(const FileDialogRequest& request,
                          std::function<void(std::optional<std::string>)> answer) override {
        show_file_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, request, std::move(answer));
    }

    bool write_clipboard(const ClipboardWrite& request) override {
        return clipboard_.write(request);
    }

    void read_clipboard(std::function<void(std::string& text)> answer) override {
        clipboard_.read(std::move(answer));
    }

    void take_over_clipboard_clear() override { clipboard_.take_over_pending_clear(); }

    // A lock with nothing typed to lose: the page's process goes, with whatever copies of the
    // master password and the entries its heap still holds, and a fresh one shows the start page.
    // Not under automation: WebKitWebDriver ends its session with the page's process.
    bool renew_page() override {
        if (automation_ || view_ == nullptr) return false;
        renewing_ = true;
        // From the main loop, once the call that asked has been answered.
        g_idle_add(
            +[](gpointer self_pointer) -> gboolean {
                auto* self = static_cast<GtkHost*>(self_pointer);
                if (self->view_ != nullptr && self->renewing_)
                    webkit_web_view_terminate_web_process(self->view_);
                return G_SOURCE_REMOVE;
            },
            this);
        return true;
    }

private:
    // How the command worker's thread reaches the UI thread: an idle callback in the main loop,
    // which always runs there (g_main_context_invoke would run it on the worker once the loop has
    // ended). Shared with the queued callbacks, so that one that outlives the host does nothing.
    struct Doorbell {
        explicit Doorbell(GtkHost* owner) : host(owner) {}
        GtkHost* host;  // read and cleared on the UI thread only
    };

    static void ring(const std::shared_ptr<Doorbell>& bell) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                auto& doorbell = *static_cast<std::shared_ptr<Doorbell>*>(data);
                if (doorbell->host != nullptr) doorbell->host->worker_.deliver_finished();
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<Doorbell>(bell),
            +[](gpointer data) { delete static_cast<std::shared_ptr<Doorbell>*>(data); });
    }

    // A new page (after its process died, or with the window gone): replies to the old one drop.
    void forget_page() { ++*page_; }

    // One file chooser on screen, waiting for the user; its answer goes to the page that asked.
    struct FileChooser {
        GtkFileChooserNative* dialog;
        std::function<void(std::optional<std::string>)> answer;
    };

    // GtkFileChooserNative: the desktop's own chooser through the portal where the program runs
    // sandboxed or GTK_USE_PORTAL asks for it, GTK's chooser dialog otherwise (as under Xvfb).
    // Modal to the window and answered through its "response" signal, so the main loop runs on.
    void show_file_chooser(GtkFileChooserAction action, const FileDialogRequest& request,
                           std::function<void(std::optional<std::string>)> answer) {
        const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
        const std::string title = !request.title.empty() ? request.title
                                  : saving               ? "名前を付けて保存"
                                                         : "ファイルを開く";
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            title.c_str(), window_ != nullptr ? GTK_WINDOW(window_) : nullptr, action,
            saving ? "保存" : "開く", "キャンセル");
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        // The back end takes a path in the file system, not a remote location.
        gtk_file_chooser_set_local_only(chooser, TRUE);
        gtk_file_chooser_set_select_multiple(chooser, FALSE);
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
        }
        file_choosers_.push_back({dialog, std::move(answer)});
        g_signal_connect(dialog, "response", G_CALLBACK(&GtkHost::on_file_chooser_response), this);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    static void on_file_chooser_response(GtkNativeDialog* dialog, int response,
                                         gpointer self_pointer) {
        auto* self = static_cast<GtkHost*>(self_pointer);
        auto& open = self->file_choosers_;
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

    // The page that asked is gone (its process died, or the window closed): its choosers close
    // and nobody is told what would have been picked.
    void close_file_choosers() {
        for (FileChooser& open : std::exchange(file_choosers_, {})) {
            gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(open.dialog));
            g_object_unref(open.dialog);
        }
    }

    // The desktop locked or the machine is going to sleep: the page is told, and locks unless
    // its settings say otherwise. A page not of ours, or none yet, has nothing to lock.
    void tell_page_desktop_locked() {
        if (view_ == nullptr || !is_own_page(webkit_web_view_get_uri(view_))) return;
        webkit_web_view_evaluate_javascript(view_, kDesktopLockedScript, -1, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    // Every web process of the page loads the program's extension first thing, which makes it
    // non-dumpable (exec made it dumpable again). Without the extension the program still runs,
    // and says what is missing.
    static void use_web_process_guard(WebKitWebContext* context) {
        std::string problem;
        if (const auto folder = web_extension_folder(problem)) {
            webkit_web_context_set_web_extensions_directory(context, folder->c_str());
            return;
        }
        std::fprintf(stderr,
                     "kuredora: the page's web process stays open to debuggers and memory readers "
                     "of this user: %s\n",
                     problem.c_str());
    }

    // The first activation builds the window; every later one (a second start of the program)
    // brings it to the front.
    static void on_activate(GtkApplication*, gpointer self_pointer) {
        auto* self = static_cast<GtkHost*>(self_pointer);
        if (self->window_ != nullptr) {
            gtk_window_present(GTK_WINDOW(self->window_));
            return;
        }
        if (!self->built_) self->build_window();
    }

    static void on_shutdown(GApplication*, gpointer self_pointer) {
        // Before GTK hands the clipboard to a clipboard manager at its own shut-down.
        static_cast<GtkHost*>(self_pointer)->clipboard_.clear_pending_now();
    }

    void build_window() {
        built_ = true;
        context_ = webkit_web_context_new();
        use_web_process_guard(context_);
        webkit_web_context_register_uri_scheme(context_, kScheme, &GtkHost::on_asset_request, this,
                                               nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
        if (automation_) {
            webkit_web_context_set_automation_allowed(context_, TRUE);
            g_signal_connect(context_, "automation-started",
                             G_CALLBACK(&GtkHost::on_automation_started), this);
        }

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        const gchar* allow[] = {"app://kuredora/*",
                                kStartUrl != nullptr ? "http://127.0.0.1/*" : nullptr, nullptr};
        WebKitUserScript* script =
            webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                   kStartUrl != nullptr ? nullptr : allow, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content, kHandlerName, nullptr);
        g_signal_connect(content, "script-message-with-reply-received::kuredora",
                         G_CALLBACK(&GtkHost::on_script_message), this);

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
        // The page is a few panels of text: the CPU painter draws it in a fraction of the time
        // that accelerated compositing needs where GL is software (no GPU, virtual displays),
        // and it saves the GL contexts' memory everywhere.
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifndef NDEBUG
        webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                             "user-content-manager", content, "settings", settings,
                                             "is-controlled-by-automation", automation_, nullptr));
        g_object_unref(settings);
        g_object_unref(content);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkHost::on_decide_policy), this);
        g_signal_connect(view_, "create", G_CALLBACK(&GtkHost::on_create), this);
        g_signal_connect(view_, "close", G_CALLBACK(&GtkHost::on_view_close), this);
        g_signal_connect(view_, "web-process-terminated",
                         G_CALLBACK(&GtkHost::on_web_process_terminated), this);

        window_ = gtk_application_window_new(app_);
        const std::string title(kMainWindow.title);
        gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), kMainWindow.width, kMainWindow.height);
        gtk_window_set_resizable(GTK_WINDOW(window_), kMainWindow.resizable);
        gtk_window_set_decorated(GTK_WINDOW(window_), kMainWindow.decorated);
        gtk_window_set_deletable(GTK_WINDOW(window_), kMainWindow.closable);
        gtk_window_set_role(GTK_WINDOW(window_), std::string(kMainWindow.label).c_str());
        if (GdkPixbuf* icon = window_icon()) {
            gtk_window_set_icon(GTK_WINDOW(window_), icon);
            g_object_unref(icon);
        }
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        g_signal_connect(window_, "destroy", G_CALLBACK(&GtkHost::on_window_destroy), this);

        load_page();
        desktop_lock_ = std::make_unique<DesktopLockWatch>([this] { tell_page_desktop_locked(); });
        gtk_widget_show_all(window_);
        gtk_window_present(GTK_WINDOW(window_));
        gtk_widget_grab_focus(GTK_WIDGET(view_));
    }

    void load_page() {
#ifdef KUREDORA_DEV_SERVER_URL
        const std::string start = KUREDORA_DEV_SERVER_URL;
#else
        const std::string start = std::string(kOrigin) + std::string(kEntryPage);
#endif
        webkit_web_view_load_uri(view_, start.c_str());
    }

    void quit_soon() {
        // Ends the loop from an idle callback, after the current call has unwound.
        g_idle_add(
            +[](gpointer app) -> gboolean {
                g_application_quit(G_APPLICATION(app));
                return G_SOURCE_REMOVE;
            },
            app_);
    }

    // The web process ended under the page (crash, out of memory, killed). The window would go on
    // showing its last picture, answering nothing. Nothing is lost: every change was saved when it
    // was made. Loading the page again starts a new web process and a locked session.
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self_pointer) {
        auto* self = static_cast<GtkHost*>(self_pointer);
        if (self->renewing_ && reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
            // Our own renewal after a lock: no failure, nothing to count or report.
            self->renewing_ = false;
            self->page_gone();
            self->load_page_soon();
            return;
        }
        const gint64 now = g_get_monotonic_time();
        auto& deaths = self->web_process_deaths_;
        deaths.push_back(now);
        while (!deaths.empty() && now - deaths.front() > kWebProcessDeathWindow) deaths.pop_front();
        const bool give_up = deaths.size() >= kWebProcessDeathsToGiveUp;
        std::fprintf(stderr,
                     "kuredora: the page's web process %s (%zu time(s) within a minute); %s\n",
                     termination_reason(reason), deaths.size(),
                     give_up ? "not showing the page again" : "showing the page again");

        self->page_gone();
        if (give_up) {
            self->give_up_on_page();
            return;
        }
        self->load_page_soon();
    }

    // The page that asked these questions is gone, and so is its clipboard timer.
    void page_gone() {
        // Commands it sent may still be running: their answers have no page to go to.
        forget_page();
        for (GtkWidget* dialog : std::vector<GtkWidget*>(page_dialogs_))
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
        close_file_choosers();
        clipboard_.take_over_pending_clear();
    }

    void load_page_soon() {
        g_idle_add(
            +[](gpointer data) -> gboolean {
                auto* host = static_cast<GtkHost*>(data);
                if (host->view_ != nullptr && host->window_ != nullptr) host->load_page();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void give_up_on_page() {
        // The dead page's last picture may show a revealed password: take it off the screen.
        gtk_widget_hide(GTK_WIDGET(view_));
        GtkWidget* dialog = gtk_message_dialog_new(
            GTK_WINDOW(window_),
            static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", "画面を表示できません");
        gtk_message_dialog_format_secondary_text(
            GTK_MESSAGE_DIALOG(dialog), "%s",
            "画面の表示プロセスが短い間に繰り返し終了しました。保存済みのデータは失われていません。"
            "プログラムを終了しますので、もう一度起動してください。");
        gtk_window_set_title(GTK_WINDOW(dialog), std::string(kMainWindow.title).c_str());
        set_dialog_icon(dialog, "dialog-error");
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, int, gpointer host) {
                             gtk_widget_destroy(GTK_WIDGET(self));
                             static_cast<GtkHost*>(host)->exit(1);
                         }),
                         this);
        gtk_widget_show(dialog);
    }

    static void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        // The start page comes as the build pre-rendered it for the vault that is there now.
        const EmbeddedAsset* asset = path == nullptr      ? nullptr
                                     : path == kEntryPage ? find_start_page(is_vault_initialized())
                                                          : find_asset(path);
        std::optional<std::string> bytes;
        if (asset != nullptr) bytes = decompress(*asset);
        if (!bytes) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found",
                                        path != nullptr ? path : "");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        const gsize size = bytes->size();
        auto* owned = new std::string(std::move(*bytes));
        GBytes* data = g_bytes_new_with_free_func(
            owned->data(), size, +[](gpointer p) { delete static_cast<std::string*>(p); }, owned);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        webkit_uri_scheme_response_set_content_type(response,
                                                    std::string(asset->content_type).c_str());
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(data);
    }

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self_pointer) {
        auto* self = static_cast<GtkHost*>(self_pointer);
        // Only the program's own page may call: a page from anywhere else gets nothing.
        if (!is_own_page(webkit_web_view_get_uri(self->view_))) {
            webkit_script_message_reply_return_error_message(
                reply, "calls are accepted only from the program's own page");
            return TRUE;
        }
        JSCValue* cmd =
            jsc_value_is_object(value) ? jsc_value_object_get_property(value, "cmd") : nullptr;
        JSCValue* args =
            jsc_value_is_object(value) ? jsc_value_object_get_property(value, "args") : nullptr;
        if (cmd == nullptr || args == nullptr || !jsc_value_is_string(cmd) ||
            !jsc_value_is_string(args)) {
            webkit_script_message_reply_return_error_message(
                reply, "malformed call: expected {cmd: NAME, args: JSON text}");
        } else {
            char* name = jsc_value_to_string(cmd);
            char* text = jsc_value_to_string(args);
            if (!converted_whole(cmd, name)) {
                webkit_script_message_reply_return_error_message(
                    reply, "malformed call: the command name is not well-formed text");
            } else if (!converted_whole(args, text)) {
                webkit_script_message_reply_return_error_message(
                    reply, "malformed call: the arguments are not well-formed text");
            } else {
                auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value),
                                                              self->page_);
                self->bridge_.handle_call(
                    name, text,
                    Responder{
                        [pending](std::string_view json) { pending->resolve(json); },
                        [pending](std::string_view message) { pending->reject(message); },
                    });
            }
            wipe(text, std::strlen(text));  // the arguments may carry the master password
            g_free(text);
            g_free(name);
        }
        if (cmd != nullptr) g_object_unref(cmd);
        if (args != nullptr) g_object_unref(args);
        return TRUE;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self_pointer) {
        auto* self = static_cast<GtkHost*>(self_pointer);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // The page stays the program's own; WebDriver starts its sessions on about:blank.
            const bool allowed = is_own_page(uri) || (self->automation_ && uri != nullptr &&
                                                      std::strcmp(uri, "about:blank") == 0);
            if (!allowed) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;  // the default: use
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
        return nullptr;
    }

    static void on_view_close(WebKitWebView*, gpointer self_pointer) {
        auto* self = static_cast<GtkHost*>(self_pointer);
        if (self->window_ != nullptr) gtk_widget_destroy(self->window_);
    }

    // The window's own close control ends the program without asking; the application ends
    // with its last window.
    static void on_window_destroy(GtkWidget*, gpointer self_pointer) {
        auto* self = static_cast<GtkHost*>(self_pointer);
        self->close_file_choosers();
        self->forget_page();
        self->desktop_lock_.reset();
        self->window_ = nullptr;
        self->view_ = nullptr;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer self_pointer) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, app::kProductName);
        webkit_application_info_set_version(info, 0, 1, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                             return static_cast<GtkHost*>(data)->view_;
                         }),
                         self_pointer);
    }

    GtkApplication* app_;
    bool automation_;
    std::shared_ptr<Doorbell> doorbell_;
    CommandWorker worker_;
    Bridge bridge_;
    std::shared_ptr<std::uint64_t> page_ = std::make_shared<std::uint64_t>(0);
    ClipboardKeeper clipboard_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    bool built_ = false;
    std::vector<GtkWidget*> page_dialogs_;
    std::vector<FileChooser> file_choosers_;
    std::unique_ptr<DesktopLockWatch> desktop_lock_;
    std::deque<gint64> web_process_deaths_;
    bool renewing_ = false;  // a renewal asked for and its web process not yet ended
    int exit_code_ = 0;
};

// The folder whose instance this process is, and the name the desktop knows it by.
struct Instance {
    std::optional<std::filesystem::path> data_folder;
    std::string id;
};

Instance find_instance() {
    Instance instance;
    auto folder = data_folder();
    const std::filesystem::path default_folder =
        std::filesystem::path(g_get_home_dir()) / ".local" / "share" / app::kIdentifier;
    if (folder) {
        instance.data_folder = folder.value();
        instance.id = instance_id(folder.value(), default_folder);
    } else {
        std::fprintf(stderr, "kuredora: %s\n", folder.error().c_str());
        instance.id = app::kIdentifier;
    }
    return instance;
}

// A second start for the same data folder: bring the running window to the front through the
// session bus, or, where there is none, say so. Either way this start has done its job.
int hand_over_to_running_instance(const std::string& id, char* program) {
    GApplication* app = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    // Emitted here only if this process became the bus's primary instance after all: no session
    // bus (every instance is primary then), or a different bus from the running one's.
    bool reached = true;
    g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer flag) {
                         *static_cast<bool*>(flag) = false;
                     }),
                     &reached);
    char* args[] = {program, nullptr};
    g_application_run(app, 1, args);
    g_object_unref(app);
    if (!reached)
        std::fprintf(stderr, "%s\n",
                     "クレドラはすでに起動しています。開いているウィンドウをお使いください。");
    return 0;
}

// The guard against a second window on the same vault could not be had. Two windows writing one
// vault could each save over the other's changes, so the program does not open at all: it says
// why in a native dialog (the page does not exist yet) and ends with status 1.
int refuse_unguarded_start(const std::string& failure, const std::string& advice) {
    std::fprintf(stderr, "kuredora: no instance lock, not starting: %s\n", failure.c_str());
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", "クレドラを起動できません");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog), "%s%s",
        "この保管庫を使っているクレドラがほかにないことを確かめられないため、起動を中止しました。",
        advice.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(kMainWindow.title).c_str());
    set_dialog_icon(dialog, "dialog-error");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return 1;
}

}  // namespace

int run_host(int argc, char** argv, const HostOptions& options) {
    if (!gtk_init_check(&argc, &argv)) throw std::runtime_error("no display to open the window on");

    // One instance per data folder. The lock decides even without a session bus; with one, the
    // bus carries the request to show the running window.
    // Without the lock the program does not run: a lock file that was merely odd (a link, a FIFO,
    // an empty folder) has been replaced by claim_instance already.
    const Instance instance = find_instance();
    if (!instance.data_folder)
        return refuse_unguarded_start("no data folder", "データフォルダーを作成できませんでした。");
    std::string failure;
    switch (claim_instance(*instance.data_folder, failure)) {
        case InstanceClaim::first: break;
        case InstanceClaim::taken: return hand_over_to_running_instance(instance.id, argv[0]);
        case InstanceClaim::unavailable:
            return refuse_unguarded_start(
                failure, "データフォルダー（" + instance.data_folder->string() +
                             "）の instance.lock を確かめてから、もう一度お試しください。");
    }

    GtkApplication* app = gtk_application_new(instance.id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GtkHost host(app, options.automation);
    // Our own options ("--automation") are not GApplication's: it sees the program's name only.
    char* args[] = {argv[0], nullptr};
    const int run_status = g_application_run(G_APPLICATION(app), 1, args);
    g_object_unref(app);
    return run_status != 0 ? run_status : host.exit_code();
}

}  // namespace kuredora::shell
