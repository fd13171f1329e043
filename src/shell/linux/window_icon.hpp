#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace kuredora::shell {

// The window's own 16 x 16 icon, from pixels stored in the program. The caller owns the result.
GdkPixbuf* window_icon();

}  // namespace kuredora::shell
