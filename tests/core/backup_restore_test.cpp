#include "backup_restore.hpp"

#include <thread>

#include "test_support.hpp"
#include "vault_cipher.hpp"
#include "vault_store.hpp"

namespace kuredora {
namespace {

class BackupRestore : public testing::DataFolderTest {
protected:
    Status save(const EntryList& items, std::string_view password = "pw", bool clear = false) {
        return save_passwords({.master_password = password,
                               .items = items,
                               .clear_backups = clear,
                               .backup_path = std::nullopt});
    }
    std::vector<BackupFile> listed() {
        auto files = list_backups(std::nullopt);
        EXPECT_TRUE(files.ok()) << files.error();
        return files.ok() ? files.value() : std::vector<BackupFile>{};
    }
    void age(const std::string& name, int seconds_ago) {
        fs::last_write_time(backups() / name,
                            fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
    }
    Result<EntryList> restore(std::string_view name, std::string_view password = "pw") {
        return restore_backup({.master_password = password, .name = name, .backup_path = {}});
    }

    const EntryList first_ = {{"1", "メール", "taro", "hunter2"}};
    const EntryList second_ = {{"1", "メール", "taro", "hunter2"}, {"2", "銀行", "t", "p"}};
    const EntryList third_ = {{"3", "third", "x", "y"}};
};

TEST_F(BackupRestore, ListsTheBackupsNewestFirstAndPutsOneBack) {
    EXPECT_TRUE(listed().empty());
    ASSERT_TRUE(save(first_).ok());
    ASSERT_TRUE(save(second_).ok());  // backs up `first_`
    ASSERT_EQ(listed().size(), 1u);
    const std::string older = listed()[0].name;
    fs::rename(backups() / older, backups() / "vault_20240101_000000.bak");
    age("vault_20240101_000000.bak", 3600);
    ASSERT_TRUE(save(third_).ok());  // backs up `second_`
    testing::write_bytes(backups() / "notes.bak", "not a backup");

    auto files = listed();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].name, "vault_20240101_000000.bak");
    EXPECT_EQ(files[1].size, fs::file_size(backups() / files[1].name));
    EXPECT_GT(files[0].modified, files[1].modified);

    auto restored = restore("vault_20240101_000000.bak");
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_EQ(restored.value(), first_);
    EXPECT_EQ(load_passwords("pw").value(), first_);
    // The vault that was replaced became a backup first, like before any save.
    bool kept_third = false;
    for (const auto& file : listed()) {
        auto text = decrypt_vault("pw", testing::read_bytes(backups() / file.name));
        kept_third |= text.ok() && decode_entry_list(text.value().view()).value() == third_;
    }
    EXPECT_TRUE(kept_third);
    EXPECT_FALSE(fs::exists(app_folder() / "vault.enc.tmp"));
}

TEST_F(BackupRestore, RefusesWhatItCannotRestoreAndChangesNothing) {
    ASSERT_TRUE(save(first_).ok());
    ASSERT_TRUE(save(second_).ok());
    const std::string name = listed()[0].name;
    const std::string good = testing::read_bytes(backups() / name);
    const std::string vault_before = testing::read_bytes(vault());

    std::string flipped = good;
    flipped.back() = static_cast<char>(flipped.back() ^ 1);
    struct Case {
        const char* what;
        std::string content;  // empty: the file is gone
        std::string_view name;
        std::string message;
    };
    const Case cases[] = {
        {"made under another password", good, name, kMessageBackupOtherPassword},
        {"cut short", good.substr(0, 10), name, kMessageBackupDamaged},
        {"changed", flipped, name, kMessageBackupOtherPassword},
        {"vanished", "", name,
         std::string(kMessageBackupRead) + "No such file or directory (os error 2)"},
        {"a name outside the folder", good, "../vault_x.bak", kMessageBackupName},
        {"not a backup name", good, "vault.enc", kMessageBackupName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(backups() / name);
        if (!c.content.empty()) testing::write_bytes(backups() / name, c.content);
        const bool other_password = std::string_view(c.what) == "made under another password";
        auto restored = restore(c.name, other_password ? "another" : "pw");
        ASSERT_FALSE(restored.ok());
        EXPECT_EQ(restored.error(), c.message);
        EXPECT_EQ(testing::read_bytes(vault()), vault_before);
        EXPECT_FALSE(fs::exists(app_folder() / "vault.enc.tmp"));
    }
}

TEST_F(BackupRestore, ALostVaultComesBackFromItsBackup) {
    ASSERT_TRUE(save(first_).ok());
    ASSERT_TRUE(save(second_).ok());
    fs::remove(vault());
    auto restored = restore(listed()[0].name);
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_EQ(load_passwords("pw").value(), first_);
    EXPECT_EQ(listed().size(), 1u) << "no vault to back up, nothing pruned";
}

}  // namespace
}  // namespace kuredora
