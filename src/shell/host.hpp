#pragma once

// The desktop host: builds the window with its web view, serves the embedded page, connects the
// bridge and runs the event loop. One implementation per platform (linux/gtk_host.cpp).

namespace kuredora::shell {

struct HostOptions {
    // Set only when a WebDriver session starts the program; lets it drive the window.
    bool automation = false;
};

// Returns the process's exit status once the event loop has ended. There is one instance per data
// folder: a start while another runs for the same folder brings that one's window to the front
// (or says on stderr that it runs, where no session bus carries the request) and returns 0. A
// start that cannot make sure of that (no instance lock to be had) opens no window: it says so in
// a native dialog and returns 1.
int run_host(int argc, char** argv, const HostOptions& options);

}  // namespace kuredora::shell
