/*
 * Wraps a constant RGBA pixel table in a new pixbuf that borrows the static bytes and never frees
 * them.
 */
#include "window_icon.hpp"

namespace kuredora::shell {

namespace {
const unsigned char kPixels[16 * 16 * 4] = {
#include "window_icon_rgba.inc"
};
}  // namespace

GdkPixbuf* window_icon() {
    return gdk_pixbuf_new_from_data(kPixels, GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4, nullptr,
                                    nullptr);
}

}  // namespace kuredora::shell
