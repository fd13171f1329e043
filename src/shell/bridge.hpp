#pragma once

// The page's one door to the program: every call is a name and a JSON argument object. Names
// beginning "plugin:" go to the shell's services (service_table.hpp), if the window's permissions
// allow them; all others go to the command dispatcher. Calls arrive on the UI thread. The services
// are handled there and then (only the native dialogs and the clipboard's read answer later).
// Commands go, in arrival order, to the command worker's thread when the bridge has one, and are
// answered on the UI thread once they have run; without a worker (tests, tools) they run at once on
// the calling thread. A name or argument text that is not valid UTF-8 is refused before either.
//
// The bridge also keeps whether the page holds an unlocked session, and while it does not, the
// commands that change the vault are refused before they reach the core: a page that has lost
// its session (a lock, a reload, a fresh web process) must not overwrite the vault with what it
// has left, an empty list above all. Every page starts locked; a load_passwords answered with
// the entry list unlocks it (so does one of a vault not made yet, whose answer is the empty list:
// the set-up's first save follows it); the page's renewal request after a lock, and any new page,
// lock it again.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "command_worker.hpp"
#include "service_table.hpp"
#include "services.hpp"

namespace kuredora::shell {

class Bridge {
public:
    Bridge(std::string_view window_label, ShellServices& services, CommandWorker* worker = nullptr)
        : window_label_(window_label), services_(services), worker_(worker) {}

    // One call of the page: a name and the argument object's JSON text.
    void handle_call(std::string_view name, std::string_view args_json, Responder responder);

    // The page has locked, or another page (or a fresh web process) is being shown: writing
    // commands are refused until the next successful load_passwords. An unlocking load still
    // running is not counted when it ends.
    void lock() {
        unlocked_ = false;
        ++session_;
    }
    bool unlocked() const { return unlocked_; }

private:
    void handle_service(std::string_view name, std::string_view args_json, Responder responder);

    std::string window_label_;
    ShellServices& services_;
    CommandWorker* worker_;
    // UI thread only, as are the calls and the answers.
    bool unlocked_ = false;
    std::uint64_t session_ = 0;  // counts the locks, so that a load sent before one unlocks nothing
};

// The refusal of a command that changes the vault while the page is locked.
inline constexpr std::string_view kLockedRefusal =
    "ロック中は保管庫を変更できません。ロックを解除してからもう一度お試しください";

}  // namespace kuredora::shell
