/*
 * Exercises claim_instance against real files: each test makes a fresh data folder, puts something
 * at the name `instance.lock` in it, claims the folder and checks the answer. What can be replaced
 * must give `first`, a folder with content `unavailable`, and a lock already held `taken`. The
 * tests also check that the user's own files come through unchanged.
 */
#include "process_guard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "test_support.hpp"

namespace kuredora::shell {
namespace {

namespace fs = std::filesystem;

// A temporary folder of its own (the data-folder fixture's), removed afterwards.
class InstanceGuard : public testing::DataFolderTest {
protected:
    // A data folder of its own for one case.
    fs::path folder(const std::string& name) {
        const fs::path path = root() / name;
        fs::create_directories(path);
        return path;
    }
};

TEST_F(InstanceGuard, OddThingsAtTheLockFilesNameAreReplacedAndTheClaimHeld) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& lock, const fs::path& elsewhere)> plant;
    };
    const Case cases[] = {
        {"nothing yet", [](const fs::path&, const fs::path&) {}},
        {"a regular file", [](const fs::path& lock, const fs::path&) { std::ofstream{lock}; }},
        {"a link to a file elsewhere",
         [](const fs::path& lock, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere, lock);
         }},
        {"a dangling link",
         [](const fs::path& lock, const fs::path&) { fs::create_symlink("/nonexistent/x", lock); }},
        {"a FIFO", [](const fs::path& lock, const fs::path&) { ::mkfifo(lock.c_str(), 0600); }},
        {"an empty folder",
         [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }},
    };
    int index = 0;
    for (const Case& c : cases) {
        const fs::path data = folder("case" + std::to_string(index++));
        // The index has already moved on, so "case0" goes with "elsewhere1". The file lies outside
        // the data folder, where only a followed link could reach it.
        const fs::path elsewhere = root() / ("elsewhere" + std::to_string(index));
        std::ofstream(elsewhere) << "the user's file";
        const fs::path lock = data / "instance.lock";
        c.plant(lock, elsewhere);

        std::string failure;
        EXPECT_EQ(claim_instance(data, failure), InstanceClaim::first) << c.name << ": " << failure;
        // symlink_status looks at the entry itself; fs::status would follow a link and accept one
        // that points to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock))) << c.name;
        std::ifstream kept(elsewhere);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's file")
            << c.name << ": a link was followed";
        // The claim holds: a second start of the same folder finds it taken.
        EXPECT_EQ(claim_instance(data, failure), InstanceClaim::taken) << c.name;
    }
}

TEST_F(InstanceGuard, AFolderWithSomethingInItStaysAndTheClaimIsUnavailable) {
    const fs::path data = folder("full");
    // The file put inside makes this folder non-empty. The empty one in the test above is
    // replaced, but here that would delete content.
    fs::create_directories(data / "instance.lock");
    std::ofstream(data / "instance.lock" / "notes.txt") << "kept";
    std::string failure;
    EXPECT_EQ(claim_instance(data, failure), InstanceClaim::unavailable);
    EXPECT_NE(failure.find("instance.lock"), std::string::npos) << failure;
    EXPECT_TRUE(fs::exists(data / "instance.lock" / "notes.txt"));
}

TEST_F(InstanceGuard, ALockHeldElsewhereIsTaken) {
    const fs::path data = folder("held");
    const int other = ::open((data / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
    // A flock lock belongs to the open file description, so this one conflicts with a lock taken
    // through another open, even within the same process.
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    std::string failure;
    EXPECT_EQ(claim_instance(data, failure), InstanceClaim::taken);
    ::close(other);
}

}  // namespace
}  // namespace kuredora::shell
