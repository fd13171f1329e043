// Any bytes as a decrypted vault: the reader answers a list or an error, and a list it accepts
// is written back and read again to the same entries.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "password_item.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto items = kuredora::decode_entry_list(text);
    if (!items) return 0;
    auto written = kuredora::encode_entry_list(items.value());
    if (!written) std::abort();
    auto again = kuredora::decode_entry_list(written.value().view());
    if (!again || again.value() != items.value()) std::abort();
    return 0;
}
