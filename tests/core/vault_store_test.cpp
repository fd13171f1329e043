#include "vault_store.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vault_cipher.hpp"

namespace kuredora {
namespace {

using platform::fault_injection::Operation;

constexpr const char* kWrong = "マスターパスワードが正しくないか、データが改ざんされています";

using testing::save_request;

class VaultStore : public testing::DataFolderTest {
protected:
    Status save(const EntryList& items, std::string_view password = "pw") {
        return save_passwords(save_request(password, items));
    }
    EntryList load(std::string_view password = "pw") {
        auto items = load_passwords(password);
        EXPECT_TRUE(items.ok()) << items.error();
        return items.ok() ? items.value() : EntryList{};
    }
    std::size_t backup_count() const {
        if (!fs::exists(backups())) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(backups()), {}));
    }

    const EntryList one_ = {{"1", "メール", "taro", "hunter2"}};
    const EntryList two_ = {{"1", "メール", "taro", "hunter2"}, {"2", "銀行", "t", "p"}};
};

TEST_F(VaultStore, LifecycleFromANewMachine) {
    EXPECT_FALSE(is_vault_initialized());
    EXPECT_TRUE(fs::is_directory(app_folder()));
    EXPECT_EQ(load("anything"), EntryList{});
    EXPECT_FALSE(fs::exists(vault()));

    ASSERT_TRUE(save(one_).ok());
    EXPECT_TRUE(is_vault_initialized());
    EXPECT_EQ(load(), one_);
    EXPECT_EQ(load_passwords("PW").error(), kWrong);
    EXPECT_EQ(fs::status(vault()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(backup_count(), 0u) << "the first save has no vault to back up";
    EXPECT_FALSE(fs::exists(app_folder() / "vault.enc.tmp"));
}

TEST_F(VaultStore, AFolderNamedLikeTheVault) {
    fs::create_directories(vault());
    EXPECT_TRUE(is_vault_initialized());
    EXPECT_EQ(load_passwords("pw").error(),
              "ファイル読み込みに失敗しました: Is a directory (os error 21)");
}

TEST_F(VaultStore, DamagedOrForeignVaultsFailWithoutChangingTheFile) {
    testing::write_bytes(vault(), "0123456789");
    EXPECT_EQ(load_passwords("pw").error(), "暗号化データが破損しているか形式が不正です");
    EXPECT_EQ(testing::read_bytes(vault()), "0123456789");

    // Sealed correctly, but the text inside is not an entry list.
    auto image = encrypt_vault("pw", R"([{"id":"1"}])");
    ASSERT_TRUE(image.ok());
    testing::write_bytes(vault(), image.value());
    EXPECT_EQ(load_passwords("pw").error(), "JSON解析に失敗しました: missing field `title`");
}

TEST_F(VaultStore, AFailedRenameKeepsThePreviousVaultAndRemovesTheTemporaryFile) {
    ASSERT_TRUE(save(one_).ok());
    platform::fault_injection::fail_next(Operation::replace_file, 5, "vault.enc");  // EIO
    auto saved = save(two_, "new password");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(),
              "パスワード保管庫ファイルの更新に失敗しました: Input/output error (os error 5)");
    EXPECT_EQ(load("pw"), one_);
    EXPECT_FALSE(fs::exists(app_folder() / "vault.enc.tmp"));
    EXPECT_EQ(backup_count(), 1u) << "the backup step ran before the rename";
}

TEST_F(VaultStore, AFailedTemporaryWriteChangesNothingAndALeftoverDoesNotBlockTheNextSave) {
    ASSERT_TRUE(save(one_).ok());
    const std::string before = testing::read_bytes(vault());
    platform::fault_injection::fail_next(Operation::write_file, 28, "vault.enc.tmp");
    auto saved = save(two_);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(),
              "一時ファイルの書き込みに失敗しました: No space left on device (os error 28)");
    EXPECT_EQ(testing::read_bytes(vault()), before);
    EXPECT_EQ(backup_count(), 0u);

    testing::write_bytes(app_folder() / "vault.enc.tmp", "half-written leftover");
    ASSERT_TRUE(save(two_).ok());
    EXPECT_EQ(load(), two_);
    EXPECT_FALSE(fs::exists(app_folder() / "vault.enc.tmp"));
}

TEST_F(VaultStore, BackupChoices) {
    ASSERT_TRUE(save(one_).ok());
    ASSERT_TRUE(save(two_).ok());
    EXPECT_EQ(backup_count(), 1u) << "an ordinary save backs up the vault it replaces";

    // A new master password: old backups go and none is made, whatever autoBackup says.
    auto change = save_request("new", two_);
    change.clear_backups = true;
    ASSERT_TRUE(save_passwords(change).ok());
    EXPECT_EQ(backup_count(), 0u);
    EXPECT_EQ(load("new"), two_);

    auto no_backup = save_request("new", one_);
    no_backup.auto_backup = false;
    ASSERT_TRUE(save_passwords(no_backup).ok());
    EXPECT_EQ(backup_count(), 0u);

    // A backup that cannot be made does not stop the save.
    testing::write_bytes(root() / "file", "x");
    const std::string unusable = (root() / "file" / "sub").string();
    auto blocked = save_request("new", two_);
    blocked.backup_path = unusable;
    ASSERT_TRUE(save_passwords(blocked).ok());
    EXPECT_EQ(load("new"), two_);
}

}  // namespace
}  // namespace kuredora
