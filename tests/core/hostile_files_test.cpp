// What others can leave in the data folder: planted links and leftovers at the temporary names,
// devices, FIFOs and huge files where the vault or the settings belong. Real files throughout.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <future>

#include "backup_rotation.hpp"
#include "settings_store.hpp"
#include "test_support.hpp"
#include "vault_store.hpp"

namespace kuredora {
namespace {

using namespace std::chrono_literals;

using testing::save_request;

// lstat looks at the name itself, so a link left in place shows up as a link and fails the S_ISREG
// checks, where stat would report the target's mode. If lstat fails, the failure is recorded and
// the zeroed struct gives mode 0, which is neither a regular file nor a folder.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

class HostileFiles : public testing::DataFolderTest {
protected:
    fs::path settings() const { return app_folder() / "settings.json"; }
    const EntryList one_ = {{"1", "メール", "taro", "hunter2"}};
    // Differs from one_ by a second entry, so a later load tells which of two saves is on disk.
    const EntryList two_ = {{"1", "メール", "taro", "hunter2"}, {"2", "銀行", "t", "p"}};
};

TEST_F(HostileFiles, PlantedLinksAndLeftoversAtTemporaryNamesAreReplacedNotFollowed) {
    ASSERT_TRUE(save_passwords(save_request("pw", one_)).ok());  // a vault to back up
    const fs::path target = root() / "someone-elses-file";
    testing::write_bytes(target, "precious");

    std::vector<fs::path> planted = {app_folder() / "vault.enc.tmp",
                                     app_folder() / "settings.json.tmp"};
    fs::create_directories(backups());
    // The name of the next backup depends on the clock, so a link is planted for each candidate
    // the helper returns.
    for (const auto& name : testing::backup_names_from_now())
        planted.push_back(backups() / (name + ".tmp"));
    planted.push_back(backups() / (daily_backup_name(local_today()) + ".tmp"));
    // create_symlink throws when the name is taken, so this loop also shows that the first save
    // left nothing behind at these names.
    for (const auto& link : planted) fs::create_symlink(target, link);

    ASSERT_TRUE(save_passwords(save_request("pw", two_)).ok());
    ASSERT_TRUE(save_settings("{}").ok());

    // A write through any of the links would have replaced this text.
    EXPECT_EQ(testing::read_bytes(target), "precious");
    for (const auto& file : {vault(), settings()}) {
        EXPECT_TRUE(S_ISREG(mode_of(file))) << file;
        // The mask keeps the set-id and sticky bits besides the nine permission bits, so the mode
        // must be exactly 0600.
        EXPECT_EQ(mode_of(file) & 07777, 0600u) << file;
    }
    EXPECT_EQ(load_passwords("pw").value(), two_);
    // symlink_status does not follow links: even a dangling one would count as still present here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(app_folder() / "vault.enc.tmp")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(app_folder() / "settings.json.tmp")));
    int made = 0;
    for (const auto& entry : fs::directory_iterator(backups())) {
        // Planted links may still lie here under their .tmp names; only real backup names are
        // counted.
        if (!is_backup_name(entry.path().filename().string())) continue;
        ++made;
        EXPECT_TRUE(S_ISREG(mode_of(entry.path())));
        EXPECT_EQ(mode_of(entry.path()) & 07777, 0600u);
    }
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(S_ISREG(mode_of(backups() / daily_backup_name(local_today()))));

    // A world-writable leftover does not lend its mode to the new vault.
    testing::write_bytes(app_folder() / "vault.enc.tmp", "leftover");
    // perms::all is 0777. A save that reused the leftover and renamed it into place would carry
    // that mode over to the vault.
    fs::permissions(app_folder() / "vault.enc.tmp", fs::perms::all);
    ASSERT_TRUE(save_passwords(save_request("pw", one_)).ok());
    EXPECT_EQ(mode_of(vault()) & 07777, 0600u);
}

TEST_F(HostileFiles, SpecialFilesAreRefusedPromptlyAndTheNextCommandWorks) {
    fs::create_directories(app_folder());
    const fs::path huge = root() / "huge";
    {
        // Sparse: one byte past the limit, no disk space used.
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(platform::kMaxReadBytes + 1)), 0);
        ::close(fd);
    }
    const fs::path fifo = root() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* what;
        fs::path points_to;
        const char* description;
    };
    const Case cases[] = {
        {"a link to /dev/zero", "/dev/zero", "not a regular file"},
        {"a FIFO", fifo, "not a regular file"},
        {"a file above the size limit", huge, "File too large (os error 27)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_symlink(c.points_to, vault());
        fs::create_symlink(c.points_to, settings());
        // A FIFO without a writer would block a plain open forever: run it apart, with a bound.
        auto loaded = std::async(std::launch::async, [] { return load_passwords("pw"); });
        ASSERT_EQ(loaded.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(loaded.get().error(), std::string(kMessageVaultRead) + c.description);
        auto settings_text = load_settings();
        EXPECT_EQ(settings_text.error(), std::string(kMessageSettingsRead) + c.description);

        // A save writes through a vault link, and this one points to no vault: it is refused,
        // the link stays, and what it points to is untouched.
        EXPECT_EQ(save_passwords(save_request("pw", one_)).error(),
                  std::string(kMessageVaultRead) + c.description);
        EXPECT_TRUE(fs::is_symlink(vault()));
        // The settings file is only ever stored as the program's own file: the link goes.
        ASSERT_TRUE(save_settings("{}").ok());
        EXPECT_EQ(load_settings().value(), "{}");
        fs::remove(vault());
        fs::remove(settings());
    }
    EXPECT_EQ(fs::file_size(huge), platform::kMaxReadBytes + 1);
}

TEST_F(HostileFiles, SettingUpAfterTheVaultWasLostKeepsItsBackups) {
    ASSERT_TRUE(save_passwords(save_request("pw", one_)).ok());
    ASSERT_TRUE(save_passwords(save_request("pw", two_)).ok());
    ASSERT_EQ(std::distance(fs::directory_iterator(backups()), {}), 2);  // rotating and daily
    fs::remove(vault());                                                 // deleted by mistake

    // The first-start form creates a vault with the request to clear backups.
    const EntryList empty;
    auto setup = save_request("another", empty);
    setup.clear_backups = true;
    ASSERT_TRUE(save_passwords(setup).ok());
    ASSERT_EQ(std::distance(fs::directory_iterator(backups()), {}), 2);
    for (const auto& entry : fs::directory_iterator(backups())) {
        fs::copy_file(entry.path(), vault(), fs::copy_options::overwrite_existing);
        EXPECT_EQ(load_passwords("pw").value(), one_) << entry.path();
    }

    // With a vault in place, a new master password still clears them; the one copy left is of
    // the vault under the new password.
    auto change = save_request("new", two_);
    change.clear_backups = true;
    change.current_master_password = "pw";  // the vault is a backup put back by hand
    ASSERT_TRUE(save_passwords(change).ok());
    ASSERT_EQ(std::distance(fs::directory_iterator(backups()), {}), 1);
    EXPECT_EQ(testing::read_bytes(fs::directory_iterator(backups())->path()),
              testing::read_bytes(vault()));
}

TEST_F(HostileFiles, ABackupPathWithNulIsUnusableAndNamesNoOtherFile) {
    ASSERT_TRUE(save_passwords(save_request("pw", one_)).ok());
    const fs::path file = root() / "notes.txt";
    testing::write_bytes(file, "my notes");
    // The NUL is added by count because a "\0" literal would convert to an empty string. A C call
    // given this path stops at the NUL and would reach notes.txt.
    const std::string with_nul = file.string() + std::string(1, '\0');

    auto save = save_request("pw", two_);
    save.backup_path = with_nul;
    ASSERT_TRUE(save_passwords(save).ok()) << "a backup failure never fails the save";
    EXPECT_EQ(testing::read_bytes(file), "my notes");
    EXPECT_EQ(load_passwords("pw").value(), two_);
    // Asked directly, the resolver reports the failure that the save above passes over.
    EXPECT_FALSE(resolve_backup_folder(with_nul).ok());
}

TEST_F(HostileFiles, FoldersWeCreateArePrivate) {
    // With the root gone, the saves have to create every folder checked below themselves.
    fs::remove_all(root());
    ASSERT_TRUE(save_passwords(save_request("pw", one_)).ok());
    ASSERT_TRUE(save_passwords(save_request("pw", two_)).ok());
    const fs::path custom = root() / "elsewhere" / "kept";
    const std::string custom_text = custom.string();
    auto save = save_request("pw", one_);
    save.backup_path = custom_text;
    ASSERT_TRUE(save_passwords(save).ok());
    // "elsewhere" is only a parent on the way to the chosen folder, yet it must be as private as
    // the folder itself.
    for (const auto& folder : {root(), app_folder(), backups(), root() / "elsewhere", custom}) {
        EXPECT_TRUE(S_ISDIR(mode_of(folder))) << folder;
        EXPECT_EQ(mode_of(folder) & 07777, 0700u) << folder;
    }
}

}  // namespace
}  // namespace kuredora
