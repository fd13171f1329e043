// The web-process extension of the program: WebKitGTK loads it into every web process that shows
// the page (web_view.cpp points the web context at its folder), before the page exists.
//
// The program marks itself non-dumpable, but the web process is started by exec, which makes it
// dumpable again. While the vault is unlocked it holds the master password and the decrypted
// entries in the page's heap, so without this any process of the same user could attach a
// debugger to it, read /proc/PID/mem or have it write a core file.

#include <sys/prctl.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* /*unused*/) {
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        std::fprintf(stderr, "kuredora: web process: prctl(PR_SET_DUMPABLE): %s\n",
                     std::strerror(errno));
}
