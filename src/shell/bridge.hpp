#pragma once

// The page's one door to the program: every call is a name and a JSON argument object. Names
// beginning "plugin:" go to the shell's services (service_table.hpp), if the window's permissions
// allow them; all others go to the command dispatcher. Calls arrive on the UI thread. The services
// are handled there and then (only the native dialogs and the clipboard's read answer later).
// Commands go, in arrival order, to the command worker's thread when the bridge has one, and are
// answered on the UI thread once they have run; without a worker (tests, tools) they run at once on
// the calling thread. A name or argument text that is not valid UTF-8 is refused before either.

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

private:
    void handle_service(std::string_view name, std::string_view args_json, Responder responder);

    std::string window_label_;
    ShellServices& services_;
    CommandWorker* worker_;
};

}  // namespace kuredora::shell
