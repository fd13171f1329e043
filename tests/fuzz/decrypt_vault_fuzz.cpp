// Any bytes as a vault image: opening answers an error (or, for a real image, the text), never
// a crash. Each image of 28 bytes or more costs one key derivation, so runs are slow by design.
#include <cstdint>
#include <string_view>

#include "vault_cipher.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view image(reinterpret_cast<const char*>(data), size);
    auto text = kuredora::decrypt_vault("fuzz", image);
    if (text) __builtin_trap();  // a forged image that verifies would be a break of AES-GCM
    return 0;
}
