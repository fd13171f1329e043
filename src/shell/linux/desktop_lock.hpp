#pragma once

#include <functional>
#include <memory>

namespace kuredora::shell {

// Tells when the desktop locks the session or the machine is about to sleep, so that an unlocked
// vault does not outlast the user's lock screen. Listens on the system bus to logind (the
// machine going to sleep, this session being locked) and on the session bus to the screen saver
// (freedesktop's and GNOME's) coming on. Where a bus or a service is missing, that source says
// nothing; nothing is reported. Lives on the main loop's thread; `on_lock` runs there.
class DesktopLockWatch {
public:
    explicit DesktopLockWatch(std::function<void()> on_lock);
    ~DesktopLockWatch();
    DesktopLockWatch(const DesktopLockWatch&) = delete;
    DesktopLockWatch& operator=(const DesktopLockWatch&) = delete;

private:
    struct Listener;
    std::unique_ptr<Listener> listener_;
};

}  // namespace kuredora::shell
