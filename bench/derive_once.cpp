// One Argon2id derivation with the vault's parameters in a process of its own, started and linked
// as kuredora-invoke is: what a call of the tool cannot do without (the process, the crypto
// libraries made ready, the derivation's memory touched for the first time). invoke_bench times it
// beside the tool's calls.

#include "vault_cipher.hpp"

int main() {
    kuredora::ensure_crypto_ready();
    const unsigned char salt[kuredora::vault_format::kSaltSize] = {};
    return kuredora::derive_vault_key("correct horse battery staple", salt) ? 0 : 1;
}
