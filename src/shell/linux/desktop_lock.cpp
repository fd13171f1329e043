#include "desktop_lock.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <vector>

namespace kuredora::shell {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
// KDE and other desktops speak freedesktop's interface, GNOME its own. Either may be announced
// on more than one object path (KDE uses two), so any path counts.
constexpr const char* kScreenSavers[] = {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"};

bool carries_true(GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return false;
    gboolean value = FALSE;
    g_variant_get(parameters, "(b)", &value);
    return value != FALSE;
}

// A failure here is normal (no bus in a container, no logind, no screen saver): nothing to say
// unless someone is looking with G_MESSAGES_DEBUG.
void drop(GError* error, const char* what) {
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        g_debug("desktop lock: %s: %s", what, error->message);
    g_error_free(error);
}

bool cancelled(GError* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

struct DesktopLockWatch::Listener {
    explicit Listener(std::function<void()> lock) : on_lock(std::move(lock)) {}
    ~Listener() {
        // Replies still on their way find the cancellation and leave this object alone.
        g_cancellable_cancel(cancellable);
        for (const auto& [bus, id] : subscriptions) {
            g_dbus_connection_signal_unsubscribe(bus, id);
            g_object_unref(bus);
        }
        g_object_unref(cancellable);
    }

    void subscribe(GDBusConnection* bus, const char* sender, const char* interface,
                   const char* member, const char* path, GDBusSignalCallback callback) {
        const guint id =
            g_dbus_connection_signal_subscribe(bus, sender, interface, member, path, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, callback, this, nullptr);
        subscriptions.emplace_back(G_DBUS_CONNECTION(g_object_ref(bus)), id);
    }

    // Signals from logind are taken only from logind itself (the bus checks the sender), since
    // anyone on the system bus may send a signal with its names. The screen saver lives on the
    // user's own session bus, where whoever could fake it is the user.
    static void on_system_bus(GObject*, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        if (bus == nullptr) return drop(error, "system bus");
        auto* self = static_cast<Listener*>(data);
        // The bus going away (a restart of its daemon) must not end the program, which is what
        // a shared bus connection does by default.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        self->subscribe(bus, kLogind, kLogindManager, "PrepareForSleep", kLogindPath,
                        &Listener::on_flag_signal);
        // "auto": the caller's session, or the user's graphical one when the program was started
        // outside any session (from a service, say). Older logind versions know only the lookup
        // by process.
        g_dbus_connection_call(bus, kLogind, kLogindPath, kLogindManager, "GetSession",
                               g_variant_new("(s)", "auto"), G_VARIANT_TYPE("(o)"),
                               G_DBUS_CALL_FLAGS_NONE, -1, self->cancellable,
                               &Listener::on_session_by_name, self);
        g_object_unref(bus);
    }

    static void on_session_by_name(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr && cancelled(error)) return drop(error, "session");
        auto* self = static_cast<Listener*>(data);
        if (reply != nullptr) return self->watch_session(G_DBUS_CONNECTION(source), reply);
        drop(error, "GetSession(auto)");
        g_dbus_connection_call(
            G_DBUS_CONNECTION(source), kLogind, kLogindPath, kLogindManager, "GetSessionByPID",
            g_variant_new("(u)", static_cast<guint32>(::getpid())), G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NONE, -1, self->cancellable, &Listener::on_session_by_process, self);
    }

    static void on_session_by_process(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) return drop(error, "GetSessionByPID");
        static_cast<Listener*>(data)->watch_session(G_DBUS_CONNECTION(source), reply);
    }

    // logind sends Lock on the session's own object (a locker asks for it with "loginctl
    // lock-session", or the session is locked from outside).
    void watch_session(GDBusConnection* bus, GVariant* reply) {
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        subscribe(bus, kLogind, kLogindSession, "Lock", path, &Listener::on_plain_signal);
        g_variant_unref(reply);
    }

    static void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        if (bus == nullptr) return drop(error, "session bus");
        auto* self = static_cast<Listener*>(data);
        for (const char* interface : kScreenSavers)
            self->subscribe(bus, nullptr, interface, "ActiveChanged", nullptr,
                            &Listener::on_flag_signal);
        g_object_unref(bus);
    }

    // PrepareForSleep(true) before sleeping and ActiveChanged(true) when the screen saver comes
    // on; their false (waking up, the screen saver going away) says nothing to us.
    static void on_flag_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant* parameters, gpointer data) {
        if (carries_true(parameters)) static_cast<Listener*>(data)->on_lock();
    }

    static void on_plain_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar*, GVariant*, gpointer data) {
        static_cast<Listener*>(data)->on_lock();
    }

    std::function<void()> on_lock;
    GCancellable* cancellable = g_cancellable_new();
    std::vector<std::pair<GDBusConnection*, guint>> subscriptions;
};

DesktopLockWatch::DesktopLockWatch(std::function<void()> on_lock)
    : listener_(std::make_unique<Listener>(std::move(on_lock))) {
    // Both asynchronous: the window shows without waiting for a bus that is slow to answer. The
    // session bus is the program's own connection already (the one-instance name lives there).
    g_bus_get(G_BUS_TYPE_SYSTEM, listener_->cancellable, &Listener::on_system_bus, listener_.get());
    g_bus_get(G_BUS_TYPE_SESSION, listener_->cancellable, &Listener::on_session_bus,
              listener_.get());
}

DesktopLockWatch::~DesktopLockWatch() = default;

}  // namespace kuredora::shell
