// The Windows side of the platform layer, run under wine. Where wine answers differently from
// Windows, the test says so.

#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <thread>

#include "app_identity.hpp"
#include "backup_rotation.hpp"
#include "data_paths.hpp"
#include "platform.hpp"
#include "settings_store.hpp"

namespace kuredora {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the runtime from turning "\r\n" into "\n", so comparisons are byte for byte. A
// file that cannot be opened reads as an empty string, which fails any comparison with expected
// text.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of its own under the system's temporary folder, removed afterwards.
class WindowsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number and the test's name together keep test processes running side by side
        // out of each other's folders. Numbers get reused, so anything left under the same name is
        // removed before the folder is created.
        root_ = fs::temp_directory_path() /
                ("kuredora-windows-" + std::to_string(::GetCurrentProcessId()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        // With an error code, remove_all does not throw for a file that cannot be deleted, such as
        // one still open, so the clean-up cannot fail a test.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path root_;
};

// Uses the account's own data folder instead of a WindowsFolder, so the settings saved here stay
// behind after the test.
TEST(WindowsDataFolder, IsTheRoamingAppDataFolderWithTheIdentifier) {
    const auto roaming = platform::roaming_app_data_folder();
    ASSERT_TRUE(roaming.has_value());
    // Under wine: C:\users\<user>\AppData\Roaming, inside the temporary WINEPREFIX.
    EXPECT_EQ(roaming->filename(), "Roaming");
    EXPECT_EQ(roaming->parent_path().filename(), "AppData");

    auto folder = data_folder();
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(folder.value(), *roaming / app::kIdentifier);
    // The folder must exist by the time data_folder() returns, because the save below writes into
    // it.
    EXPECT_TRUE(fs::is_directory(folder.value()));
    EXPECT_EQ(vault_file_path().value(), folder.value() / "vault.enc");

    // The settings store works there too: written through its temporary file, read back.
    ASSERT_TRUE(save_settings("{\"autoLockMinutes\":15}").ok());
    EXPECT_EQ(load_settings().value(), "{\"autoLockMinutes\":15}");
    EXPECT_FALSE(fs::exists(folder.value() / "settings.json.tmp"));
}

TEST_F(WindowsFolder, ReplacingAFileKeepsTheOldOrTheNewContentAndLeavesNoTemporary) {
    const fs::path target = root_ / "vault.enc";
    // The first call finds the target's name free and the second finds it taken. On Windows these
    // are different cases, since a plain move refuses an existing name.
    ASSERT_TRUE(platform::replace_durably(target, root_ / "vault.enc.tmp", "first").ok());
    ASSERT_TRUE(platform::replace_durably(target, root_ / "vault.enc.tmp", "second").ok());
    EXPECT_EQ(read_all(target), "second");
    EXPECT_FALSE(fs::exists(root_ / "vault.enc.tmp"));

    // A leftover at the temporary name is replaced, not appended to.
    { std::ofstream(root_ / "vault.enc.tmp") << "a much longer leftover of an interrupted save"; }
    // "third" is only 5 bytes, so writing over the longer leftover without truncating it would
    // leave its tail in the target.
    ASSERT_TRUE(platform::replace_durably(target, root_ / "vault.enc.tmp", "third").ok());
    EXPECT_EQ(read_all(target), "third");
}

// Set-up's last step: the staged vault takes a free name, and never one that is taken.
TEST_F(WindowsFolder, CreatingAFileNeverReplacesOne) {
    const fs::path target = root_ / "vault.enc";
    auto first = platform::StagedFile::write(root_ / "vault.enc.tmp", "first");
    ASSERT_TRUE(first.ok());
    auto created = first.value().create(target);
    ASSERT_TRUE(created.ok()) << created.error();
    // The result has two layers: ok() tells whether the step ran without an error, value() whether
    // the target was created.
    EXPECT_TRUE(created.value());
    auto second = platform::StagedFile::write(root_ / "vault.enc.tmp", "second");
    ASSERT_TRUE(second.ok());
    auto refused = second.value().create(target);
    // A taken name is an ordinary answer, ok with false, and not an error.
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_FALSE(refused.value());
    EXPECT_EQ(read_all(target), "first");
    // `second` is still in scope, so its temporary must be gone once the refused create() returns,
    // without waiting for the destructor.
    EXPECT_FALSE(fs::exists(root_ / "vault.enc.tmp"));
}

// A folder planted at the lock file's name fails at once, naming the file.
TEST_F(WindowsFolder, AFolderAtTheLockFilesNameFailsAtOnce) {
    fs::create_directory(root_ / "write.lock");
    auto lock = lock_data_folder_for_writing(root_);
    ASSERT_FALSE(lock.ok());
    // Only the start is compared, so the rest of the message may vary.
    EXPECT_TRUE(std::string_view(lock.error()).starts_with(kMessageWriteLockUnusable))
        << lock.error();
}

TEST_F(WindowsFolder, FailuresReadAsTheSystemsMessageWithItsNumber) {
    // The parent folder is missing too, which gives error 3 (path not found) and not 2 (file not
    // found).
    auto missing = platform::read_file(root_ / "no such folder" / "vault.enc");
    ASSERT_FALSE(missing.ok());
    // Windows: "The system cannot find the path specified." for error 3.
    EXPECT_NE(missing.error().find(" (os error 3)"), std::string::npos) << missing.error();
    // Longer than the suffix alone, so the system's text must be there as well.
    EXPECT_GT(missing.error().size(), std::string(" (os error 3)").size());
    // System message texts normally end in "\r\n", which has to be cut off before the number is
    // appended.
    EXPECT_EQ(missing.error().find('\r'), std::string::npos) << "no line end inside the text";

    // The suffix is 13 characters long. The text before it depends on the system's language, so
    // only the end is compared.
    EXPECT_EQ(platform::describe_os_error(5).substr(platform::describe_os_error(5).size() - 13),
              " (os error 5)");
    auto folder = platform::read_file(root_);
    EXPECT_FALSE(folder.ok());
}

TEST_F(WindowsFolder, BackupsAreNamedInLocalTimeAndListedWithKindsAndTimes) {
    const fs::path vault = root_ / "vault.enc";
    { std::ofstream(vault, std::ios::binary) << "image"; }
    // Three hours back, so a copy stamped with the time of copying could not pass for one that
    // kept the vault's time.
    const auto vault_time = fs::last_write_time(vault) - std::chrono::hours(3);
    fs::last_write_time(vault, vault_time);

    const std::time_t before = std::time(nullptr);
    const std::string folder_text = (root_ / "backups").string();
    ASSERT_TRUE(create_backup(vault, folder_text, 5).ok());
    const std::time_t after = std::time(nullptr);

    auto entries = platform::list_folder(root_ / "backups");
    ASSERT_TRUE(entries.ok()) << entries.error();
    ASSERT_EQ(entries.value().size(), 1u);
    const auto& backup = entries.value()[0];
    EXPECT_TRUE(backup.is_regular_file);
    EXPECT_EQ(backup.size, 5u);
    // The copy keeps the vault's modification time, as the system's file copy does.
    EXPECT_EQ(backup.modified, vault_time);

    bool named_now = false;
    // The backup was named at some second between `before` and `after`, so each of them is tried.
    // If the clock moves from 10:00:00 to 10:00:01 during the copy, either name passes.
    for (std::time_t t = before; t <= after; ++t) {
        std::tm local{};
        // Microsoft's localtime_s takes the result first and the time second, the reverse of the C
        // standard's order.
        localtime_s(&local, &t);
        char name[40];
        std::strftime(name, sizeof name, "vault_%Y%m%d_%H%M%S.bak", &local);
        named_now |= backup.name == name;
    }
    EXPECT_TRUE(named_now) << backup.name;

    // A folder whose name looks like a backup's must still be listed, but not as a regular file.
    fs::create_directories(root_ / "backups" / "vault_folder.bak");
    entries = platform::list_folder(root_ / "backups");
    ASSERT_EQ(entries.value().size(), 2u);
    for (const auto& entry : entries.value())
        EXPECT_EQ(entry.is_regular_file, entry.name != "vault_folder.bak") << entry.name;
}

TEST_F(WindowsFolder, AWriterWaitsForTheLockOfAnother) {
    const fs::path lock_file = root_ / "write.lock";
    auto first = platform::lock_exclusively(lock_file, std::chrono::seconds(30));
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(first.value().has_value());
    bool second_taken = false;
    std::thread other([&] {
        auto second = platform::lock_exclusively(lock_file, std::chrono::seconds(30));
        second_taken = second.ok() && second.value().has_value();
    });
    // Gives the other thread time to reach the lock, while staying far below its 30 seconds of
    // patience.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(second_taken) << "the second writer must wait";
    // Must come before join(): with the lock still held, the other thread would wait out its
    // patience and come back without it.
    first.value().reset();  // released
    other.join();
    EXPECT_TRUE(second_taken);
}

TEST_F(WindowsFolder, AWriterGivesUpOnALockHeldBeyondItsPatience) {
    const fs::path lock_file = root_ / "write.lock";
    auto held = platform::lock_exclusively(lock_file, std::chrono::milliseconds(0));
    ASSERT_TRUE(held.ok()) << held.error();
    ASSERT_TRUE(held.value().has_value()) << "a free lock is taken at once";
    const auto started = std::chrono::steady_clock::now();
    // Both locks are asked for by the same process, so the lock has to exclude a second holder
    // there too, not only other processes.
    auto busy = platform::lock_exclusively(lock_file, std::chrono::milliseconds(300));
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(busy.ok()) << busy.error();
    // Running out of patience is reported as ok with an empty optional; errors are kept for real
    // failures.
    EXPECT_FALSE(busy.value().has_value());
    EXPECT_GE(waited, std::chrono::milliseconds(300)) << "gave up before its time";
    held.value().reset();
    // With no patience at all, this succeeds only if the reset above has already released the
    // lock.
    auto again = platform::lock_exclusively(lock_file, std::chrono::milliseconds(0));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(again.value().has_value());
}

}  // namespace
}  // namespace kuredora
