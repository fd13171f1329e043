/*
 * Launches the default handler for a URI through GIO, passing a launch context from the parent
 * window's display, or from the default display without a parent.
 */
#include "desktop_open.hpp"

#include <cstdio>
#include <string>

namespace kuredora::shell {

bool open_in_browser(GtkWindow* parent, std::string_view address) {
    // GIO takes a null-terminated string, which a string_view does not guarantee.
    const std::string uri(address);
    GdkDisplay* display =
        parent != nullptr ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
    GdkAppLaunchContext* context =
        display != nullptr ? gdk_display_get_app_launch_context(display) : nullptr;
    GError* error = nullptr;
    const gboolean opened = g_app_info_launch_default_for_uri(
        uri.c_str(), context != nullptr ? G_APP_LAUNCH_CONTEXT(context) : nullptr, &error);
    if (!opened) {
        std::fprintf(stderr, "kuredora: the browser was not started: %s\n",
                     error != nullptr ? error->message : "no reason given");
        g_clear_error(&error);
    }
    // The display returned a new reference, released here whether or not the launch succeeded.
    if (context != nullptr) g_object_unref(context);
    return opened != FALSE;
}

}  // namespace kuredora::shell
