#include "backup_restore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "command_dispatch.hpp"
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
    fs::create_symlink(backups() / ours, backups() / "vault_link.bak");
    ASSERT_EQ(::mkfifo((backups() / "vault_fifo.bak").c_str(), 0600), 0);
    {
        const int fd = ::open((backups() / "vault_huge.bak").c_str(), O_WRONLY | O_CREAT, 0600);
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
    EXPECT_EQ(names, (std::vector<std::string>{listed(BackupKind::daily)[0].name, ours,
                                               "vault_huge.bak"}));

    const std::pair<std::string, std::string> refusals[] = {
        {cp932_name, kMessageBackupName},
        {"vault_link.bak", std::string(kMessageBackupRead) + "not a regular file"},
        {"vault_fifo.bak", std::string(kMessageBackupRead) + "not a regular file"},
        {"vault_huge.bak", std::string(kMessageBackupRead) + "File too large (os error 27)"},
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

    for (const bool disk_full : {true, false}) {
        SCOPED_TRACE(disk_full ? "the disk is full" : "folders stand at the copy's names");
        std::vector<fs::path> planted;
        if (disk_full) {
            platform::fault_injection::fail_next(platform::fault_injection::Operation::write_file,
                                                 ENOSPC);
        } else {
            for (const auto& taken : testing::backup_names_from_now())
                if (taken != name && fs::create_directory(backups() / taken))
                    planted.push_back(backups() / taken);
        }
        auto restored = restore(name);
        ASSERT_FALSE(restored.ok());
        EXPECT_TRUE(restored.error().starts_with(kMessageRestoreSafetyCopy)) << restored.error();
        EXPECT_EQ(testing::read_bytes(vault()), vault_before);
        EXPECT_FALSE(fs::exists(app_folder() / "vault.enc.tmp"));
        EXPECT_EQ(listed().size(), 1u);
        for (const auto& folder : planted) fs::remove(folder);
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
    fs::create_symlink(backups() / rotating, backups() / "vault_link.bak");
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
         "vault_link.bak",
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
        {"vault_20240106_000000.bak", sealed("another", third_json), "otherPassword", 0},
        {"vault_20240107_000000.bak", altered, "damaged", 0},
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
        age(c.name, seconds_ago += 10);  // the order the list gives them in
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
