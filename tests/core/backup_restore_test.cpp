#include "backup_restore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "command_dispatch.hpp"
#include "import_export.hpp"
#include "test_support.hpp"
#include "vault_cipher.hpp"
#include "vault_store.hpp"

namespace kuredora {
namespace {

class BackupRestore : public testing::DataFolderTest {
protected:
    Result<SaveOutcome> save(const EntryList& items, std::string_view password = "pw",
                             bool clear = false) {
        return save_passwords({.master_password = password,
                               .items = items,
                               .clear_backups = clear,
                               .backup_path = std::nullopt});
    }
    // The listed backups of one kind (a save also keeps the day's copy beside its rotating one).
    std::vector<BackupFile> listed(BackupKind kind = BackupKind::rotating) {
        auto files = list_backups(std::nullopt);
        EXPECT_TRUE(files.ok()) << files.error();
        std::vector<BackupFile> found;
        if (files.ok())
            for (const auto& file : files.value())
                if (file.kind == kind) found.push_back(file);
        return found;
    }
    // Every file under the data folder with its content and time: what "changes nothing" means.
    std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot() const {
        std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
        for (const auto& entry : fs::recursive_directory_iterator(root()))
            files[entry.path().string()] = {
                entry.is_regular_file() ? testing::read_bytes(entry.path()) : "",
                fs::symlink_status(entry.path()).type() == fs::file_type::symlink
                    ? fs::file_time_type{}
                    : entry.last_write_time()};
        return files;
    }
    void age(const std::string& name, int seconds_ago) {
        fs::last_write_time(backups() / name,
                            fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
    }
    Result<EntryList> restore(std::string_view name, std::string_view password = "pw") {
        return restore_backup({.master_password = password, .name = name, .backup_path = {}});
    }

    // Names of ours with something at them that is not a backup.
    static constexpr const char* kLink = "vault_20200101_000001.bak";
    static constexpr const char* kFifo = "vault_20200101_000002.bak";
    static constexpr const char* kHuge = "vault_20200101_000003.bak";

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

// A vault that is a link into a synchronised folder stays one through a restore: the file it
// points to is replaced, in its folder, and the vault it held is the safety copy.
TEST_F(BackupRestore, ARestoreKeepsAVaultThatIsALinkALink) {
    ASSERT_TRUE(save(first_).ok());
    ASSERT_TRUE(save(second_).ok());  // backs up `first_`
    const std::string backup = listed()[0].name;
    const fs::path synced = root() / "synced";
    fs::create_directories(synced);
    const fs::path target = synced / "kozokura.vault";
    fs::rename(app_folder() / "vault.enc", target);
    fs::create_symlink(target, app_folder() / "vault.enc");

    auto restored = restore(backup);
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_TRUE(fs::is_symlink(app_folder() / "vault.enc"));
    EXPECT_EQ(load_passwords("pw").value(), first_);
    EXPECT_EQ(std::distance(fs::directory_iterator(synced), {}), 1) << "no temporary file left";
    bool kept_second = false;
    for (const auto& file : listed()) {
        auto text = decrypt_vault("pw", testing::read_bytes(backups() / file.name));
        kept_second |= text.ok() && decode_entry_list(text.value().view()).value() == second_;
    }
    EXPECT_TRUE(kept_second);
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

// What a shared or removable backup folder may hold beside our own backups. The list answers
// whatever is there (as the page gets it: through the dispatcher, as JSON), and a restore of any
// of them is refused with its reason and leaves the vault as it was.
TEST_F(BackupRestore, HostileBackupFolderContentsNeitherListNorRestoreNorStopTheProgram) {
    ASSERT_TRUE(save(first_).ok());
    ASSERT_TRUE(save(second_).ok());
    const std::string ours = listed()[0].name;
    const std::string vault_before = testing::read_bytes(vault());

    // A copy named in code page 932 (コピー), as a Windows machine names it on a USB stick.
    const std::string cp932_name = "vault_\x83\x52\x83\x73\x81\x5B.bak";
    fs::copy_file(backups() / ours, backups() / cp932_name);
    fs::create_symlink(backups() / ours, backups() / kLink);
    ASSERT_EQ(::mkfifo((backups() / kFifo).c_str(), 0600), 0);
    {
        const int fd = ::open((backups() / kHuge).c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(platform::kMaxReadBytes + 1)), 0);  // sparse
        ::close(fd);
    }

    nlohmann::json no_args = nlohmann::json::object();
    const auto reply = dispatch_command("list_backups", no_args);
    ASSERT_TRUE(reply.ok) << reply.text();
    std::vector<std::string> names;
    for (const auto& file : nlohmann::json::parse(reply.text()))
        names.push_back(file.at("name").get<std::string>());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{listed(BackupKind::daily)[0].name, ours}))
        << "a file above the read limit is no vault image";

    const std::pair<std::string, std::string> refusals[] = {
        {cp932_name, kMessageBackupName},
        {kLink, std::string(kMessageBackupRead) + "not a regular file"},
        {kFifo, std::string(kMessageBackupRead) + "not a regular file"},
        {kHuge, std::string(kMessageBackupRead) + "File too large (os error 27)"},
    };
    for (const auto& [name, message] : refusals) {
        SCOPED_TRACE(name);
        auto restored = restore(name);
        ASSERT_FALSE(restored.ok());
        EXPECT_EQ(restored.error(), message);
        EXPECT_EQ(testing::read_bytes(vault()), vault_before);
    }
    // Pruning leaves alone what is not ours: only our own backups count and go.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(save(i % 2 == 0 ? first_ : second_).ok());
    EXPECT_TRUE(fs::exists(backups() / cp932_name));
}

// A restore replaces the vault on purpose: without a verified copy of what it replaces (the
// backup folder full, or not a folder at all) it does nothing.
TEST_F(BackupRestore, ARestoreWhoseSafetyCopyCannotBeMadeIsRefusedAndChangesNothing) {
    ASSERT_TRUE(save(first_).ok());
    ASSERT_TRUE(save(second_).ok());
    // An older name than any the copy could take.
    const std::string name = "vault_20240101_000000.bak";
    fs::rename(backups() / listed()[0].name, backups() / name);
    const std::string vault_before = testing::read_bytes(vault());

    const fs::path not_a_folder = root() / "a file";
    testing::write_bytes(not_a_folder, "x");
    for (const bool disk_full : {true, false}) {
        SCOPED_TRACE(disk_full ? "the disk is full" : "the current backup folder is a file");
        if (disk_full)
            platform::fault_injection::fail_next(platform::fault_injection::Operation::write_file,
                                                 ENOSPC);
        const std::string current = disk_full ? "" : not_a_folder.string();
        auto restored = restore_backup({.master_password = "pw",
                                        .name = name,
                                        .backup_path = {},
                                        .current_backup_path = current});
        ASSERT_FALSE(restored.ok());
        EXPECT_TRUE(restored.error().starts_with(kMessageRestoreSafetyCopy)) << restored.error();
        EXPECT_EQ(testing::read_bytes(vault()), vault_before);
        EXPECT_FALSE(fs::exists(app_folder() / "vault.enc.tmp"));
        EXPECT_EQ(listed().size(), 1u);
    }
    // With backups off the user chose no copy: the restore goes ahead.
    auto restored = restore_backup(
        {.master_password = "pw", .name = name, .backup_path = {}, .auto_backup = false});
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_EQ(load_passwords("pw").value(), first_);
}

// Looking into a backup (to take entries back from it) reads it as a restore would and refuses
// what a restore refuses, with the same messages, but never writes: the data folder is the same
// file for file afterwards, whatever the outcome.
TEST_F(BackupRestore, ReadingABackupAnswersItsEntriesAndChangesNothing) {
    ASSERT_TRUE(save(first_).ok());
    ASSERT_TRUE(save(second_).ok());
    const std::string rotating = listed()[0].name;
    const std::string daily = listed(BackupKind::daily)[0].name;
    const std::string good = testing::read_bytes(backups() / rotating);
    fs::create_symlink(backups() / rotating, backups() / kLink);
    const auto read = [](std::string_view name, std::string_view password) {
        nlohmann::json args = {{"masterPassword", password}, {"name", name}};
        const auto reply = dispatch_command("read_backup_entries", args);
        return std::pair{reply.ok, std::string(reply.text())};
    };
    const std::string first_json(encode_entry_list(first_).value().view());

    struct Case {
        const char* what;
        std::string content;  // written to the rotating backup first; empty: the file is gone
        std::string name;
        std::string_view password;
        std::pair<bool, std::string> reply;
    };
    const Case cases[] = {
        {"the rotating copy", good, rotating, "pw", {true, first_json}},
        {"the day's copy", good, daily, "pw", {true, first_json}},
        {"another password", good, rotating, "another", {false, kMessageBackupOtherPassword}},
        {"cut short", good.substr(0, 10), rotating, "pw", {false, kMessageBackupDamaged}},
        {"vanished",
         "",
         rotating,
         "pw",
         {false, std::string(kMessageBackupRead) + "No such file or directory (os error 2)"}},
        {"a link",
         good,
         kLink,
         "pw",
         {false, std::string(kMessageBackupRead) + "not a regular file"}},
        {"a name outside the folder", good, "../vault.enc", "pw", {false, kMessageBackupName}},
        {"not a backup name", good, "vault.enc", "pw", {false, kMessageBackupName}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(backups() / rotating);
        if (!c.content.empty()) testing::write_bytes(backups() / rotating, c.content);
        const auto before = snapshot();
        EXPECT_EQ(read(c.name, c.password), c.reply);
        EXPECT_EQ(snapshot(), before);
    }
}

// Proving the backups opens each with the master password and says what it found, file by file in
// the list's order, with the vault's own figures first; it writes nothing, whatever it finds.
TEST_F(BackupRestore, VerifyingTheBackupsTellsEachOneApartAndChangesNothing) {
    ASSERT_TRUE(save(first_).ok());
    ASSERT_TRUE(save(second_).ok());
    const std::string rotating = listed()[0].name;
    const std::string daily = listed(BackupKind::daily)[0].name;
    const std::string good = testing::read_bytes(backups() / rotating);
    const auto sealed = [](std::string_view password, std::string_view text) {
        auto image = encrypt_vault(password, text);
        EXPECT_TRUE(image.ok()) << image.error();
        return image.ok() ? image.value() : std::string();
    };
    const std::string third_json(encode_entry_list(third_).value().view());
    std::string altered = good;
    altered.back() = static_cast<char>(altered.back() ^ 0x20);

    struct Case {
        std::string name;
        std::string content;  // empty: a copy the saves made, left as it is
        const char* state;
        int entries;  // for one that opens
    };
    const Case cases[] = {
        {rotating, "", "opens", 1},
        {daily, "", "opens", 1},
        {"vault_20240107_000000.bak", sealed("another", third_json), "otherPassword", 0},
        {"vault_20240106_000000.bak", altered, "damaged", 0},
        {"vault_20240105_000000.bak", good.substr(0, good.size() / 2), "damaged", 0},
        {"vault_20240104_000000.bak", good.substr(0, 10), "damaged", 0},
        {"vault_20240103_000000.bak", "not a vault at all", "damaged", 0},
        {"vault-daily_20240102.bak", sealed("pw", "{\"not\":\"a list\"}"), "damaged", 0},
        {"vault-daily_20240101.bak", sealed("pw", third_json), "opens", 1},
    };
    testing::write_bytes(backups() / "notes.txt", "not a backup name: never listed");
    int seconds_ago = 0;
    for (const auto& c : cases) {
        if (!c.content.empty()) testing::write_bytes(backups() / c.name, c.content);
        age(c.name, seconds_ago -= 10);  // the list goes by the names, not by these times
    }

    const auto verify = [](std::string_view args) {
        auto parsed = nlohmann::json::parse(args);
        const auto reply = dispatch_command("verify_backups", parsed);
        return std::pair{reply.ok, std::string(reply.text())};
    };
    const auto milliseconds = [](const fs::path& path) {
        return platform::unix_milliseconds(fs::last_write_time(path));
    };
    nlohmann::ordered_json expected = {
        {"vault",
         {{"path", vault().string()},
          {"size", fs::file_size(vault())},
          {"modified", milliseconds(vault())},
          {"entries", 2},
          {"trashed", 0},
          {"idsUnique", true}}},
        {"backupFolder", backups().string()},
        {"backups", nlohmann::ordered_json::array()},
    };
    for (const auto& c : cases) {
        // Shorter than any vault image: not taken for a backup at all.
        if (fs::file_size(backups() / c.name) < kMinimumImageBytes) continue;
        nlohmann::ordered_json row = {
            {"name", c.name},
            {"kind", c.name.starts_with("vault-daily_") ? "daily" : "rotating"},
            {"size", fs::file_size(backups() / c.name)},
            {"modified", milliseconds(backups() / c.name)},
            {"state", c.state},
        };
        if (std::string_view(c.state) == "opens") row["entries"] = c.entries;
        expected["backups"].push_back(row);
    }

    auto before = snapshot();
    EXPECT_EQ(verify(R"({"masterPassword":"pw"})"), std::pair(true, expected.dump()));
    EXPECT_EQ(snapshot(), before);

    // The vault must open; a folder that is not there has no backups and is not made.
    EXPECT_EQ(verify(R"({"masterPassword":"another"})"),
              std::pair(false, std::string(kMessageWrongPassword)));
    const fs::path missing = root() / "no-such-folder";
    expected["backupFolder"] = missing.string();
    expected["backups"] = nlohmann::ordered_json::array();
    EXPECT_EQ(
        verify(nlohmann::json{{"masterPassword", "pw"}, {"backupPath", missing.string()}}.dump()),
        std::pair(true, expected.dump()));
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(snapshot(), before);

    // A vault whose trash holds an entry under a live entry's id: counted apart, and told.
    PasswordItem carrier{std::string(kTrashCarrierId), "ゴミ箱", "", ""};
    PasswordItem deleted = second_[1];
    deleted.deleted_at = "1765000000000";
    carrier.trash = {deleted, third_[0]};
    EntryList doubled = second_;
    doubled.push_back(carrier);
    auto no_backup = testing::save_request("pw", doubled);
    no_backup.auto_backup = false;
    ASSERT_TRUE(save_passwords(no_backup).ok());
    expected["vault"]["size"] = fs::file_size(vault());
    expected["vault"]["modified"] = milliseconds(vault());
    expected["vault"]["trashed"] = 2;
    expected["vault"]["idsUnique"] = false;
    EXPECT_EQ(
        verify(nlohmann::json{{"masterPassword", "pw"}, {"backupPath", missing.string()}}.dump()),
        std::pair(true, expected.dump()));
}

// The safety copy is made first, then the vault written, and only then is anything pruned, and
// never the backup restored nor the safety copy: a restore that fails half way (here the vault's
// new image cannot be written) has lost no backup, and one that succeeds keeps both, even with
// the vault's file dated before every backup (a clock set back before the last save).
TEST_F(BackupRestore, ARestoreNeverPrunesTheBackupItRestoresNorItsSafetyCopy) {
    ASSERT_TRUE(save(first_).ok());
    ASSERT_TRUE(save(second_).ok());
    ASSERT_TRUE(save(third_).ok());
    // Two backups older than anything made now, their files newer than the vault's.
    const std::string oldest = "vault_20240101_000000.bak";
    const std::string older = "vault_20240102_000000.bak";
    fs::rename(backups() / listed()[1].name, backups() / oldest);  // of `first_`
    fs::rename(backups() / listed()[0].name, backups() / older);   // of `second_`
    fs::last_write_time(vault(), fs::file_time_type::clock::now() - std::chrono::hours(24));
    const auto request = [&](std::string_view name) {
        return RestoreRequest{
            .master_password = "pw", .name = name, .backup_path = {}, .max_backups = 1};
    };

    platform::fault_injection::fail_next(platform::fault_injection::Operation::write_file, ENOSPC,
                                         "vault.enc.tmp");
    auto failed = restore_backup(request(oldest));
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(fs::exists(backups() / oldest)) << "the restore failed: nothing pruned";
    EXPECT_TRUE(fs::exists(backups() / older));
    EXPECT_EQ(load_passwords("pw").value(), third_);

    const auto before = listed();
    auto restored = restore_backup(request(oldest));
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_EQ(load_passwords("pw").value(), first_);
    EXPECT_TRUE(fs::exists(backups() / oldest)) << "the backup restored stays";
    EXPECT_FALSE(fs::exists(backups() / older)) << "pruned to the count after the restore";
    bool third_kept = false;
    for (const auto& file : listed()) {
        auto text = decrypt_vault("pw", testing::read_bytes(backups() / file.name));
        third_kept |= text.ok() && decode_entry_list(text.value().view()).value() == third_;
    }
    EXPECT_TRUE(third_kept) << "the vault replaced is in a backup";
    EXPECT_EQ(listed().size(), 2u) << before.size();
}

// A backup restored from a folder used before (「以前のフォルダー」) is only read there: that
// folder is neither pruned nor written, and the safety copy goes to the current backup folder.
TEST_F(BackupRestore, ARestoreFromAnotherFolderOnlyReadsIt) {
    const fs::path earlier = root() / "earlier backups";
    const std::string earlier_text = earlier.string();
    for (int i = 0; i < 5; ++i) {
        auto to_earlier = testing::save_request("pw", i % 2 ? first_ : second_);
        to_earlier.backup_path = earlier_text;
        ASSERT_TRUE(save_passwords(to_earlier).ok());
    }
    auto files = list_backups(earlier_text);
    ASSERT_TRUE(files.ok());
    ASSERT_GE(files.value().size(), 3u);
    const std::string name = files.value().back().name;
    const auto before = snapshot();

    auto restored = restore_backup({.master_password = "pw",
                                    .name = name,
                                    .backup_path = earlier_text,
                                    .max_backups = 1,
                                    .current_backup_path = ""});
    ASSERT_TRUE(restored.ok()) << restored.error();
    for (const auto& entry : fs::recursive_directory_iterator(earlier)) {
        SCOPED_TRACE(entry.path().string());
        ASSERT_TRUE(before.count(entry.path().string()));
        EXPECT_EQ(before.at(entry.path().string()).first, testing::read_bytes(entry.path()));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(earlier), {}),
              static_cast<std::ptrdiff_t>(files.value().size()));
    ASSERT_EQ(listed().size(), 1u) << "the safety copy, in the current folder";
    auto text = decrypt_vault("pw", testing::read_bytes(backups() / listed()[0].name));
    EXPECT_EQ(decode_entry_list(text.value().view()).value(), second_);

    // Through the command, as the page sends it: the current folder named ("" the default).
    nlohmann::json args = {{"masterPassword", "pw"},
                           {"name", name},
                           {"backupPath", earlier_text},
                           {"maxBackups", 1},
                           {"currentBackupPath", ""}};
    EXPECT_TRUE(dispatch_command("restore_backup", args).ok);
    EXPECT_EQ(std::distance(fs::directory_iterator(earlier), {}),
              static_cast<std::ptrdiff_t>(files.value().size()));
}

// A backup folder has to be given whole: a relative one would be resolved against wherever the
// program was started. A save still goes through and tells the backup it could not make.
TEST_F(BackupRestore, ARelativeBackupFolderIsRefusedAndNeverResolvedHere) {
    ASSERT_TRUE(save(first_).ok());
    const fs::path here = root() / "current directory";
    fs::create_directories(here);
    const fs::path previous = fs::current_path();
    fs::current_path(here);
    const std::string message = std::string(kMessageBackupFolderRelative) +
                                std::string(platform::absolute_folder_example()) + "）";
    for (const std::string relative : {"backups", "~/backups", "D:/MyPasswordBackups", "./b"}) {
        SCOPED_TRACE(relative);
        const auto checked = check_backup_folder(relative);
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error(), message);
        auto request = testing::save_request("pw", second_);
        request.backup_path = relative;
        auto saved = save_passwords(request);
        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_EQ(saved.value().backup_failure, message);
        EXPECT_EQ(list_backups(relative).ok() ? "" : list_backups(relative).error(), message);
    }
    fs::current_path(previous);
    EXPECT_TRUE(fs::is_empty(here));
    EXPECT_EQ(load_passwords("pw").value(), second_);
}

// A backup pruned by a save while the check ran is told as gone, not as damaged.
TEST_F(BackupRestore, ABackupPrunedDuringTheCheckIsToldAsGone) {
    ASSERT_TRUE(save(first_).ok());
    ASSERT_TRUE(save(second_).ok());
    auto files = list_backups(std::nullopt);
    ASSERT_TRUE(files.ok());
    ASSERT_EQ(files.value().size(), 2u);
    fs::remove(backups() / files.value()[0].name);
    auto checked = check_backups("pw", backups(), files.value());
    ASSERT_TRUE(checked.ok()) << checked.error();
    EXPECT_TRUE(checked.value()[0].gone);
    EXPECT_FALSE(checked.value()[1].gone);
    EXPECT_EQ(checked.value()[1].state, ImageState::opens);
}

// An export never writes over a backup, wherever it sits (a folder chosen for backups before is
// not known any more): a file named as one of ours is refused, and so is a link to one.
TEST_F(BackupRestore, AnExportNeverWritesOverAFileNamedAsABackup) {
    ASSERT_TRUE(save(first_).ok());
    const fs::path elsewhere = root() / "old backups";
    fs::create_directories(elsewhere);
    const std::string backup = (elsewhere / "vault_20240101_000000.bak").string();
    testing::write_bytes(backup, "an earlier backup");
    fs::create_symlink(backup, elsewhere / "passwords.csv");
    const std::string refused[] = {backup, (elsewhere / "vault-daily_20240101.bak").string(),
                                   (elsewhere / "vault_20240101_000000-2.bak").string(),
                                   (elsewhere / "passwords.csv").string()};
    for (const auto& path : refused) {
        SCOPED_TRACE(path);
        auto count = export_passwords("pw", path, std::nullopt);
        ASSERT_FALSE(count.ok());
        EXPECT_EQ(count.error(), kMessageExportOverBackupName);
    }
    EXPECT_EQ(testing::read_bytes(backup), "an earlier backup");
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), {}), 2);
    EXPECT_TRUE(
        export_passwords("pw", (elsewhere / "vault_notes.csv").string(), std::nullopt).ok());
}

TEST_F(BackupRestore, TheDaysCopyIsListedAsSuchAndRestores) {
    ASSERT_TRUE(save(first_).ok());
    ASSERT_TRUE(save(second_).ok());
    ASSERT_TRUE(save(third_).ok());
    nlohmann::json no_args = nlohmann::json::object();
    const auto reply = nlohmann::json::parse(dispatch_command("list_backups", no_args).text());
    std::map<std::string, std::string> kinds;
    for (const auto& file : reply) kinds[file.at("name")] = file.at("kind");
    const std::string daily = daily_backup_name(local_today());
    ASSERT_EQ(kinds.count(daily), 1u);
    EXPECT_EQ(kinds[daily], "daily");
    // Two saves within one second share one rotating name.
    EXPECT_GE(std::count_if(kinds.begin(), kinds.end(),
                            [](const auto& kind) { return kind.second == "rotating"; }),
              1);

    auto restored = restore(daily);
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_EQ(restored.value(), first_) << "the vault the day's first save replaced";
    EXPECT_EQ(load_passwords("pw").value(), first_);
}

}  // namespace
}  // namespace kuredora
