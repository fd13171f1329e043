#include "vault_cipher.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace kuredora {

using namespace vault_format;

namespace {

constexpr const char* kMessageKeyDerivation = "鍵導出に失敗しました: ";
constexpr const char* kMessageEncryption = "暗号化に失敗しました: ";

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// EVP takes int lengths; longer texts go through in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

template <typename Update>
bool update_in_slices(Update update, EVP_CIPHER_CTX* context, unsigned char* out,
                      const unsigned char* in, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const std::size_t slice = std::min(kSlice, size - done);
        int written = 0;
        if (update(context, out + done, &written, in + done, static_cast<int>(slice)) != 1)
            return false;
        done += slice;  // GCM is a stream mode: every byte in comes straight out
    }
    return true;
}

#ifdef KUREDORA_FAULT_INJECTION
bool openssl_aes_forced = false;
#endif

// AES-256-GCM runs on libsodium where the processor has AES-NI and carry-less multiplication, and
// on OpenSSL, constant-time in software as well, everywhere else. Both are the same standard GCM,
// so an image sealed by one opens with the other. libsodium's needs nothing set up, while
// OpenSSL's first use in a process builds its provider's whole cipher table: a few milliseconds
// that every short-lived process (each call of kuredora-invoke) would pay beside the derivation.
bool sodium_aes_usable() {
#ifdef KUREDORA_FAULT_INJECTION
    if (openssl_aes_forced) return false;
#endif
    return crypto_aead_aes256gcm_is_available() == 1;
}

std::string openssl_error(const char* what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return what;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

}  // namespace

void ensure_crypto_ready() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) std::abort();  // no random source: nothing can be sealed safely
    });
}

Result<SecretBytes> derive_vault_key(std::string_view master_password, const unsigned char* salt) {
    ensure_crypto_ready();
    if (master_password.size() > crypto_pwhash_PASSWD_MAX)
        return with_prefix(kMessageKeyDerivation, "password is too long");
    SecretBytes key(kKeySize);
    // An empty password may come with no storage at all; the derivation takes a pointer to
    // zero bytes, never a null one.
    static constexpr char kNoBytes[1] = {};
    const char* password = master_password.empty() ? kNoBytes : master_password.data();
    if (crypto_pwhash(key.data(), key.size(), password, master_password.size(), salt, kArgonPasses,
                      kArgonMemoryBytes, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return with_prefix(kMessageKeyDerivation,
                           errno == ENOMEM ? "memory allocation failed" : "Argon2id failed");
    }
    return key;
}

Result<std::string> encrypt_vault(std::string_view master_password, std::string_view plaintext) {
    ensure_crypto_ready();
    // GCM's counter allows 2^36 - 32 bytes under one nonce.
    if (plaintext.size() > (std::uint64_t{1} << 36) - 32)
        return with_prefix(kMessageEncryption, "plaintext is too long");

    std::string image(kHeaderSize + plaintext.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(image.data());
    randombytes_buf(out, kSaltSize);
    auto key = derive_vault_key(master_password, out);
    if (!key) return Error{key.error()};
    randombytes_buf(out + kSaltSize, kNonceSize);

    unsigned char* ciphertext = out + kHeaderSize;
    const auto* text = reinterpret_cast<const unsigned char*>(plaintext.data());
    if (sodium_aes_usable()) {
        if (crypto_aead_aes256gcm_encrypt_detached(
                ciphertext, ciphertext + plaintext.size(), nullptr, text, plaintext.size(), nullptr,
                0, nullptr, out + kSaltSize, key.value().data()) != 0)
            return with_prefix(kMessageEncryption, "AES-256-GCM encryption failed");
        return image;
    }

    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.value().data(), out + kSaltSize) !=
            1 ||
        !update_in_slices(EVP_EncryptUpdate, context.get(), ciphertext, text, plaintext.size()) ||
        EVP_EncryptFinal_ex(context.get(), ciphertext + plaintext.size(), &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                            ciphertext + plaintext.size()) != 1) {
        return with_prefix(kMessageEncryption, openssl_error("AES-256-GCM encryption failed"));
    }
    return image;
}

namespace {

// The text of an image whose header and tag are there, opened with its key; nothing when the tag
// does not verify.
std::optional<SecretBytes> open_sealed(const SecretBytes& key, std::string_view image) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
    const std::size_t text_size = image.size() - kHeaderSize - kTagSize;
    const unsigned char* ciphertext = bytes + kHeaderSize;
    const unsigned char* tag = ciphertext + text_size;
    SecretBytes plaintext(text_size);
    if (sodium_aes_usable()) {
        // On a refusal `plaintext` wipes whatever it holds on the way out.
        if (text_size > crypto_aead_aes256gcm_MESSAGEBYTES_MAX ||
            crypto_aead_aes256gcm_decrypt_detached(plaintext.data(), nullptr, ciphertext, text_size,
                                                   tag, nullptr, 0, bytes + kSaltSize,
                                                   key.data()) != 0)
            return std::nullopt;
        return plaintext;
    }

    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    const bool verified =
        context &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), bytes + kSaltSize) == 1 &&
        update_in_slices(EVP_DecryptUpdate, context.get(), plaintext.data(), ciphertext,
                         text_size) &&
        // The tag is const for the caller; OpenSSL's control interface only reads it.
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                            const_cast<unsigned char*>(tag)) == 1 &&
        EVP_DecryptFinal_ex(context.get(), plaintext.data() + text_size, &length) == 1;
    if (!verified) {
        ERR_clear_error();
        return std::nullopt;  // `plaintext` wipes itself on the way out
    }
    return plaintext;
}

// Whether an image that did not verify was sealed with this key all the same: its first block,
// deciphered without the tag (GCM is counter mode underneath, the text's first counter block
// being the nonce followed by 2), starts as an entry list does, `[`, `{` and `"` with only white
// space between. Under any other key those bytes are noise, and the three match about once in
// sixteen million. An image cut short or altered after it was written keeps its salt and the
// start of its text, so this tells it from one sealed under another password.
bool starts_as_entry_list(const SecretBytes& key, std::string_view image) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
    const std::size_t text_size = image.size() - kHeaderSize - kTagSize;
    constexpr std::size_t kBlock = 16;
    unsigned char counter[kBlock] = {};
    std::memcpy(counter, bytes + kSaltSize, kNonceSize);
    counter[kBlock - 1] = 2;
    const int size = static_cast<int>(std::min(text_size, kBlock));
    SecretBytes start(kBlock);
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_ctr(), nullptr, key.data(), counter) != 1 ||
        EVP_DecryptUpdate(context.get(), start.data(), &length, bytes + kHeaderSize, size) != 1) {
        ERR_clear_error();
        return false;
    }
    const std::string_view text = start.view().substr(0, static_cast<std::size_t>(length));
    std::size_t at = 0;
    for (const char expected : {'[', '{', '"'}) {
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
        if (at == text.size() || text[at] != expected) return false;
        ++at;
    }
    return true;
}

}  // namespace

Result<SecretBytes> decrypt_vault(std::string_view master_password, std::string_view image) {
    if (image.size() < kHeaderSize) return Error{kMessageDamagedImage};
    auto key =
        derive_vault_key(master_password, reinterpret_cast<const unsigned char*>(image.data()));
    if (!key) return Error{key.error()};
    // A tag that cannot be there is a failed verification, not a malformed image.
    if (image.size() < kHeaderSize + kTagSize) return Error{kMessageWrongPassword};
    auto plaintext = open_sealed(key.value(), image);
    if (!plaintext) return Error{kMessageWrongPassword};
    return std::move(*plaintext);
}

Result<ImageCheck> check_vault_image(std::string_view master_password, std::string_view image) {
    // Shorter than a header and a tag, it was never a whole image: no key is derived for it.
    if (image.size() < kHeaderSize + kTagSize) return ImageCheck{};
    auto key =
        derive_vault_key(master_password, reinterpret_cast<const unsigned char*>(image.data()));
    if (!key) return Error{key.error()};
    if (auto plaintext = open_sealed(key.value(), image))
        return ImageCheck{ImageState::opens, std::move(*plaintext)};
    return ImageCheck{
        starts_as_entry_list(key.value(), image) ? ImageState::damaged : ImageState::other_password,
        {}};
}

#ifdef KUREDORA_FAULT_INJECTION
namespace vault_cipher_testing {
void force_openssl_aes(bool forced) {
    openssl_aes_forced = forced;
}
}  // namespace vault_cipher_testing
#endif

}  // namespace kuredora
