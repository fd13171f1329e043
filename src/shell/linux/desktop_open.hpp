#pragma once

// Hands a web address to the desktop's default browser.

#include <gtk/gtk.h>

#include <string_view>

namespace kuredora::shell {

// Opens `address` (already checked to be http or https) with the application the desktop has
// chosen for its scheme, started on the window's display. False when there is none or it could
// not be started; the reason goes to stderr, without the address.
bool open_in_browser(GtkWindow* parent, std::string_view address);

}  // namespace kuredora::shell
