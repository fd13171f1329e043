#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kuredora {

// Overwrites memory in a way the compiler may not remove.
void wipe(void* data, std::size_t size) noexcept;

// Owns secret bytes (a master password, a derived key, an entry-list plaintext) and wipes
// every byte of its storage when it goes away. The storage is reserved up front and never
// grows behind the caller's back, so no unwiped copy is left in freed memory.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    SecretBytes(const void* data, std::size_t size);
    ~SecretBytes() { clear(); }

    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::string_view view() const {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }
    // Shrinks without reallocating; the cut-off tail is wiped.
    void truncate(std::size_t size);
    void clear();

private:
    std::vector<unsigned char> bytes_;
};

// Wipes a string's whole buffer (small-string storage included) and empties it.
void wipe(std::string& text) noexcept;

}  // namespace kuredora
