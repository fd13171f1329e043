#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "secure_memory.hpp"
#include "services.hpp"

namespace kuredora::shell {

// The system clipboard as the page uses it: plain text in the formats programs ask for, a
// password marked so that clipboard managers keep it out of their history, and the page's
// delayed clearing kept up when the page or the program goes away before it runs.
class ClipboardKeeper {
public:
    ClipboardKeeper();
    ~ClipboardKeeper();
    ClipboardKeeper(const ClipboardKeeper&) = delete;
    ClipboardKeeper& operator=(const ClipboardKeeper&) = delete;

    bool write(const ClipboardWrite& request);
    void read(std::function<void(std::string& text)> answer);

    // The page's process has ended: a clearing it had pending runs here, at its time.
    void take_over_pending_clear();
    // The program is ending: a pending clearing runs now, if the clipboard still holds the text.
    void clear_pending_now();

private:
    bool put(std::string_view text, bool secret, bool storable);
    void forget_pending();
    void cancel_backstop();

    static void on_get(GtkClipboard*, GtkSelectionData* data, guint info, gpointer self);
    static void on_clear(GtkClipboard*, gpointer self);

    GtkClipboard* clipboard_;
    SecretBytes text_;  // what we last put there, kept while we own it or a clearing is pending
    bool owned_ = false;
    std::optional<gint64> clear_at_;  // monotonic microseconds
    guint backstop_ = 0;
    // Counts the page's writes, so that an answer arriving late can tell it is out of date.
    unsigned generation_ = 0;
};

}  // namespace kuredora::shell
