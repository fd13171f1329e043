// The Linux host: a GTK 3 window holding the page's web view, the shell's services behind the
// bridge, and the one instance per data folder. The parts live beside it: the web view
// (web_view.hpp), the native dialogs (native_dialogs.hpp), the clipboard (gtk_clipboard.hpp) and
// the desktop's lock (desktop_lock.hpp).

#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app_config.hpp"
#include "app_identity.hpp"
#include "bridge.hpp"
#include "clipboard_managers.hpp"
#include "command_worker.hpp"
#include "data_paths.hpp"
#include "desktop_lock.hpp"
#include "desktop_open.hpp"
#include "gtk_clipboard.hpp"
#include "host.hpp"
#include "native_dialogs.hpp"
#include "process_guard.hpp"
#include "secret_input.hpp"
#include "web_view.hpp"
#include "window_icon.hpp"

namespace kuredora::shell {

namespace {

// A close with work under way waits for it. The notice shows only if the wait is long enough
// to be seen; a wait this long asks whether to close anyway, since a command that never ends
// (a disk that stopped answering) must not keep the window open forever.
constexpr guint kBusyNoticeDelayMs = 150;
constexpr guint kCloseWaitQuestionSeconds = 60;
constexpr guint kWrittenPollMs = 20;
// WebKit hands mouse events to the page's process one at a time, each once the one before has
// been handled: the release of a click on 保存する just before the close may still be on its way
// when the close comes. The page is asked after the input given before the close has arrived.
constexpr guint kInputArrivalMs = 100;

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
        dialogs_.close_file_choosers();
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
        dialogs_.show_message(parent(), request, std::move(answer));
    }

    void show_open_dialog(const FileDialogRequest& request,
                          std::function<void(std::optional<std::string>)> answer) override {
        dialogs_.show_file_chooser(parent(), false, request, std::move(answer));
    }

    void show_save_dialog(const FileDialogRequest& request,
                          std::function<void(std::optional<std::string>)> answer) override {
        dialogs_.show_file_chooser(parent(), true, request, std::move(answer));
    }

    // The page's own exit: like the window's close, it first lets what the page handed in be
    // written.
    void exit(int code) override {
        exit_code_ = code;
        exit_asked_ = true;
        close_when_written();
    }

    bool write_clipboard(const ClipboardWrite& request) override {
        return clipboard_.write(request);
    }

    void read_clipboard(std::function<void(std::string& text)> answer) override {
        clipboard_.read(std::move(answer));
    }

    void take_over_clipboard_clear() override { clipboard_.take_over_pending_clear(); }

    std::vector<std::string> clipboard_managers() override { return running_clipboard_managers(); }

    bool renew_page() override { return page_ != nullptr && page_->renew(); }

    void keep_draft(SecretBytes draft) override { kept_draft_ = std::move(draft); }

    SecretBytes take_draft() override { return std::exchange(kept_draft_, SecretBytes()); }

    bool open_web_address(std::string_view address) override {
        return open_in_browser(parent(), address);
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

    GtkWindow* parent() const { return window_ != nullptr ? GTK_WINDOW(window_) : nullptr; }

    // The first activation builds the window; every later one (a second start of the program)
    // brings it to the front.
    static void on_activate(GtkApplication*, gpointer self_pointer) {
        auto* self = static_cast<GtkHost*>(self_pointer);
        if (self->window_ != nullptr) {
            gtk_window_present(GTK_WINDOW(self->window_));
            return;
        }
        if (self->page_ == nullptr) self->build_window();
    }

    static void on_shutdown(GApplication*, gpointer self_pointer) {
        // Before GTK hands the clipboard to a clipboard manager at its own shut-down.
        static_cast<GtkHost*>(self_pointer)->clipboard_.clear_pending_now();
    }

    void build_window() {
        page_ = std::make_unique<PageView>(bridge_, automation_,
                                           PageViewEvents{
                                               .page_gone = [this] { page_gone(); },
                                               .gave_up = [this] { give_up_on_page(); },
                                               .close_requested = [this] { close_when_written(); },
                                           });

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
        // The overlay carries the notice shown while a close waits for a save.
        GtkWidget* overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(overlay), page_->widget());
        gtk_container_add(GTK_CONTAINER(window_), overlay);
        overlay_ = GTK_OVERLAY(overlay);
        g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkHost::on_delete_event), this);
        g_signal_connect(window_, "destroy", G_CALLBACK(&GtkHost::on_window_destroy), this);

        page_->load();
        desktop_lock_ =
            std::make_unique<DesktopLockWatch>([this] { page_->tell_desktop_locked(); });
        gtk_widget_show_all(window_);
        gtk_window_present(GTK_WINDOW(window_));
        gtk_widget_grab_focus(page_->widget());
    }

    // The window's own close control ends the program without asking, once what the user saved
    // is written; the application ends with its last window.
    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self_pointer) {
        static_cast<GtkHost*>(self_pointer)->close_when_written();
        return TRUE;  // the window is destroyed by finish_close
    }

    static void on_window_destroy(GtkWidget*, gpointer self_pointer) {
        auto* self = static_cast<GtkHost*>(self_pointer);
        self->dialogs_.close_file_choosers();
        self->page_->window_gone();
        self->desktop_lock_.reset();
        self->window_ = nullptr;
        self->overlay_ = nullptr;
        self->busy_notice_ = nullptr;
    }

    // A save can be in three places when the close is asked for: in the page (which builds the
    // entry list, a while for a large vault, and queues the command), in the command worker's
    // queue, or running in the core. The page is asked to finish its queue, which it does once
    // each command it sent has been answered; then the worker must have answered everything
    // else it was given. Meanwhile the page takes no input, so no new change starts.
    void close_when_written() {
        if (closing_) return;
        if (window_ == nullptr || page_ == nullptr || page_given_up_) {
            finish_close();
            return;
        }
        closing_ = true;
        gtk_widget_set_sensitive(page_->widget(), FALSE);
        busy_timer_ = g_timeout_add(kBusyNoticeDelayMs, &GtkHost::on_busy_notice_due, this);
        start_close_patience();
        g_timeout_add(
            kInputArrivalMs,
            +[](gpointer self_pointer) -> gboolean {
                static_cast<GtkHost*>(self_pointer)->ask_page_to_settle();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void ask_page_to_settle() {
        if (!closing_ || page_ == nullptr) return;
        page_->settle_before_close([this] {
            if (closing_) close_once_written();
        });
    }

    void close_once_written() {
        if (!closing_ || written_poll_ != 0) return;
        if (worker_.idle()) {
            finish_close();
            return;
        }
        written_poll_ = g_timeout_add(
            kWrittenPollMs,
            +[](gpointer self_pointer) -> gboolean {
                auto* self = static_cast<GtkHost*>(self_pointer);
                self->written_poll_ = 0;
                self->close_once_written();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void finish_close() {
        closing_ = false;
        for (guint* source : {&busy_timer_, &patience_timer_, &written_poll_}) {
            if (*source != 0) g_source_remove(*source);
            *source = 0;
        }
        if (close_question_ != nullptr) gtk_widget_destroy(close_question_);
        close_question_ = nullptr;
        if (window_ != nullptr) gtk_widget_destroy(window_);
        if (!exit_asked_) return;
        // Ends the loop from an idle callback, after the current call has unwound.
        g_idle_add(
            +[](gpointer app) -> gboolean {
                g_application_quit(G_APPLICATION(app));
                return G_SOURCE_REMOVE;
            },
            app_);
    }

    static gboolean on_busy_notice_due(gpointer self_pointer) {
        auto* self = static_cast<GtkHost*>(self_pointer);
        self->busy_timer_ = 0;
        if (self->overlay_ == nullptr || self->busy_notice_ != nullptr) return G_SOURCE_REMOVE;
        GtkWidget* label = gtk_label_new("保存が終わるまでお待ちください…");
        GtkWidget* frame = gtk_frame_new(nullptr);
        gtk_container_add(GTK_CONTAINER(frame), label);
        gtk_style_context_add_class(gtk_widget_get_style_context(frame), "app-notification");
        gtk_widget_set_halign(frame, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(frame, GTK_ALIGN_START);
        gtk_overlay_add_overlay(self->overlay_, frame);
        gtk_widget_show_all(frame);
        self->busy_notice_ = frame;
        return G_SOURCE_REMOVE;
    }

    void start_close_patience() {
        patience_timer_ = g_timeout_add_seconds(
            kCloseWaitQuestionSeconds,
            +[](gpointer self_pointer) -> gboolean {
                auto* self = static_cast<GtkHost*>(self_pointer);
                self->patience_timer_ = 0;
                self->ask_to_close_anyway();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void ask_to_close_anyway() {
        if (!closing_ || close_question_ != nullptr) return;
        GtkWidget* dialog = gtk_message_dialog_new(
            parent(),
            static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", "保存がまだ終わっていません");
        gtk_message_dialog_format_secondary_text(
            GTK_MESSAGE_DIALOG(dialog), "%s",
            "1分たっても保存が終わりません。このまま閉じると、最後の変更が保存されないことが"
            "あります。閉じずに待つこともできます。");
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "待つ", GTK_RESPONSE_CANCEL, "閉じる",
                               GTK_RESPONSE_ACCEPT, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        g_signal_connect(dialog, "response",
                         G_CALLBACK(+[](GtkDialog* box, int response, gpointer self_pointer) {
                             auto* self = static_cast<GtkHost*>(self_pointer);
                             gtk_widget_destroy(GTK_WIDGET(box));
                             self->close_question_ = nullptr;
                             if (response == GTK_RESPONSE_ACCEPT)
                                 self->finish_close();
                             else if (self->closing_)
                                 self->start_close_patience();
                         }),
                         this);
        close_question_ = dialog;
        gtk_widget_show(dialog);
    }

    // The page that asked these questions is gone, and so is its clipboard timer.
    void page_gone() {
        dialogs_.close_all();
        clipboard_.take_over_pending_clear();
    }

    void give_up_on_page() {
        page_given_up_ = true;  // no page left to ask before closing
        GtkWidget* dialog = new_error_box(
            parent(), "画面を表示できません",
            "画面の表示プロセスが短い間に繰り返し終了しました。保存済みのデータは失われていません。"
            "プログラムを終了しますので、もう一度起動してください。");
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, int, gpointer host) {
                             gtk_widget_destroy(GTK_WIDGET(self));
                             static_cast<GtkHost*>(host)->exit(1);
                         }),
                         this);
        gtk_widget_show(dialog);
    }

    GtkApplication* app_;
    bool automation_;
    std::shared_ptr<Doorbell> doorbell_;
    CommandWorker worker_;
    Bridge bridge_;
    ClipboardKeeper clipboard_;
    PageDialogs dialogs_;
    std::unique_ptr<PageView> page_;  // built with the window, kept until the program ends
    GtkWidget* window_ = nullptr;
    GtkOverlay* overlay_ = nullptr;  // the window's child, holding the page
    std::unique_ptr<DesktopLockWatch> desktop_lock_;
    int exit_code_ = 0;
    bool exit_asked_ = false;  // the page's exit: the program ends, not only the window
    // A close waiting for the work under way, and what goes with it.
    bool closing_ = false;
    bool page_given_up_ = false;
    guint busy_timer_ = 0;
    guint patience_timer_ = 0;
    guint written_poll_ = 0;
    GtkWidget* busy_notice_ = nullptr;
    GtkWidget* close_question_ = nullptr;
    SecretBytes kept_draft_;  // an editor's draft between a lock and the next unlock
};

// The folder whose instance this process is, and the name the desktop knows it by.
struct Instance {
    std::optional<std::filesystem::path> data_folder;
    std::string id;
};

Instance find_instance() {
    Instance instance;
    auto folder = data_folder();
    if (folder) {
        instance.data_folder = folder.value();
        instance.id = instance_id(folder.value(), default_data_folder().value_or(""));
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
    GtkWidget* dialog = new_error_box(
        nullptr, "クレドラを起動できません",
        "この保管庫を使っているクレドラがほかにないことを確かめられないため、起動を中止しました。" +
            advice);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return 1;
}

}  // namespace

int run_host(int argc, char** argv, const HostOptions& options) {
    let_only_the_view_hand_keys_to_ibus();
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
