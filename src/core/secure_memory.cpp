#include "secure_memory.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sodium.h>
#endif

#include <cstring>

namespace kuredora {

void wipe(void* data, std::size_t size) noexcept {
    if (data == nullptr || size == 0) return;
#ifdef _WIN32
    SecureZeroMemory(data, size);  // the system's own wipe, never optimised away
#else
    sodium_memzero(data, size);
#endif
}

void wipe(std::string& text) noexcept {
    // capacity() covers the inline buffer of a short string as well as a heap buffer.
    wipe(text.data(), text.capacity());
    text.clear();
}

SecretBytes::SecretBytes(const void* data, std::size_t size) : bytes_(size) {
    if (size > 0) std::memcpy(bytes_.data(), data, size);
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        clear();
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

void SecretBytes::truncate(std::size_t size) {
    if (size >= bytes_.size()) return;
    wipe(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size);
}

void SecretBytes::clear() {
    wipe(bytes_.data(), bytes_.capacity());
    bytes_.clear();
    bytes_.shrink_to_fit();
}

}  // namespace kuredora
