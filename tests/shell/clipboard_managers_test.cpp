#include "clipboard_managers.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace kuredora::shell {
namespace {

namespace fs = std::filesystem;

// A folder laid out like /proc: one folder per process, holding its name in `comm`.
class FakeProcRoot : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kuredora-proc-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    static void process(const fs::path& proc, const std::string& folder, const std::string& comm) {
        fs::create_directories(proc / folder);
        std::ofstream(proc / folder / "comm") << comm << '\n';
    }

    fs::path root_;
};

TEST_F(FakeProcRoot, NamesEachKnownManagerOnceByItsShownName) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> processes;  // folder, comm
        std::vector<std::string> found;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{{"1", "systemd"}, {"812", "bash"}, {"913", "copyq-helper"}}, {}},
        {{{"4021", "copyq"}}, {"CopyQ"}},
        {{{"77", "diodon"}, {"78", "gpaste-daemon"}, {"79", "xfce4-clipman"}, {"80", "copyq"}},
         {"CopyQ", "GPaste", "Clipman", "Diodon"}},
        // Plasma's clipboard is Klipper inside plasmashell: named once with the standalone one.
        {{{"300", "plasmashell"}, {"301", "klipper"}}, {"Klipper"}},
        {{{"5", "clipman"}}, {"clipman"}},
        // Two CopyQ processes (its server and a client), one name.
        {{{"10", "copyq"}, {"11", "copyq"}}, {"CopyQ"}},
        // Only process folders count: /proc/self and friends repeat a process under a name.
        {{{"self", "copyq"}, {"thread-self", "diodon"}, {"12a", "klipper"}}, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const fs::path proc = root_ / std::to_string(i);
        fs::create_directories(proc);
        for (const auto& [folder, comm] : cases[i].processes) process(proc, folder, comm);
        EXPECT_EQ(running_clipboard_managers(proc), cases[i].found) << "case " << i;
    }
}

TEST_F(FakeProcRoot, AProcessWithoutANameOrNoProcessFolderFindsNone) {
    fs::create_directories(root_ / "42");  // a process that ended while the folder was read
    EXPECT_TRUE(running_clipboard_managers(root_).empty());
    EXPECT_TRUE(running_clipboard_managers(root_ / "missing").empty());
}

}  // namespace
}  // namespace kuredora::shell
