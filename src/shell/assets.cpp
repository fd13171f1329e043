/*
 * Looks up the page's files by exact path in the embedded table and unpacks them with Brotli. The
 * start page goes through the same lookup, so a pointer from either finder refers to a table entry
 * or is null.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "app_config.hpp"

namespace kuredora::shell {

const EmbeddedAsset* find_asset(std::string_view path) {
    const auto assets = embedded_assets();
    const auto it = std::find_if(assets.begin(), assets.end(),
                                 [&](const EmbeddedAsset& asset) { return asset.path == path; });
    return it == assets.end() ? nullptr : &*it;
}

const EmbeddedAsset* find_start_page(bool vault_present) {
    const EmbeddedAsset* prerendered =
        find_asset(vault_present ? "/index.vault-present.html" : "/index.vault-absent.html");
    return prerendered != nullptr ? prerendered : find_asset(kEntryPage);
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
    std::string bytes(asset.size, '\0');
    std::size_t size = bytes.size();
    // `size` goes in as the buffer's capacity and comes back as the bytes written, so a shorter
    // result also counts as damage.
    if (BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &size,
                                reinterpret_cast<std::uint8_t*>(bytes.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.size)
        return std::nullopt;
    return bytes;
}

}  // namespace kuredora::shell
