#pragma once

// The page's web view: a WebKit context that serves the embedded page at app://kuredora, the
// page's calls carried to the bridge, which pages may be shown at all, and what follows when the
// page's web process ends: a crash (the page is shown afresh, up to a point) or the renewal after
// a lock. The window around it belongs to the host.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "bridge.hpp"
#include "call_parts.hpp"

namespace kuredora::shell {

// What the view tells the host; each runs on the main loop.
struct PageViewEvents {
    // The page's process has ended (crashed or renewed): what the page had open is void.
    std::function<void()> page_gone;
    // The page's process ended too often in a short time: the page will not be shown again.
    std::function<void()> gave_up;
    // The page asked to close its window.
    std::function<void()> close_requested;
};

class PageView {
public:
    // Builds the context and the view, without loading anything yet. Lives as long as the host:
    // the view's signals reach it until the program ends.
    PageView(Bridge& bridge, bool automation, PageViewEvents events);
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;

    // The view, for the window to hold; nothing once the window is gone.
    GtkWidget* widget() const { return view_ != nullptr ? GTK_WIDGET(view_) : nullptr; }

    // Shows the start page.
    void load();
    // The page has locked with nothing typed to lose: see ShellServices::renew_page.
    bool renew();
    // The desktop locked or the machine is going to sleep: the page is told, and locks unless
    // its settings say otherwise. A page not of ours, or none yet, has nothing to lock.
    void tell_desktop_locked();
    // The window is to close: the page is asked to finish what it has handed in or queued (a
    // save it is still building, say), and `settled` runs once it has, or at once when there is
    // no page of ours to ask. It also runs when the page's process ends meanwhile: nothing of
    // that page is left to wait for.
    void settle_before_close(std::function<void()> settled);
    // The window has been destroyed and the view with it: replies to the page drop.
    void window_gone();

private:
    // A new page (after its process died, or with the window gone): replies to the old one drop,
    // and the bridge counts the page locked.
    void forget_page() {
        ++*page_;
        bridge_.lock();
    }
    void load_soon();

    static void on_asset_request(WebKitURISchemeRequest* request, gpointer);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer self);

    Bridge& bridge_;
    bool automation_;
    PageViewEvents events_;
    std::shared_ptr<std::uint64_t> page_ = std::make_shared<std::uint64_t>(0);
    std::shared_ptr<CallParts> parts_ = std::make_shared<CallParts>();
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::deque<gint64> web_process_deaths_;
    bool renewing_ = false;  // a renewal asked for and its web process not yet ended
};

}  // namespace kuredora::shell
