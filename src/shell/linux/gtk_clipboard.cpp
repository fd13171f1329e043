#include "gtk_clipboard.hpp"

#include <cstring>
#include <memory>

namespace kuredora::shell {

namespace {

enum Target : guint { kUtf8String, kTextPlainUtf8, kTextPlain, kString, kPasswordHint };

// The plain-text formats first; a password adds the hint that KDE's Klipper, CopyQ and other
// clipboard managers read as "do not record this".
const GtkTargetEntry kTargets[] = {
    {const_cast<gchar*>("UTF8_STRING"), 0, kUtf8String},
    {const_cast<gchar*>("text/plain;charset=utf-8"), 0, kTextPlainUtf8},
    {const_cast<gchar*>("text/plain"), 0, kTextPlain},
    {const_cast<gchar*>("STRING"), 0, kString},
    {const_cast<gchar*>("x-kde-passwordManagerHint"), 0, kPasswordHint},
};
constexpr gint kTextTargetCount = 4;
constexpr gint kSecretTargetCount = 5;

// The page's timer may run a little late; until this long after its time, a clearing that has
// not been carried out is still treated as pending.
constexpr gint64 kLateTimerGrace = gint64{5} * G_USEC_PER_SEC;
// How long the program waits at its end for another owner of the clipboard to hand over its
// text for the comparison.
constexpr guint kExitReadTimeoutMs = 1000;

}  // namespace

ClipboardKeeper::ClipboardKeeper() : clipboard_(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)) {}

ClipboardKeeper::~ClipboardKeeper() {
    cancel_backstop();
}

bool ClipboardKeeper::write(const ClipboardWrite& request) {
    // A new text replaces whatever clearing was pending for the old one.
    cancel_backstop();
    forget_pending();
    ++generation_;
    // Normal copies may outlive the program through the desktop's clipboard manager, as every
    // GTK copy does; a pending clearing is carried out before that hand-over (clear_pending_now
    // runs first at shut-down).
    if (!put(request.text, request.secret, true)) return false;
    if (request.clear_after_ms)
        clear_at_ = g_get_monotonic_time() + *request.clear_after_ms * G_USEC_PER_SEC / 1000;
    return true;
}

bool ClipboardKeeper::put(std::string_view text, bool secret, bool storable) {
    const gint count = secret ? kSecretTargetCount : kTextTargetCount;
    // Taking ownership may call on_clear for what we offered before, so the text comes after.
    if (!gtk_clipboard_set_with_data(clipboard_, kTargets, count, &ClipboardKeeper::on_get,
                                     &ClipboardKeeper::on_clear, this))
        return false;
    owned_ = true;
    text_ = SecretBytes(text.data(), text.size());
    if (storable) gtk_clipboard_set_can_store(clipboard_, kTargets, count);
    return true;
}

void ClipboardKeeper::read(std::function<void(std::string& text)> answer) {
    auto* pending = new std::function<void(std::string&)>(std::move(answer));
    gtk_clipboard_request_text(
        clipboard_,
        +[](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<std::function<void(std::string&)>> callback(
                static_cast<std::function<void(std::string&)>*>(data));
            std::string copy = text != nullptr ? text : "";
            // GTK frees its buffer right after this callback; it may hold a password.
            if (text != nullptr) wipe(const_cast<gchar*>(text), std::strlen(text));
            (*callback)(copy);
            wipe(copy);
        },
        pending);
}

void ClipboardKeeper::take_over_pending_clear() {
    cancel_backstop();
    if (!clear_at_) return;
    const gint64 now = g_get_monotonic_time();
    if (now > *clear_at_ + kLateTimerGrace) {
        forget_pending();
        return;
    }
    const gint64 wait_ms = *clear_at_ > now ? (*clear_at_ - now) / 1000 : 0;
    backstop_ = g_timeout_add(
        static_cast<guint>(wait_ms),
        +[](gpointer self_pointer) -> gboolean {
            auto* self = static_cast<ClipboardKeeper*>(self_pointer);
            self->backstop_ = 0;
            if (self->owned_) {
                self->put("", false, false);
                self->forget_pending();
                return G_SOURCE_REMOVE;
            }
            // Someone else owns the clipboard: clear it only if it holds our text.
            self->read([self, generation = self->generation_](std::string& current) {
                if (generation != self->generation_) return;  // the page has written since
                if (self->clear_at_ && current == self->text_.view()) self->put("", false, false);
                self->forget_pending();
            });
            return G_SOURCE_REMOVE;
        },
        this);
}

void ClipboardKeeper::clear_pending_now() {
    cancel_backstop();
    if (!clear_at_ || g_get_monotonic_time() > *clear_at_ + kLateTimerGrace) {
        forget_pending();
        return;
    }
    if (owned_) {
        // Still ours, so it still holds exactly the text. Giving up the selection empties it;
        // nothing of it is handed to a clipboard manager.
        gtk_clipboard_clear(clipboard_);
        owned_ = false;
        forget_pending();
        return;
    }
    // Another program took the clipboard; it may hold the same text (some managers take over
    // what they copied). Compare, waiting a little for its answer.
    struct Wait {
        bool done = false;
        bool timed_out = false;
    };
    auto wait = std::make_shared<Wait>();
    read([this, wait](std::string& current) {
        wait->done = true;
        if (wait->timed_out) return;
        // An empty text of our own, which ends with the program: the clipboard is then empty.
        if (current == text_.view()) put("", false, false);
    });
    auto* timer_wait = new std::shared_ptr<Wait>(wait);
    const guint timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kExitReadTimeoutMs,
        +[](gpointer data) -> gboolean {
            (*static_cast<std::shared_ptr<Wait>*>(data))->timed_out = true;
            return G_SOURCE_REMOVE;
        },
        timer_wait, +[](gpointer data) { delete static_cast<std::shared_ptr<Wait>*>(data); });
    while (!wait->done && !wait->timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!wait->timed_out) g_source_remove(timer);
    forget_pending();
}

void ClipboardKeeper::forget_pending() {
    clear_at_.reset();
    if (!owned_) text_.clear();
}

void ClipboardKeeper::cancel_backstop() {
    if (backstop_ != 0) g_source_remove(backstop_);
    backstop_ = 0;
}

void ClipboardKeeper::on_get(GtkClipboard*, GtkSelectionData* data, guint info, gpointer self) {
    const std::string_view text = static_cast<ClipboardKeeper*>(self)->text_.view();
    const auto* bytes = reinterpret_cast<const guchar*>(text.empty() ? "" : text.data());
    const auto length = static_cast<gint>(text.size());
    switch (info) {
        case kUtf8String:
        case kString:  // GTK converts to Latin-1, or offers nothing when the text does not fit
            gtk_selection_data_set_text(data, reinterpret_cast<const gchar*>(bytes), length);
            break;
        case kTextPlainUtf8:
        case kTextPlain:  // UTF-8, as the other toolkits offer it
            gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, bytes, length);
            break;
        case kPasswordHint:
            gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                   reinterpret_cast<const guchar*>("secret"), 6);
            break;
        default: break;
    }
}

void ClipboardKeeper::on_clear(GtkClipboard*, gpointer self_pointer) {
    auto* self = static_cast<ClipboardKeeper*>(self_pointer);
    self->owned_ = false;
    // Kept only for the comparison of a pending clearing.
    if (!self->clear_at_) self->text_.clear();
}

}  // namespace kuredora::shell
