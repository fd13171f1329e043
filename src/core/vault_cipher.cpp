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
    if (crypto_pwhash(key.data(), key.size(), master_password.data(), master_password.size(), salt,
                      kArgonPasses, kArgonMemoryBytes, crypto_pwhash_ALG_ARGON2ID13) != 0) {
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

    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    unsigned char* ciphertext = out + kHeaderSize;
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.value().data(), out + kSaltSize) !=
            1 ||
        !update_in_slices(EVP_EncryptUpdate, context.get(), ciphertext,
                          reinterpret_cast<const unsigned char*>(plaintext.data()),
                          plaintext.size()) ||
        EVP_EncryptFinal_ex(context.get(), ciphertext + plaintext.size(), &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                            ciphertext + plaintext.size()) != 1) {
        return with_prefix(kMessageEncryption, openssl_error("AES-256-GCM encryption failed"));
    }
    return image;
}

Result<SecretBytes> decrypt_vault(std::string_view master_password, std::string_view image) {
    if (image.size() < kHeaderSize) return Error{kMessageDamagedImage};
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
    auto key = derive_vault_key(master_password, bytes);
    if (!key) return Error{key.error()};
    // A tag that cannot be there is a failed verification, not a malformed image.
    if (image.size() < kHeaderSize + kTagSize) return Error{kMessageWrongPassword};
    const std::size_t text_size = image.size() - kHeaderSize - kTagSize;

    const unsigned char* ciphertext = bytes + kHeaderSize;
    SecretBytes plaintext(text_size);
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    // The tag buffer is const for the caller; OpenSSL's control interface only reads it.
    auto* tag = const_cast<unsigned char*>(ciphertext + text_size);
    const bool verified =
        context &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.value().data(),
                           bytes + kSaltSize) == 1 &&
        update_in_slices(EVP_DecryptUpdate, context.get(), plaintext.data(), ciphertext,
                         text_size) &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
        EVP_DecryptFinal_ex(context.get(), plaintext.data() + text_size, &length) == 1;
    if (!verified) {
        ERR_clear_error();
        return Error{kMessageWrongPassword};  // `plaintext` wipes itself on the way out
    }
    return plaintext;
}

}  // namespace kuredora
