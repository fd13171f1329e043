// Writers behind a write lock that another process keeps: they wait a bounded time, then answer
// that the vault is busy and change nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "backup_restore.hpp"
#include "command_dispatch.hpp"
#include "data_paths.hpp"
#include "test_support.hpp"

namespace kuredora {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Another process holding an exclusive flock on a file until released (or until it ends).
class ForeignHolder {
public:
    // Returns only after the child has reported through the ready pipe, so a writer started after
    // construction meets a lock that is already held. The lock file's folder must exist
    // beforehand, since the child can create the file but not its folder.
    explicit ForeignHolder(const fs::path& lock_file) {
        int ready[2];
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(release_, O_CLOEXEC), 0);
        // The child opens the lock file itself after the fork, so the lock belongs to its own open
        // file and goes when the child ends.
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls in the child of a threaded test process. Its copy of
            // the release pipe's writing end goes, so that the parent's close is seen.
            ::close(release_[1]);
            ::close(ready[0]);
            const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            // No LOCK_NB here: the child waits if the lock is taken. A failed open or flock is
            // reported as 'n'.
            const char taken = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &taken, 1);
            char ignored;
            (void)!::read(release_[0], &ignored, 1);  // returns when the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        // Starts as 'n' so that a child that dies without writing fails the check below. With the
        // parent's writing end closed, the read then returns 0 instead of blocking.
        char taken = 'n';
        EXPECT_EQ(::read(ready[0], &taken, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(taken, 'y') << "the other process could not take the lock";
    }
    ~ForeignHolder() { release(); }
    ForeignHolder(const ForeignHolder&) = delete;
    ForeignHolder& operator=(const ForeignHolder&) = delete;

    // Closing the last writing end gives the child end-of-file; it exits and the kernel drops its
    // lock. Waiting for the exit means the lock is free on return. A second call, such as the
    // destructor's after an explicit release, does nothing because pid_ is -1 by then.
    void release() {
        if (pid_ <= 0) return;
        ::close(release_[1]);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    // The parent closes the reading end in the constructor, so release() has only the writing end
    // left to close.
    int release_[2] = {-1, -1};
};

class WriteLock : public testing::DataFolderTest {
protected:
    // Must be the file the writing commands lock, or a holder on it would block none of them.
    fs::path lock_file() const { return app_folder() / "write.lock"; }

    // Parses a fresh value on each call, because decoding may take the entries out of the
    // arguments. It touches no fixture state, so the writer threads can call it at once.
    static CommandReply run(const char* name, const char* args) {
        json parsed = json::parse(args);
        return dispatch_command(name, parsed);
    }
};

// Uses the password the tests seal their vault with, so once the lock is free the save is not
// refused for a wrong password.
constexpr const char* kSavePasswords =
    R"({"masterPassword":"pw","items":[{"id":"2","title":"新","account":"a","password":"p"}]})";
// The settings travel as a string inside the JSON, hence the double escaping; the file ends up
// holding {"autoLockMinutes":9}.
constexpr const char* kSaveSettings = R"({"settingsJson":"{\"autoLockMinutes\":9}"})";

TEST_F(WriteLock, WritersGiveUpWithTheBusyMessageAndChangeNothing) {
    ASSERT_TRUE(run("save_passwords",
                    R"({"masterPassword":"pw","items":[{"id":"1","title":"旧","account":"a",)"
                    R"("password":"p"}]})")
                    .ok);
    ASSERT_TRUE(run("save_settings", R"({"settingsJson":"{\"autoLockMinutes\":5}"})").ok);
    const std::string vault_before = testing::read_bytes(vault());
    const std::string settings_before = testing::read_bytes(app_folder() / "settings.json");
    // Counted after both saves, when the lock file is already there, so the holder's opening it
    // adds no entry.
    const auto folder_before = std::distance(fs::directory_iterator(app_folder()), {});

    ForeignHolder holder(lock_file());
    // Every writing command at once, so the test waits out the patience only once.
    struct Case {
        const char* name;
        const char* args;
        CommandReply reply;
        Clock::duration waited{};
    };
    // Filled completely before a thread starts: each thread keeps a reference to its element,
    // which a later push_back could move.
    std::vector<Case> cases;
    cases.push_back({"save_passwords", kSavePasswords, {}});
    cases.push_back({"save_settings", kSaveSettings, {}});
    // The test makes no backup of this name, so the busy answer also shows that the lock is
    // settled before the backup is looked for.
    cases.push_back(
        {"restore_backup", R"({"masterPassword":"pw","name":"vault_20260101_000000.bak"})", {}});
    std::vector<std::thread> writers;
    for (Case& c : cases)
        writers.emplace_back([&c] {
            const auto started = Clock::now();
            c.reply = run(c.name, c.args);
            c.waited = Clock::now() - started;
        });
    // Replies and times are written by the threads without a lock, so they may be read only after
    // the joins.
    for (auto& writer : writers) writer.join();

    for (const Case& c : cases) {
        EXPECT_FALSE(c.reply.ok) << c.name;
        // The message alone, without a command's prefix in front.
        EXPECT_EQ(c.reply.text(), kMessageWriteLockBusy) << c.name;
        EXPECT_GE(c.waited, kWriteLockPatience) << c.name << " gave up before its time";
    }
    EXPECT_EQ(testing::read_bytes(vault()), vault_before);
    EXPECT_EQ(testing::read_bytes(app_folder() / "settings.json"), settings_before);
    EXPECT_EQ(std::distance(fs::directory_iterator(app_folder()), {}), folder_before)
        << "no temporary file or backup left";
    // Commands that write no data-folder file do not wait for the lock.
    const auto looked =
        run("read_backup_entries", R"({"masterPassword":"pw","name":"vault_20200101_000000.bak"})");
    // The holder still has the lock here: an error about the missing file, not the busy message,
    // shows the command got past it.
    EXPECT_EQ(looked.text(),
              std::string(kMessageBackupRead) + "No such file or directory (os error 2)");
    EXPECT_TRUE(run("check_backup_folder", "{}").ok);
    const auto verified = run("verify_backups", R"({"masterPassword":"pw"})");
    EXPECT_TRUE(verified.ok) << verified.text();

    holder.release();
    EXPECT_TRUE(run("save_passwords", kSavePasswords).ok);
    EXPECT_TRUE(run("save_settings", kSaveSettings).ok);
    json load = json::parse(R"({"masterPassword":"pw"})");
    EXPECT_EQ(json::parse(dispatch_command("load_passwords", load).text())[0]["title"], "新");
    EXPECT_EQ(testing::read_bytes(app_folder() / "settings.json"), R"({"autoLockMinutes":9})");
}

TEST_F(WriteLock, AWriterReleasedWithinThePatienceGoesAhead) {
    fs::create_directories(app_folder());
    ForeignHolder holder(lock_file());
    std::thread releaser([&] {
        // Has to stay shorter than kWriteLockPatience, or the save would answer busy.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.release();
    });
    const auto started = Clock::now();
    const auto reply = run("save_settings", kSaveSettings);
    const auto waited = Clock::now() - started;
    // The thread uses holder by reference and release() is not synchronised, so it must end before
    // holder's destructor runs.
    releaser.join();
    EXPECT_TRUE(reply.ok) << reply.text();
    EXPECT_GE(waited, std::chrono::milliseconds(300)) << "the writer did not wait for the holder";
}

TEST_F(WriteLock, PlatformLockAnswersNothingWhileAnotherHoldsItAndALinkIsRefused) {
    fs::create_directories(app_folder());
    {
        ForeignHolder holder(lock_file());
        // Three outcomes are told apart: an error, success with an empty value when the patience
        // runs out, and success with the lock.
        auto busy = platform::lock_exclusively(lock_file(), std::chrono::milliseconds(50));
        ASSERT_TRUE(busy.ok()) << busy.error();
        EXPECT_FALSE(busy.value().has_value());
    }
    auto mine = platform::lock_exclusively(lock_file(), std::chrono::milliseconds(0));
    ASSERT_TRUE(mine.ok()) << mine.error();
    EXPECT_TRUE(mine.value().has_value()) << "free, so taken even without patience";

    const fs::path link = app_folder() / "linked.lock";
    fs::create_symlink(lock_file(), link);
    // The lock on the target is still held by mine, yet the answer is an error and not the empty
    // value of a busy lock: the link itself is refused.
    EXPECT_FALSE(platform::lock_exclusively(link, std::chrono::milliseconds(0)).ok())
        << "a lock file is never opened through a link";
}

// Something planted at the lock file's name (a folder, a link, a FIFO) can never be held by a
// writer: every writing command fails at once, naming the lock file, instead of waiting for it
// or going ahead without a lock. The waiting writers above answer the busy message instead.
TEST_F(WriteLock, APlantedLockFileFailsEveryWriteNamingIt) {
    ASSERT_TRUE(run("save_passwords", kSavePasswords).ok);
    const std::string vault_before = testing::read_bytes(vault());
    testing::write_bytes(root() / "elsewhere", "x");
    struct Case {
        const char* what;
        void (*plant)(const fs::path& lock, const fs::path& root);
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }},
        {"a link to a file",
         [](const fs::path& lock, const fs::path& root) {
             fs::create_symlink(root / "elsewhere", lock);
         }},
        {"a link to nothing",
         [](const fs::path& lock, const fs::path& root) {
             fs::create_symlink(root / "nothing", lock);
         }},
        {"a FIFO", [](const fs::path& lock, const fs::path&) { ::mkfifo(lock.c_str(), 0600); }},
    };
    // Only the start and the end of the message are compared; the text between them may differ
    // with what was planted.
    const std::string named = std::string(kMessageWriteLockUnusable) + lock_file().string() + ": ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the lock file of the first save or the previous case's plant. A link is removed
        // itself, not its target, so "elsewhere" survives.
        fs::remove_all(lock_file());
        c.plant(lock_file(), root());
        for (const char* name : {"save_passwords", "save_settings"}) {
            const auto reply = run(
                name, std::string_view(name) == "save_passwords" ? kSavePasswords : kSaveSettings);
            EXPECT_FALSE(reply.ok) << name;
            EXPECT_TRUE(reply.text().starts_with(named)) << name << ": " << reply.text();
            EXPECT_TRUE(reply.text().ends_with(kMessageWriteLockUnusableAdvice)) << reply.text();
        }
        EXPECT_EQ(testing::read_bytes(vault()), vault_before);
        // No save of settings succeeds before this point, so the file's mere existence would mean
        // a write without the lock.
        EXPECT_FALSE(fs::exists(app_folder() / "settings.json"));
        EXPECT_EQ(testing::read_bytes(root() / "elsewhere"), "x");
    }
    fs::remove_all(lock_file());
    EXPECT_TRUE(run("save_settings", kSaveSettings).ok) << "a real lock file is made again";
}

}  // namespace
}  // namespace kuredora
