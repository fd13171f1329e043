// kuredora: the desktop program. It takes no options of its own; "--automation" is passed only by
// WebKitWebDriver when a test session starts it.

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "host.hpp"
#include "process_guard.hpp"
#include "vault_cipher.hpp"

int main(int argc, char** argv) {
    // Before anything else exists, in particular the web view's processes, which inherit the
    // core-file limit.
    if (const std::string refused = kuredora::shell::protect_process_memory(); !refused.empty())
        std::fprintf(stderr, "kuredora: memory protection incomplete: %s\n", refused.c_str());
    kuredora::shell::HostOptions options;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    try {
        kuredora::ensure_crypto_ready();
        return kuredora::shell::run_host(argc, argv, options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kuredora: cannot start: %s\n", error.what());
        return 1;
    }
}
