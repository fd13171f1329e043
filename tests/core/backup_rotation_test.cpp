#include "backup_rotation.hpp"

#include <gtest/gtest.h>

#include <set>

#include "test_support.hpp"

namespace kuredora {
namespace {

using platform::fault_injection::Operation;
using namespace std::chrono_literals;

class BackupRotation : public testing::DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        testing::write_bytes(vault(), "current vault image");
        fs::last_write_time(vault(), fs::file_time_type::clock::now() - 1h);
    }

    // An older backup, `age` before the vault was written.
    void old_backup(const fs::path& folder, const std::string& name, std::chrono::hours age) {
        testing::write_bytes(folder / name, name);
        fs::last_write_time(folder / name, fs::last_write_time(vault()) - age);
    }

    static std::set<std::string> names(const fs::path& folder) {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            found.insert(entry.path().filename().string());
        return found;
    }

    static std::set<std::string> new_backups(const fs::path& folder) {
        std::set<std::string> found;
        for (const auto& name : names(folder))
            if (name.rfind("vault_20", 0) == 0 && name.rfind("vault_2020", 0) != 0 &&
                is_backup_name(name))
                found.insert(name);
        return found;
    }
};

TEST_F(BackupRotation, CopiesTheVaultKeepingItsTimeAndPrunesToTheNewest) {
    for (int i = 1; i <= 5; ++i)
        old_backup(backups(), "vault_2020010" + std::to_string(i) + "_000000.bak",
                   std::chrono::hours(10 - i));
    ASSERT_TRUE(create_backup(vault(), std::nullopt, 3).ok());

    const auto fresh = new_backups(backups());
    ASSERT_EQ(fresh.size(), 1u);
    const fs::path copy = backups() / *fresh.begin();
    EXPECT_EQ(testing::read_bytes(copy), "current vault image");
    EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(vault()));
    EXPECT_EQ(names(backups()), (std::set<std::string>{*fresh.begin(), "vault_20200104_000000.bak",
                                                       "vault_20200105_000000.bak"}));
    // vault_YYYYmmdd_HHMMSS.bak in local time
    EXPECT_EQ(copy.filename().string().size(), std::string("vault_20250131_093005.bak").size());
}

TEST_F(BackupRotation, ZeroKeepsTheFolderExactlyAsItWas) {
    for (int i = 1; i <= 7; ++i) old_backup(backups(), "vault_" + std::to_string(i) + ".bak", 1h);
    const auto before = names(backups());
    ASSERT_TRUE(create_backup(vault(), std::nullopt, 0).ok());
    EXPECT_EQ(names(backups()), before);
}

TEST_F(BackupRotation, NothingToCopyWithoutAVault) {
    fs::remove(vault());
    ASSERT_TRUE(create_backup(vault(), std::nullopt, 5).ok());
    EXPECT_TRUE(!fs::exists(backups()) || fs::is_empty(backups()));
}

TEST_F(BackupRotation, TwoBackupsInTheSameSecondShareOneName) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        fs::remove_all(backups());
        const std::string second = platform::local_time_text("%Y%m%d_%H%M%S");
        ASSERT_TRUE(create_backup(vault(), std::nullopt, 5).ok());
        testing::write_bytes(vault(), "second image");
        ASSERT_TRUE(create_backup(vault(), std::nullopt, 5).ok());
        if (platform::local_time_text("%Y%m%d_%H%M%S") != second) continue;  // crossed a second
        EXPECT_EQ(names(backups()), std::set<std::string>{"vault_" + second + ".bak"});
        EXPECT_EQ(testing::read_bytes(backups() / ("vault_" + second + ".bak")), "second image");
        return;
    }
    GTEST_SKIP() << "never stayed within one second";
}

TEST_F(BackupRotation, OnlyVaultBakFilesAreCandidates) {
    const std::string others[] = {"notes.bak", "vault_1.BAK", "vault_20250131_093005.bak.old",
                                  "vault.bak", "vault_x.bak.tmp"};
    for (const auto& name : others) old_backup(backups(), name, 5h);
    fs::create_directories(backups() / "vault_x.bak");
    fs::create_directories(backups() / "sub");
    old_backup(backups() / "sub", "vault_20200101_000000.bak", 5h);
    old_backup(backups(), "vault_.bak", 5h);

    ASSERT_TRUE(create_backup(vault(), std::nullopt, 1).ok());
    auto left = names(backups());
    EXPECT_FALSE(left.count("vault_.bak")) << "an older candidate beyond the count goes";
    for (const auto& name : others) EXPECT_TRUE(left.count(name)) << name;
    EXPECT_TRUE(fs::is_directory(backups() / "vault_x.bak"));
    EXPECT_TRUE(fs::exists(backups() / "sub" / "vault_20200101_000000.bak"));

    purge_backups(std::nullopt);
    left = names(backups());
    EXPECT_TRUE(new_backups(backups()).empty());
    for (const auto& name : others) EXPECT_TRUE(left.count(name)) << name;
    EXPECT_TRUE(fs::is_directory(backups() / "vault_x.bak"));
}

TEST_F(BackupRotation, ChosenFolderIsTrimmedOfWhiteSpaceOrFallsBackToTheDefault) {
    const fs::path custom = root() / "my backups" / "nested";
    const std::pair<std::string, fs::path> cases[] = {
        {"", backups()},
        {"   ", backups()},
        {"\u3000\u3000", backups()},
        {" \u3000" + custom.string() + " \t", custom},
    };
    for (const auto& [given, expected] : cases) {
        fs::remove_all(backups());
        fs::remove_all(custom);
        auto folder = resolve_backup_folder(given);
        ASSERT_TRUE(folder.ok()) << folder.error();
        EXPECT_EQ(folder.value(), expected) << given;
        ASSERT_TRUE(create_backup(vault(), given, 5).ok());
        EXPECT_EQ(new_backups(expected).size(), 1u) << "custom folders are created on demand";
    }
    EXPECT_EQ(resolve_backup_folder(std::nullopt).value(), backups());
}

TEST_F(BackupRotation, PurgeNeverCreatesAChosenFolder) {
    const fs::path custom = root() / "absent";
    purge_backups(custom.string());
    EXPECT_FALSE(fs::exists(custom));
}

TEST_F(BackupRotation, Failures) {
    platform::fault_injection::fail_next(Operation::create_folders, 13);
    EXPECT_EQ(create_backup(vault(), std::nullopt, 5).error(),
              "バックアップディレクトリの作成に失敗しました: Permission denied (os error 13)");

    platform::fault_injection::fail_next(Operation::write_file, 28);
    EXPECT_EQ(create_backup(vault(), std::nullopt, 5).error(),
              "バックアップファイルの作成に失敗しました: No space left on device (os error 28)");
    EXPECT_TRUE(fs::is_empty(backups())) << "no partial copy is left";

    // The listing fails after the copy: the copy stands, nothing is pruned.
    for (int i = 1; i <= 3; ++i) old_backup(backups(), "vault_" + std::to_string(i) + ".bak", 2h);
    platform::fault_injection::fail_next(Operation::list_folder, 5);
    EXPECT_TRUE(create_backup(vault(), std::nullopt, 1).ok());
    EXPECT_EQ(names(backups()).size(), 4u);

    // A backup that cannot be deleted does not keep the others.
    platform::fault_injection::fail_next(Operation::remove_file, 13);
    EXPECT_TRUE(create_backup(vault(), std::nullopt, 1).ok());
    EXPECT_EQ(names(backups()).size(), 2u);
}

}  // namespace
}  // namespace kuredora
