#include "vault_store.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backup_rotation.hpp"
#include "command_dispatch.hpp"
#include "test_support.hpp"
#include "vault_cipher.hpp"

namespace kuredora {
namespace {

using platform::fault_injection::Operation;

constexpr const char* kWrong = "マスターパスワードが正しくないか、データが改ざんされています";

using testing::save_request;

class VaultStore : public testing::DataFolderTest {
protected:
    Result<SaveOutcome> save(const EntryList& items, std::string_view password = "pw") {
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
    // The names of one kind in the backup folder.
    std::vector<std::string> backup_names(BackupKind kind) const {
        std::vector<std::string> found;
        if (!fs::exists(backups())) return found;
        for (const auto& entry : fs::directory_iterator(backups()))
            if (backup_kind(entry.path().filename().string()) == kind)
                found.push_back(entry.path().filename().string());
        return found;
    }
    // What a backup holds, opened with the given password.
    EntryList backup_content(const std::string& name, std::string_view password) const {
        auto text = decrypt_vault(password, testing::read_bytes(backups() / name));
        EXPECT_TRUE(text.ok()) << name << ": " << text.error();
        if (!text) return {};
        auto items = decode_entry_list(text.value().view());
        return items.ok() ? items.value() : EntryList{};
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
    auto saved = save(two_);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(),
              "パスワード保管庫ファイルの更新に失敗しました: Input/output error (os error 5)");
    EXPECT_EQ(load("pw"), one_);
    EXPECT_FALSE(fs::exists(app_folder() / "vault.enc.tmp"));
    EXPECT_EQ(backup_names(BackupKind::rotating).size(), 1u)
        << "the backup step ran before the rename";
    EXPECT_EQ(backup_names(BackupKind::daily).size(), 1u);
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
    EXPECT_EQ(backup_names(BackupKind::rotating).size(), 1u)
        << "an ordinary save backs up the vault it replaces";
    EXPECT_EQ(backup_names(BackupKind::daily).size(), 1u) << "and keeps the day's first copy";
    EXPECT_EQ(backup_count(), 2u);

    // A new master password: the old backups go (they open only with the old one), and exactly
    // one copy of the vault under the new one is made at once.
    auto change = save_request("new", two_);
    change.clear_backups = true;
    change.current_master_password = "pw";
    auto changed = save_passwords(change);
    ASSERT_TRUE(changed.ok()) << changed.error();
    EXPECT_EQ(changed.value().backup_failure, std::nullopt);
    EXPECT_EQ(load("new"), two_);
    ASSERT_EQ(backup_count(), 1u);
    const auto fresh = backup_names(BackupKind::rotating);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(backup_content(fresh[0], "new"), two_);
    EXPECT_EQ(testing::read_bytes(backups() / fresh[0]), testing::read_bytes(vault()));

    // With backups off, a change still clears the old ones but makes none.
    auto change_off = save_request("newer", one_);
    change_off.clear_backups = true;
    change_off.auto_backup = false;
    change_off.current_master_password = "new";
    ASSERT_TRUE(save_passwords(change_off).ok());
    EXPECT_EQ(backup_count(), 0u);

    auto no_backup = save_request("newer", one_);
    no_backup.auto_backup = false;
    ASSERT_TRUE(save_passwords(no_backup).ok());
    EXPECT_EQ(backup_count(), 0u);
    EXPECT_EQ(load("newer"), one_);
}

TEST_F(VaultStore, TheDaysCopyIsOfTheVaultTheDaysFirstSaveReplaced) {
    const std::string name = daily_backup_name(local_today());
    ASSERT_TRUE(save(one_).ok());
    ASSERT_TRUE(save(two_).ok());
    ASSERT_TRUE(save(one_).ok());
    if (daily_backup_name(local_today()) != name) GTEST_SKIP() << "crossed midnight";
    EXPECT_EQ(backup_names(BackupKind::daily), std::vector<std::string>{name});
    EXPECT_EQ(backup_content(name, "pw"), one_);
    EXPECT_FALSE(backup_names(BackupKind::rotating).empty());
}

// Every copy a save makes is read back before the save answers: one the disk did not keep as it
// was written is deleted and told, and the save stands. The day's copy is not made again that
// day, so each case starts from a fresh data folder's state.
TEST_F(VaultStore, ABackupAlteredOnTheWayToTheDiskIsCaughtDeletedAndTold) {
    struct Case {
        const char* what;
        std::string altered;  // the end of the staged copy's name
        bool password_change;
        std::size_t rotating_left;
        std::size_t daily_left;
    };
    const Case cases[] = {
        {"the rotating copy", ".bak.tmp", false, 0, 1},
        {"the day's copy", daily_backup_name(local_today()) + ".tmp", false, 1, 0},
        {"the copy after a new master password", ".bak.tmp", true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(app_folder());
        ASSERT_TRUE(save(one_).ok());
        platform::fault_injection::alter_next(c.altered);
        auto request = save_request("pw", two_);
        request.clear_backups = c.password_change;
        auto saved = save_passwords(request);
        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_EQ(saved.value().backup_failure,
                  std::string(kMessageBackupCheck) + kMessageBackupCopyDiffers);
        EXPECT_EQ(load(), two_);
        EXPECT_EQ(backup_names(BackupKind::rotating).size(), c.rotating_left);
        EXPECT_EQ(backup_names(BackupKind::daily).size(), c.daily_left);
        // What is left is whole, and nothing half-made stays beside it.
        for (const auto kind : {BackupKind::rotating, BackupKind::daily})
            for (const auto& name : backup_names(kind))
                EXPECT_EQ(backup_content(name, "pw"), one_) << name;
        EXPECT_EQ(backup_count(), c.rotating_left + c.daily_left);
    }
    // Unarmed, the next save backs up as ever.
    auto saved = save(one_);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved.value().backup_failure, std::nullopt);
}

// A backup that cannot be made does not stop the save, and the save says so: a folder under a
// regular file cannot be created, whoever runs the test.
TEST_F(VaultStore, ABackupThatCannotBeMadeIsToldAndTheSaveStands) {
    testing::write_bytes(root() / "file", "x");
    const std::string unusable = (root() / "file" / "sub").string();
    const std::string reason =
        "バックアップディレクトリの作成に失敗しました: Not a directory (os error 20)";
    for (const bool password_change : {false, true}) {
        SCOPED_TRACE(password_change ? "a new master password" : "an ordinary save");
        ASSERT_TRUE(save(one_).ok());
        auto blocked = save_request("pw", two_);
        blocked.backup_path = unusable;
        blocked.clear_backups = password_change;
        auto saved = save_passwords(blocked);
        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_EQ(saved.value().backup_failure, reason);
        EXPECT_EQ(load(), two_);
    }
    // Set-up, with no vault to back up, has nothing to tell.
    fs::remove(vault());
    auto setup = save_request("pw", one_);
    setup.backup_path = unusable;
    setup.clear_backups = true;
    auto saved = save_passwords(setup);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved.value().backup_failure, std::nullopt);
}

// A save must know the password the vault on disk is sealed with: otherwise whoever can send a
// save (a page whose session is not the vault's) could overwrite the entries or seal them under
// a password of its own. A refusal changes nothing, backups included.
TEST_F(VaultStore, ASaveThatDoesNotKnowTheVaultsPasswordChangesNothing) {
    ASSERT_TRUE(save(one_).ok());
    ASSERT_TRUE(save(one_).ok());  // a rotating and a daily backup to keep
    std::string damaged;
    {
        auto image =
            encrypt_vault("pw", R"([{"id":"1","title":"t","account":"a","password":"p"}])");
        ASSERT_TRUE(image.ok());
        damaged = image.value();
        damaged.back() = static_cast<char>(damaged.back() ^ 1);  // the tag no longer matches
    }
    struct Case {
        const char* what;
        const char* password;
        std::optional<const char*> current;
        bool clear_backups;
        bool damage_first;
        const char* refusal;
    };
    const Case cases[] = {
        {"an ordinary save under another password", "other", std::nullopt, false, false,
         kMessageSaveWrongPassword},
        {"a change without the current password", "new", std::nullopt, true, false,
         kMessageSaveWrongPassword},
        {"a change with a wrong current password", "new", "wrong", true, false,
         kMessageSaveWrongPassword},
        {"a save over a damaged vault", "pw", std::nullopt, false, true, kMessageSaveDamagedVault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.damage_first) testing::write_bytes(vault(), damaged);
        const std::string before = testing::read_bytes(vault());
        const auto rotating = backup_names(BackupKind::rotating);
        auto request = save_request(c.password, two_);
        request.clear_backups = c.clear_backups;
        if (c.current) request.current_master_password = *c.current;
        auto saved = save_passwords(request);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), c.refusal);
        EXPECT_EQ(testing::read_bytes(vault()), before);
        EXPECT_EQ(backup_names(BackupKind::rotating), rotating);
        EXPECT_EQ(backup_names(BackupKind::daily).size(), 1u);
        EXPECT_FALSE(fs::exists(app_folder() / "vault.enc.tmp"));
    }

    // The change that knows the current password, as the page sends it.
    testing::write_bytes(vault(),
                         testing::read_bytes(backups() / backup_names(BackupKind::rotating)[0]));
    nlohmann::json args = nlohmann::json::parse(
        R"({"masterPassword":"new","currentMasterPassword":"pw","clearBackups":true,)"
        R"("items":[{"id":"2","title":"銀行","account":"t","password":"p"}]})");
    const auto reply = dispatch_command("save_passwords", args);
    ASSERT_TRUE(reply.ok) << reply.text();
    EXPECT_EQ(load("new"), (EntryList{{"2", "銀行", "t", "p"}}));
    EXPECT_EQ(load_passwords("pw").error(), kWrong);
}

// A new master password purges the old backups only once a copy of the new vault is on disk and
// opens with it: a copy that fails leaves the old ones, which still open with the old password.
TEST_F(VaultStore, ANewMasterPasswordKeepsTheOldBackupsUntilANewOneIsProven) {
    ASSERT_TRUE(save(one_).ok());
    ASSERT_TRUE(save(one_).ok());
    ASSERT_EQ(backup_count(), 2u);
    // Named as an earlier day's, so that the new copy cannot take its name within this second.
    fs::rename(backups() / backup_names(BackupKind::rotating).at(0),
               backups() / "vault_20260101_000000.bak");
    platform::fault_injection::alter_next(".bak.tmp");
    auto change = save_request("new", two_);
    change.clear_backups = true;
    change.current_master_password = "pw";
    auto changed = save_passwords(change);
    ASSERT_TRUE(changed.ok()) << changed.error();
    EXPECT_EQ(changed.value().backup_failure,
              std::string(kMessageBackupCheck) + kMessageBackupCopyDiffers);
    EXPECT_EQ(load("new"), two_);
    ASSERT_EQ(backup_count(), 2u) << "the old backups stay while no new one exists";
    for (const auto kind : {BackupKind::rotating, BackupKind::daily})
        for (const auto& name : backup_names(kind)) EXPECT_EQ(backup_content(name, "pw"), one_);

    // The next change that gets its copy made leaves that copy alone.
    auto again = save_request("newer", one_);
    again.clear_backups = true;
    again.current_master_password = "new";
    ASSERT_TRUE(save_passwords(again).ok());
    const auto left = backup_names(BackupKind::rotating);
    ASSERT_EQ(backup_count(), 1u);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(backup_content(left[0], "newer"), one_);
}

// Set-up creates the vault and never replaces one: a vault that appeared after the page asked
// whether there is one (a second window, a file synchroniser) is neither overwritten nor robbed
// of its backups, and the answer leads to unlocking it.
TEST_F(VaultStore, SettingUpCreatesAndNeverReplaces) {
    auto setup = save_request("first", one_);
    setup.create_only = true;
    setup.clear_backups = true;
    ASSERT_TRUE(save_passwords(setup).ok());
    EXPECT_EQ(load("first"), one_);

    ASSERT_TRUE(save(two_, "first").ok());  // backups of the vault, to be kept
    const std::string before = testing::read_bytes(vault());
    const auto count = backup_count();
    const EntryList nothing;  // the request holds a reference: the list must outlive it
    auto second = save_request("second", nothing);
    second.create_only = true;
    second.clear_backups = true;
    auto refused = save_passwords(second);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kMessageVaultAlreadyExists);
    EXPECT_EQ(testing::read_bytes(vault()), before);
    EXPECT_EQ(backup_count(), count);
    EXPECT_FALSE(fs::exists(app_folder() / "vault.enc.tmp"));

    // The last step itself never replaces: a file that takes the name between the check and the
    // rename stays, and the staged file goes.
    const fs::path staged_name = root() / "staged";
    const fs::path taken = root() / "taken";
    testing::write_bytes(taken, "put there by someone else");
    auto staged = platform::StagedFile::write(staged_name, "new vault");
    ASSERT_TRUE(staged.ok());
    auto created = staged.value().create(taken);
    ASSERT_TRUE(created.ok()) << created.error();
    EXPECT_FALSE(created.value());
    EXPECT_EQ(testing::read_bytes(taken), "put there by someone else");
    EXPECT_FALSE(fs::exists(staged_name));
    auto free_name = platform::StagedFile::write(staged_name, "new vault");
    ASSERT_TRUE(free_name.ok());
    auto made = free_name.value().create(root() / "free");
    ASSERT_TRUE(made.ok() && made.value());
    EXPECT_EQ(testing::read_bytes(root() / "free"), "new vault");
}

// A vault kept in a synchronised folder through a link: the save replaces the file there, the
// link stays, and the backups hold the file's content. A link to nothing is refused.
TEST_F(VaultStore, AVaultThatIsALinkStaysALink) {
    ASSERT_TRUE(save(one_).ok());
    const fs::path synced = root() / "synced";
    fs::create_directories(synced);
    const fs::path target = synced / "kozokura.vault";
    fs::rename(vault(), target);
    fs::create_symlink(target, vault());

    ASSERT_TRUE(save(two_).ok());
    EXPECT_TRUE(fs::is_symlink(vault()));
    EXPECT_EQ(fs::read_symlink(vault()), target);
    EXPECT_EQ(load(), two_);
    const auto rotating = backup_names(BackupKind::rotating);
    ASSERT_EQ(rotating.size(), 1u);
    EXPECT_EQ(backup_content(rotating[0], "pw"), one_);
    EXPECT_EQ(std::distance(fs::directory_iterator(synced), {}), 1) << "no temporary file left";
    EXPECT_FALSE(fs::exists(app_folder() / "vault.enc.tmp"));

    fs::remove(target);
    for (const bool create_only : {false, true}) {
        SCOPED_TRACE(create_only ? "set-up" : "an ordinary save");
        auto request = save_request("pw", one_);
        request.create_only = create_only;
        auto saved = save_passwords(request);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), std::string(kMessageVaultLinkDangling) + target.string());
        EXPECT_TRUE(fs::is_symlink(vault()));
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(std::distance(fs::directory_iterator(synced), {}), 0);
    }
}

// No save writes a vault the reader would refuse: the limit is the reader's, and the image is
// the entry list's text with a fixed header and tag.
TEST_F(VaultStore, AVaultAboveTheReadLimitIsRefusedBeforeAnythingIsWritten) {
    EXPECT_EQ(save_request("pw", one_).max_image_bytes, platform::kMaxReadBytes);
    ASSERT_TRUE(save(one_).ok());
    const std::string before = testing::read_bytes(vault());
    auto text = encode_entry_list(two_);
    ASSERT_TRUE(text.ok());
    const std::uint64_t image_size =
        text.value().size() + vault_format::kHeaderSize + vault_format::kTagSize;

    auto over = save_request("pw", two_);
    over.max_image_bytes = image_size - 1;
    auto refused = save_passwords(over);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kMessageVaultTooLarge);
    EXPECT_EQ(testing::read_bytes(vault()), before);
    EXPECT_EQ(backup_count(), 0u);

    auto at = save_request("pw", two_);
    at.max_image_bytes = image_size;
    ASSERT_TRUE(save_passwords(at).ok());
    EXPECT_EQ(fs::file_size(vault()), image_size);
    EXPECT_EQ(load(), two_);
}

}  // namespace
}  // namespace kuredora
