// The Linux host: a GTK 3 window holding a WebKitGTK view that shows the embedded page.

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "app_config.hpp"
#include "app_identity.hpp"
#include "assets.hpp"
#include "bridge.hpp"
#include "host.hpp"
#include "secure_memory.hpp"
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
// Arguments cross as JSON text (a function inside a message would leave the promise unsettled),
// results come back as JSON text, and a refusal reaches the page as its plain message text.
constexpr const char* kBridgeScript = R"JS(
(() => {
  const channel = window.webkit.messageHandlers.kuredora;
  const host = Object.freeze({
    invoke(name, argsJson) {
      return channel
        .postMessage(JSON.stringify({ cmd: String(name), args: String(argsJson) }))
        .then(
          (text) => JSON.parse(text),
          (error) => { throw error instanceof Error ? error.message : String(error); });
    },
  });
  Object.defineProperty(window, '__KUREDORA_HOST__', { value: host });
})();
)JS";

bool is_own_page(const char* uri) {
    if (uri == nullptr) return false;
    const std::string_view page(uri);
    if (page.starts_with(std::string(kOrigin) + "/")) return true;
    return kStartUrl != nullptr && page.starts_with(kStartUrl);
}

// One reply to the page, answered at most once; released when the last holder lets go.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void resolve(std::string_view json) {
        if (answered_) return;
        answered_ = true;
        std::string text(json);
        JSCValue* value = jsc_value_new_string(context_, text.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
        wipe(text);  // a result may hold entries
    }
    void reject(std::string_view message) {
        if (answered_) return;
        answered_ = true;
        webkit_script_message_reply_return_error_message(reply_, std::string(message).c_str());
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    bool answered_ = false;
};

class GtkHost final : public ShellServices {
public:
    explicit GtkHost(bool automation) : automation_(automation), bridge_(kMainWindow.label, *this) {}

    int run() {
        context_ = webkit_web_context_new();
        webkit_web_context_register_uri_scheme(context_, kScheme, &GtkHost::on_asset_request, this,
                                               nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
        if (automation_) {
            webkit_web_context_set_automation_allowed(context_, TRUE);
            g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkHost::on_automation_started), this);
        }

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        const gchar* allow[] = {"app://kuredora/*", kStartUrl != nullptr ? "http://127.0.0.1/*" : nullptr, nullptr};
        WebKitUserScript* script = webkit_user_script_new(
            kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kStartUrl != nullptr ? nullptr : allow, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                              nullptr);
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

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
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

        const std::string start =
            kStartUrl != nullptr ? std::string(kStartUrl) : std::string(kOrigin) + std::string(kEntryPage);
        webkit_web_view_load_uri(view_, start.c_str());
        gtk_widget_show_all(window_);
        gtk_window_present(GTK_WINDOW(window_));
        gtk_widget_grab_focus(GTK_WIDGET(view_));

        gtk_main();
        return exit_code_;
    }

    bool restart_requested() const { return restart_; }

    void show_message_dialog(const MessageDialogRequest& request,
                             std::function<void(std::string)> answer) override {
        GtkMessageType type = GTK_MESSAGE_INFO;
        const char* icon = "dialog-information";
        if (request.kind == DialogKind::warning) type = GTK_MESSAGE_WARNING, icon = "dialog-warning";
        if (request.kind == DialogKind::error) type = GTK_MESSAGE_ERROR, icon = "dialog-error";
        if (request.kind == DialogKind::info && request.buttons.size() > 1) icon = "dialog-question";

        GtkWidget* dialog = gtk_message_dialog_new(
            window_ != nullptr ? GTK_WINDOW(window_) : nullptr,
            static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
            GTK_BUTTONS_NONE, "%s", request.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
        // GTK stopped drawing the message type's icon by itself; set it explicitly.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
        gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
        gtk_widget_show(image);
        G_GNUC_END_IGNORE_DEPRECATIONS
        for (std::size_t i = 0; i < request.buttons.size(); ++i)
            gtk_dialog_add_button(GTK_DIALOG(dialog), request.buttons[i].label.c_str(), static_cast<int>(i));
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);

        struct Pending {
            std::vector<DialogButton> buttons;
            std::function<void(std::string)> answer;
        };
        auto* pending = new Pending{request.buttons, std::move(answer)};
        g_signal_connect_data(
            dialog, "response",
            G_CALLBACK(+[](GtkDialog* self, int response, gpointer data) {
                auto* state = static_cast<Pending*>(data);
                // Closing the box without a button answers the last, most cautious one.
                const std::size_t index = response >= 0 && static_cast<std::size_t>(response) < state->buttons.size()
                                              ? static_cast<std::size_t>(response)
                                              : state->buttons.size() - 1;
                auto answer_now = std::move(state->answer);
                const std::string chosen = state->buttons[index].answer;
                gtk_widget_destroy(GTK_WIDGET(self));
                if (answer_now) answer_now(chosen);
            }),
            pending, +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
            static_cast<GConnectFlags>(0));
        gtk_widget_show(dialog);
    }

    void exit(int code) override {
        exit_code_ = code;
        quit_soon();
    }

    void restart() override {
        restart_ = true;
        quit_soon();
    }

private:
    void quit_soon() {
        // Ends the loop from an idle callback, after the current call has unwound.
        g_idle_add(+[](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }, nullptr);
    }

    static void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        const EmbeddedAsset* asset = path != nullptr ? find_asset(path) : nullptr;
        std::optional<std::string> bytes;
        if (asset != nullptr) bytes = decompress(*asset);
        if (!bytes) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path != nullptr ? path : "");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        const gsize size = bytes->size();
        auto* owned = new std::string(std::move(*bytes));
        GBytes* data = g_bytes_new_with_free_func(owned->data(), size,
                                                  +[](gpointer p) { delete static_cast<std::string*>(p); }, owned);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        webkit_uri_scheme_response_set_content_type(response, std::string(asset->content_type).c_str());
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
            webkit_script_message_reply_return_error_message(reply, "calls are accepted only from the program's own page");
            return TRUE;
        }
        if (!jsc_value_is_string(value)) {
            webkit_script_message_reply_return_error_message(reply, "malformed call");
            return TRUE;
        }
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
        char* text = jsc_value_to_string(value);
        self->bridge_.handle_message(text, Responder{
            [pending](std::string_view json) { pending->resolve(json); },
            [pending](std::string_view message) { pending->reject(message); },
        });
        wipe(text, std::strlen(text));  // the call may carry the master password
        g_free(text);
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
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // The page stays the program's own; WebDriver starts its sessions on about:blank.
            const bool allowed = is_own_page(uri) || (self->automation_ && uri != nullptr && std::strcmp(uri, "about:blank") == 0);
            if (!allowed) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;  // the default: use
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    static void on_view_close(WebKitWebView*, gpointer self_pointer) {
        auto* self = static_cast<GtkHost*>(self_pointer);
        if (self->window_ != nullptr) gtk_widget_destroy(self->window_);
    }

    static void on_window_destroy(GtkWidget*, gpointer self_pointer) {
        static_cast<GtkHost*>(self_pointer)->window_ = nullptr;
        gtk_main_quit();
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_pointer) {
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

    bool automation_;
    Bridge bridge_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    int exit_code_ = 0;
    bool restart_ = false;
};

}  // namespace

int run_host(int argc, char** argv, const HostOptions& options) {
    if (!gtk_init_check(&argc, &argv)) throw std::runtime_error("no display to open the window on");
    int status = 0;
    bool restart = false;
    {
        GtkHost host(options.automation);
        status = host.run();
        restart = host.restart_requested();
    }
    if (restart) {
        // The same program afresh, with the same arguments.
        ::execv("/proc/self/exe", argv);
        throw std::runtime_error("cannot restart");
    }
    return status;
}

}  // namespace kuredora::shell
