#pragma once

#include <string>
#include <string_view>

#include "result.hpp"
#include "secure_memory.hpp"

namespace kuredora {

// The vault image: salt (16) | nonce (12) | AES-256-GCM ciphertext | tag (16). The key is
// Argon2id (v1.3, 19456 KiB, 2 passes, 1 lane) of the master password's UTF-8 bytes exactly as
// given. Nothing else is stored: no magic number, no version, no parameters.
namespace vault_format {
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kHeaderSize = kSaltSize + kNonceSize;
inline constexpr unsigned long long kArgonPasses = 2;
inline constexpr std::size_t kArgonMemoryBytes = std::size_t{19456} * 1024;
}  // namespace vault_format

inline constexpr const char* kMessageDamagedImage = "暗号化データが破損しているか形式が不正です";
inline constexpr const char* kMessageWrongPassword =
    "マスターパスワードが正しくないか、データが改ざんされています";

// Initialises the crypto libraries once; safe to call from anywhere, any number of times.
// Without it libsodium would silently take its slow portable Argon2 path.
void ensure_crypto_ready();

// The 32-byte key for a master password and salt.
Result<SecretBytes> derive_vault_key(std::string_view master_password, const unsigned char* salt);

Result<std::string> encrypt_vault(std::string_view master_password, std::string_view plaintext);
Result<SecretBytes> decrypt_vault(std::string_view master_password, std::string_view image);

// What an image is to a master password, for looking over backups without opening the vault with
// them: one that opens (with its text); one sealed under another password, or a file of another
// kind long enough to be an image (with no magic number, random bytes of that length look like
// one); or a damaged one, too short to be an image, or sealed with this password and then cut
// short or altered. Fails only when no key can be derived (the password too long, no memory).
enum class ImageState { opens, other_password, damaged };
struct ImageCheck {
    ImageState state = ImageState::damaged;
    SecretBytes plaintext{};  // only for one that opens
};
Result<ImageCheck> check_vault_image(std::string_view master_password, std::string_view image);

#ifdef KUREDORA_FAULT_INJECTION
namespace vault_cipher_testing {
// Makes the cipher take OpenSSL's AES-256-GCM even where libsodium's would run.
void force_openssl_aes(bool forced);
}  // namespace vault_cipher_testing
#endif

}  // namespace kuredora
