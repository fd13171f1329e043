#pragma once

// The page's files, stored Brotli-compressed inside the executable and found by absolute path
// ("/index.html", "/assets/index-….js"). The table itself is generated at build time from the
// user interface's production build.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kuredora::shell {

struct EmbeddedAsset {
    std::string_view path;
    std::string_view content_type;
    const unsigned char* compressed;
    std::size_t compressed_size;
    std::size_t size;  // decompressed
};

std::span<const EmbeddedAsset> embedded_assets();

const EmbeddedAsset* find_asset(std::string_view path);

// The start page ("/index.html") as the build pre-rendered it for the answer to "is there a
// vault?" ("/index.vault-present.html", "/index.vault-absent.html"), so that the window's first
// frame already shows the unlock screen's right panel; the plain start page where the build made
// none. The page still asks the back end, and corrects itself should the answers differ.
const EmbeddedAsset* find_start_page(bool vault_present);

// The original bytes, or nothing if the stored data is damaged.
std::optional<std::string> decompress(const EmbeddedAsset& asset);

}  // namespace kuredora::shell
