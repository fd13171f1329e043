// kuredora: the desktop program. It takes no options of its own; "--automation" is passed only by
// WebKitWebDriver when a test session starts it.

#include <cstdio>
#include <cstring>
#include <exception>

#include "host.hpp"
#include "vault_cipher.hpp"

int main(int argc, char** argv) {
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
