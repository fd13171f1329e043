/*
 * Seals texts under a password and opens them again, checking the image's layout and the exact
 * error for each kind of bad input. Two helpers turn results into plain strings, so one comparison
 * covers success and failure alike. A round trip alone would miss a mistake made the same way on
 * both sides, so an image made elsewhere is opened as well. The last test switches the AES
 * implementation, a setting that outlasts the call and has to be put back.
 */
#include "vault_cipher.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

namespace kuredora {
namespace {

// One message for both causes: a failed tag check cannot tell a wrong password from altered data.
constexpr const char* kWrong = "マスターパスワードが正しくないか、データが改ざんされています";
constexpr const char* kDamaged = "暗号化データが破損しているか形式が不正です";

// A failure is recorded without stopping the test, since ASSERT cannot be used in a function that
// returns a value; the caller then gets an empty image.
std::string seal(std::string_view password, std::string_view text) {
    auto image = encrypt_vault(password, text);
    EXPECT_TRUE(image.ok()) << image.error();
    return image.ok() ? image.value() : std::string();
}

std::string open(std::string_view password, std::string_view image) {
    auto text = decrypt_vault(password, image);
    return text.ok() ? std::string(text.value().view()) : "ERROR: " + text.error();
}

TEST(VaultCipher, ImageLayoutAndFreshRandomnessPerSave) {
    const std::string text = R"([{"id":"1","title":"t","account":"a","password":"p"}])";
    const std::string first = seal("pw", text);
    const std::string second = seal("pw", text);
    // The 44 extra bytes are a 16-byte salt, a 12-byte nonce and a 16-byte tag, so the two bytes
    // of "[]" give 46.
    EXPECT_EQ(first.size(), text.size() + 44);
    EXPECT_EQ(seal("pw", "[]").size(), 46u);
    // Password and text are the same in both images, so only fresh random values can make these
    // parts differ. AES-GCM loses its protection when a nonce repeats under one key.
    EXPECT_NE(first.substr(0, 16), second.substr(0, 16)) << "salt reused";
    EXPECT_NE(first.substr(16, 12), second.substr(16, 12)) << "nonce reused";
    EXPECT_EQ(open("pw", first), text);
    EXPECT_EQ(open("pw", second), text);
}

TEST(VaultCipher, PasswordIsTakenExactlyAsGiven) {
    const std::string image = seal("secret ", "[]");
    EXPECT_EQ(open("secret ", image), "[]");
    EXPECT_EQ(open("secret", image), std::string("ERROR: ") + kWrong);
    EXPECT_EQ(open("Secret ", image), std::string("ERROR: ") + kWrong);
    EXPECT_EQ(open("", seal("", "[]")), "[]");
}

TEST(VaultCipher, ShortImages) {
    const std::string image = seal("pw", "[]");
    // The full image has 46 bytes. Below 28, salt and nonce do not fit and the format is blamed;
    // from 28 on the message is that of a failed opening, even at 43, where the 15 bytes left are
    // one short of a tag.
    const std::pair<std::size_t, const char*> cases[] = {
        {0, kDamaged}, {27, kDamaged}, {28, kWrong}, {43, kWrong}, {45, kWrong}};
    for (const auto& [size, message] : cases)
        EXPECT_EQ(open("pw", image.substr(0, size)), std::string("ERROR: ") + message) << size;
}

TEST(VaultCipher, AnySingleFlippedBitIsRefused) {
    const std::string image = seal("pw", "[]");
    // One bit in every byte: salt, nonce, ciphertext and tag all covered, each bit position too.
    for (std::size_t i = 0; i < image.size(); ++i) {
        std::string damaged = image;
        // Byte 0 flips bit 0, byte 7 bit 7, byte 8 bit 0 again.
        damaged[i] = static_cast<char>(damaged[i] ^ (1 << (i % 8)));
        EXPECT_EQ(open("pw", damaged), std::string("ERROR: ") + kWrong) << "byte " << i;
    }
}

TEST(VaultCipher, OpensTheIndependentlyMadeKnownAnswerImage) {
    const std::string dir = KUREDORA_FIXTURES_DIR;
    const std::string image = testing::read_bytes(dir + "/known_answer.vault");
    const std::string password = testing::read_bytes(dir + "/known_answer.password");
    const std::string expected = testing::read_bytes(dir + "/known_answer.json");
    // read_bytes gives an empty string for a file it cannot open, so a missing fixture stops here
    // instead of looking like a cipher error.
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(open(password, image), expected);
}

// libsodium's AES-256-GCM runs where the processor has AES-NI, OpenSSL's elsewhere: an image
// sealed by either opens with the other, each refuses a damaged tag or a wrong password, and
// each opens the independently made image.
TEST(VaultCipher, EitherAesImplementationOpensTheOthersImages) {
    struct Leg {
        const char* name;
        bool seal_with_openssl;
        bool open_with_openssl;
    };
    // False leaves the default choice in place, so without AES-NI the legs naming libsodium run
    // OpenSSL too.
    const Leg legs[] = {{"libsodium to OpenSSL", false, true},
                        {"OpenSSL to libsodium", true, false},
                        {"OpenSSL to OpenSSL", true, true}};
    const std::string texts[] = {"", R"([{"id":"1","title":"題名","account":"a","password":"p"}])"};
    const std::string dir = KUREDORA_FIXTURES_DIR;
    const std::string known_image = testing::read_bytes(dir + "/known_answer.vault");
    const std::string known_password = testing::read_bytes(dir + "/known_answer.password");
    const std::string known_text = testing::read_bytes(dir + "/known_answer.json");
    for (const auto& leg : legs) {
        for (const auto& text : texts) {
            SCOPED_TRACE(std::string(leg.name) + ", " + std::to_string(text.size()) + " bytes");
            vault_cipher_testing::force_openssl_aes(leg.seal_with_openssl);
            const std::string image = seal("pw", text);
            vault_cipher_testing::force_openssl_aes(leg.open_with_openssl);
            EXPECT_EQ(open("pw", image), text);
            EXPECT_EQ(open("pW", image), std::string("ERROR: ") + kWrong);
            std::string damaged = image;
            damaged.back() = static_cast<char>(damaged.back() ^ 0x01);
            EXPECT_EQ(open("pw", damaged), std::string("ERROR: ") + kWrong);
        }
        // Opened with the leg's second implementation, still selected from the inner loop.
        EXPECT_EQ(open(known_password, known_image), known_text) << leg.name;
    }
    // Without this, later tests in the same process would stay on OpenSSL.
    vault_cipher_testing::force_openssl_aes(false);
}

}  // namespace
}  // namespace kuredora
