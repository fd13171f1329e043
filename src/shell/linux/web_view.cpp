#include "web_view.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app_config.hpp"
#include "app_identity.hpp"
#include "assets.hpp"
#include "page_calls.hpp"
#include "secret_input.hpp"
#include "vault_store.hpp"
#include "web_process_guard.hpp"

namespace kuredora::shell {

namespace {

constexpr const char* kScheme = "app";
constexpr const char* kOrigin = "app://kuredora";

#ifdef KUREDORA_DEV_SERVER_URL
// Development builds may show the page from the development server instead.
constexpr const char* kStartUrl = KUREDORA_DEV_SERVER_URL;
#else
constexpr const char* kStartUrl = nullptr;
#endif

// What the page may load and run: the policy its documents also carry in a <meta> element
// (ui/dev/contentSecurityPolicy.ts), sent again with every response of the scheme, where it
// holds whatever the document says, with frame-ancestors, which a <meta> cannot give. Scripts
// come only from the program's own scheme, never inline or through eval; the bridge is a user
// script, which the page's policy does not govern.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self'; connect-src 'self'; object-src 'none'; "
    "frame-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// What the page listens for to lock itself as its lock button does, when its settings let the
// desktop's lock reach it; the page decides, so the event goes out whatever the setting.
constexpr const char* kDesktopLockedScript =
    "window.dispatchEvent(new Event('kuredora:desktop-locked'))";

// What the page listens for before its window closes: each listener hands in, through waitFor,
// a promise of the work it still has under way; the call answers once all of them have settled.
constexpr const char* kCloseRequestedScript =
    "const waits = [];"
    "window.dispatchEvent(new CustomEvent('kuredora:close-requested',"
    " {detail: {waitFor: (work) => { waits.push(work); }}}));"
    "return Promise.allSettled(waits).then(() => true);";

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

// Every web process of the page loads the program's extension first thing, which makes it
// non-dumpable (exec made it dumpable again). Without the extension the program still runs,
// and says what is missing.
void use_web_process_guard(WebKitWebContext* context) {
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

}  // namespace

PageView::PageView(Bridge& bridge, bool automation, PageViewEvents events)
    : bridge_(bridge), automation_(automation), events_(std::move(events)) {
    context_ = webkit_web_context_new();
    use_web_process_guard(context_);
    webkit_web_context_register_uri_scheme(context_, kScheme, &PageView::on_asset_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    if (automation_) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started",
                         G_CALLBACK(&PageView::on_automation_started), this);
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
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::kuredora",
                     G_CALLBACK(&PageView::on_script_message), this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    let_password_inputs_show_text(settings);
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
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&PageView::on_decide_policy), this);
    g_signal_connect(view_, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                    gpointer) -> GtkWidget* { return nullptr; }),
                     this);
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         static_cast<PageView*>(self)->events_.close_requested();
                     }),
                     this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(&PageView::on_web_process_terminated), this);
    keep_input_method_out_of_secrets(view_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&PageView::on_load_changed), this);
}

void PageView::load() {
#ifdef KUREDORA_DEV_SERVER_URL
    const std::string start = KUREDORA_DEV_SERVER_URL;
#else
    const std::string start = std::string(kOrigin) + std::string(kEntryPage);
#endif
    webkit_web_view_load_uri(view_, start.c_str());
}

void PageView::load_soon() {
    g_idle_add(
        +[](gpointer self) -> gboolean {
            auto* page = static_cast<PageView*>(self);
            if (page->view_ != nullptr) page->load();
            return G_SOURCE_REMOVE;
        },
        this);
}

// A lock with nothing typed to lose: the page's process goes, with whatever copies of the
// master password and the entries its heap still holds, and a fresh one shows the start page.
// Not under automation: WebKitWebDriver ends its session with the page's process.
bool PageView::renew() {
    if (automation_ || view_ == nullptr) return false;
    renewing_ = true;
    // From the main loop, once the call that asked has been answered.
    g_idle_add(
        +[](gpointer self) -> gboolean {
            auto* page = static_cast<PageView*>(self);
            if (page->view_ != nullptr && page->renewing_)
                webkit_web_view_terminate_web_process(page->view_);
            return G_SOURCE_REMOVE;
        },
        this);
    return true;
}

void PageView::tell_desktop_locked() {
    if (view_ == nullptr || !is_own_page(webkit_web_view_get_uri(view_))) return;
    webkit_web_view_evaluate_javascript(view_, kDesktopLockedScript, -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void PageView::settle_before_close(std::function<void()> settled) {
    if (view_ == nullptr || !is_own_page(webkit_web_view_get_uri(view_))) {
        settled();
        return;
    }
    webkit_web_view_call_async_javascript_function(
        view_, kCloseRequestedScript, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<std::function<void()>> answer(
                static_cast<std::function<void()>*>(data));
            GError* error = nullptr;
            if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(view), result, &error))
                g_object_unref(value);
            // A failure means the page's process ended or the page was replaced: the work it
            // held went with it.
            if (error != nullptr) g_error_free(error);
            (*answer)();
        },
        new std::function<void()>(std::move(settled)));
}

void PageView::window_gone() {
    forget_page();
    view_ = nullptr;
}

void PageView::on_asset_request(WebKitURISchemeRequest* request, gpointer) {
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
    webkit_uri_scheme_response_set_content_type(response, std::string(asset->content_type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

gboolean PageView::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer self) {
    auto* page = static_cast<PageView*>(self);
    // Only the program's own page may call: a page from anywhere else gets nothing.
    if (!is_own_page(webkit_web_view_get_uri(page->view_))) {
        webkit_script_message_reply_return_error_message(
            reply, "calls are accepted only from the program's own page");
        return TRUE;
    }
    receive_call(value, reply, page->bridge_, page->page_, page->parts_);
    return TRUE;
}

// Every document shown starts locked, whatever the one before it held (a reload keeps the web
// process but none of the page's session).
void PageView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<PageView*>(self)->bridge_.lock();
}

gboolean PageView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // The page stays the program's own; WebDriver starts its sessions on about:blank.
        const bool allowed =
            is_own_page(uri) || (static_cast<PageView*>(self)->automation_ && uri != nullptr &&
                                 std::strcmp(uri, "about:blank") == 0);
        if (!allowed) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;  // the default: use
}

// The web process ended under the page (crash, out of memory, killed). The window would go on
// showing its last picture, answering nothing. Nothing is lost: every change was saved when it
// was made. Loading the page again starts a new web process and a locked session.
void PageView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                         gpointer self) {
    auto* page = static_cast<PageView*>(self);
    if (page->renewing_ && reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        // Our own renewal after a lock: no failure, nothing to count or report.
        page->renewing_ = false;
        page->forget_page();
        page->events_.page_gone();
        page->load_soon();
        return;
    }
    const gint64 now = g_get_monotonic_time();
    auto& deaths = page->web_process_deaths_;
    deaths.push_back(now);
    while (!deaths.empty() && now - deaths.front() > kWebProcessDeathWindow) deaths.pop_front();
    const bool give_up = deaths.size() >= kWebProcessDeathsToGiveUp;
    std::fprintf(stderr, "kuredora: the page's web process %s (%zu time(s) within a minute); %s\n",
                 termination_reason(reason), deaths.size(),
                 give_up ? "not showing the page again" : "showing the page again");

    // Commands the page sent may still be running: their answers have no page to go to.
    page->forget_page();
    page->events_.page_gone();
    if (give_up) {
        // The dead page's last picture may show a revealed password: take it off the screen.
        gtk_widget_hide(GTK_WIDGET(page->view_));
        page->events_.gave_up();
        return;
    }
    page->load_soon();
}

void PageView::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app::kProductName);
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer page) -> WebKitWebView* {
                         return static_cast<PageView*>(page)->view_;
                     }),
                     self);
}

}  // namespace kuredora::shell
