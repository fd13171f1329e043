/*
 * Checks how vault backups are made, named, thinned and purged, using real files under the test's
 * data folder. The fixture writes a vault dated an hour back; a test then seeds older files, runs
 * a backup function and compares the names, bytes and times left behind. Rotating copies are
 * limited by count and daily copies by calendar age, and neither rule may remove the other kind.
 * Disk errors are injected into the next matching operation, so a fault is armed right before the
 * call it is meant for.
 */
#include "backup_rotation.hpp"

#include <gtest/gtest.h>

#include <set>

#include "test_support.hpp"

namespace kuredora {
namespace {

using platform::fault_injection::Operation;
using namespace std::chrono_literals;

// Lets a test name a calendar day and step from it in std::chrono::days, so day(2025, 3, 1) minus
// one day is 28 February.
constexpr LocalDay day(int y, unsigned m, unsigned d) {
    return LocalDay{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
}

class BackupRotation : public testing::DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        testing::write_bytes(vault(), "current vault image");
        // An hour-old time tells a copy that kept the vault's time from one stamped at the moment
        // of copying.
        fs::last_write_time(vault(), fs::file_time_type::clock::now() - 1h);
    }

    // An older backup, `age` before the vault was written.
    void old_backup(const fs::path& folder, const std::string& name, std::chrono::hours age) {
        testing::write_bytes(folder / name, name);
        // Ages count back from the vault's time and not from the clock, so a larger age is an
        // older file however long the test takes.
        fs::last_write_time(folder / name, fs::last_write_time(vault()) - age);
    }

    // Lists one level, subfolders included, and throws if the folder does not exist. The set makes
    // comparisons independent of directory order.
    static std::set<std::string> names(const fs::path& folder) {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            found.insert(entry.path().filename().string());
        return found;
    }

    // Picks out the rotating copies made during the test. Seeded files use 2020 dates, hence the
    // excluded prefix, and daily names fail the first test because they continue with a hyphen.
    // The is_backup_name check drops look-alikes such as vault_20250131_093005.bak.old.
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
    // File 1 is nine hours older than the vault and file 5 is five hours older, so the order of
    // names and the order of ages agree.
    for (int i = 1; i <= 5; ++i)
        old_backup(backups(), "vault_2020010" + std::to_string(i) + "_000000.bak",
                   std::chrono::hours(10 - i));
    ASSERT_TRUE(create_backup(vault(), std::nullopt, 3).ok());

    const auto fresh = new_backups(backups());
    ASSERT_EQ(fresh.size(), 1u);
    const fs::path copy = backups() / *fresh.begin();
    EXPECT_EQ(testing::read_bytes(copy), "current vault image");
    EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(vault()));
    // The fresh copy counts towards the limit of three, which leaves room for just the two
    // youngest seeded files, 4 and 5.
    EXPECT_EQ(names(backups()), (std::set<std::string>{*fresh.begin(), "vault_20200104_000000.bak",
                                                       "vault_20200105_000000.bak"}));
    // vault_YYYYmmdd_HHMMSS.bak in local time
    EXPECT_EQ(copy.filename().string().size(), std::string("vault_20250131_093005.bak").size());
}

TEST_F(BackupRotation, ZeroKeepsTheFolderExactlyAsItWas) {
    for (int i = 1; i <= 7; ++i) old_backup(backups(), "vault_" + std::to_string(i) + ".bak", 1h);
    const auto before = names(backups());
    // A limit of zero switches off both steps: no copy is added, and the seven old files are not
    // pruned down to none.
    ASSERT_TRUE(create_backup(vault(), std::nullopt, 0).ok());
    EXPECT_EQ(names(backups()), before);
}

TEST_F(BackupRotation, NothingToCopyWithoutAVault) {
    fs::remove(vault());
    ASSERT_TRUE(create_backup(vault(), std::nullopt, 5).ok());
    // Either outcome is accepted. The existence test has to come first because fs::is_empty throws
    // on a missing path.
    EXPECT_TRUE(!fs::exists(backups()) || fs::is_empty(backups()));
}

TEST_F(BackupRotation, TwoBackupsInTheSameSecondShareOneName) {
    // Names have a resolution of one second, so the test needs both copies to fall within the same
    // one. It retries up to five times if the clock ticks over in between.
    for (int attempt = 0; attempt < 5; ++attempt) {
        fs::remove_all(backups());
        // Read before the first copy and compared again after the second: equal texts mean both
        // copies were made in that second.
        const std::string second = platform::local_time_text("%Y%m%d_%H%M%S");
        ASSERT_TRUE(create_backup(vault(), std::nullopt, 5).ok());
        testing::write_bytes(vault(), "second image");
        ASSERT_TRUE(create_backup(vault(), std::nullopt, 5).ok());
        if (platform::local_time_text("%Y%m%d_%H%M%S") != second) continue;  // crossed a second
        // One name is left because the later copy replaces the earlier one instead of failing or
        // taking another name.
        EXPECT_EQ(names(backups()), std::set<std::string>{"vault_" + second + ".bak"});
        EXPECT_EQ(testing::read_bytes(backups() / ("vault_" + second + ".bak")), "second image");
        return;
    }
    GTEST_SKIP() << "never stayed within one second";
}

TEST_F(BackupRotation, OnlyVaultBakFilesAreCandidates) {
    // Near misses: wrong letter case, something after the extension, or no underscore after
    // "vault".
    const std::string others[] = {"notes.bak", "vault_1.BAK", "vault_20250131_093005.bak.old",
                                  "vault.bak", "vault_x.bak.tmp"};
    for (const auto& name : others) old_backup(backups(), name, 5h);
    // A directory with a matching name and a matching file one level down must both survive, since
    // pruning handles regular files directly in the folder.
    fs::create_directories(backups() / "vault_x.bak");
    fs::create_directories(backups() / "sub");
    old_backup(backups() / "sub", "vault_20200101_000000.bak", 5h);
    // Nothing stands between prefix and extension here, yet the name still counts as a candidate.
    old_backup(backups(), "vault_.bak", 5h);

    // With a limit of one the new copy takes the only place, so the five-hour-old candidate is
    // removed.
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
    // The space inside "my backups" must survive the trimming, and the two missing levels show
    // that parent folders are created too.
    const fs::path custom = root() / "my backups" / "nested";
    // U+3000 is the ideographic space, which has to be trimmed like ASCII blanks and tabs.
    const std::pair<std::string, fs::path> cases[] = {
        {"", backups()},
        {"   ", backups()},
        {"\u3000\u3000", backups()},
        {" \u3000" + custom.string() + " \t", custom},
    };
    for (const auto& [given, expected] : cases) {
        // Both folders are cleared before a case, so the single copy found later can only come
        // from this round.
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
    // The number is the system error code that appears in the message. The fault is spent on one
    // operation, so the next call gets as far as writing.
    platform::fault_injection::fail_next(Operation::create_folders, 13);
    EXPECT_EQ(create_backup(vault(), std::nullopt, 5).error(),
              "バックアップディレクトリの作成に失敗しました: Permission denied (os error 13)");

    platform::fault_injection::fail_next(Operation::write_file, 28);
    EXPECT_EQ(create_backup(vault(), std::nullopt, 5).error(),
              "バックアップファイルの作成に失敗しました: No space left on device (os error 28)");
    EXPECT_TRUE(fs::is_empty(backups())) << "no partial copy is left";

    // The listing fails after the copy: the copy stands, nothing is pruned.
    for (int i = 1; i <= 3; ++i) old_backup(backups(), "vault_" + std::to_string(i) + ".bak", 2h);
    // Three seeded files and the new copy make four. Pruning to one would have shown up as a
    // smaller count.
    platform::fault_injection::fail_next(Operation::list_folder, 5);
    EXPECT_TRUE(create_backup(vault(), std::nullopt, 1).ok());
    EXPECT_EQ(names(backups()).size(), 4u);

    // A backup that cannot be deleted does not keep the others.
    platform::fault_injection::fail_next(Operation::remove_file, 13);
    // The limit leaves the newest file, and the first deletion fails while the remaining ones go
    // on, so two files are left.
    EXPECT_TRUE(create_backup(vault(), std::nullopt, 1).ok());
    EXPECT_EQ(names(backups()).size(), 2u);
}

TEST(BackupNames, TellTheTwoKindsApartAndNothingElse) {
    using enum BackupKind;
    // The date in a daily name must exist in the calendar: 29 February passes for 2024, a leap
    // year, and fails for 2025, as does month 13.
    const std::pair<std::string_view, std::optional<BackupKind>> cases[] = {
        {"vault_20250131_093005.bak", rotating},
        {"vault-daily_20250131.bak", daily},
        {"vault-daily_20240229.bak", daily},
        {"vault-daily_20250229.bak", std::nullopt},  // no such day
        {"vault-daily_20251301.bak", std::nullopt},
        {"vault-daily_2025013.bak", std::nullopt},
        {"vault-daily_2025o131.bak", std::nullopt},
        {"vault-daily_20250131.bak.tmp", std::nullopt},
        {"vault-daily_20250131.BAK", std::nullopt},
        {"vault-daily_.bak", std::nullopt},
        {"vault.enc", std::nullopt},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(backup_kind(name), kind) << name;
    EXPECT_EQ(daily_backup_name(day(2025, 1, 31)), "vault-daily_20250131.bak");
    EXPECT_EQ(daily_backup_day("vault-daily_20240229.bak"), day(2024, 2, 29));
    EXPECT_EQ(daily_backup_name(local_today()),
              "vault-daily_" + platform::local_time_text("%Y%m%d") + ".bak");
}

// Every day of the last two weeks, then the newest of each week back to 70 days, then none;
// counted in calendar days across month and year ends.
TEST_F(BackupRotation, DailyCopiesAreThinnedByAge) {
    // A fixed day keeps the outcome independent of the clock. Counting back from 1 March, age 1 is
    // 28 February and age 60 is 31 December 2024.
    const LocalDay today = day(2025, 3, 1);
    // Pairs of age in days and whether the copy stays. Within a week the smallest age wins: 15
    // stays while 18 and 21 go, and 64 stays while 70 goes.
    const std::pair<int, bool> ages[] = {
        {-3, true},                              // ahead of the clock: kept
        {1, true},   {14, true},                 // every day
        {15, true},  {18, false},  {21, false},  // week 15-21
        {25, true},  {28, false},                // week 22-28
        {29, true},                              // week 29-35
        {60, true},                              // week 57-63
        {64, true},  {70, false},                // week 64-70
        {71, false}, {400, false},
    };
    std::set<std::string> kept = {daily_backup_name(today)};
    for (const auto& [age, keep] : ages) {
        const std::string name = daily_backup_name(today - std::chrono::days(age));
        // The files share one write time, so thinning has to take the age from the date in the
        // name.
        old_backup(backups(), name, 1h);
        if (keep) kept.insert(name);
    }
    // Left alone by daily thinning: a date that does not exist, a date that is too short, and a
    // rotating copy.
    const std::string others[] = {"vault-daily_20200230.bak", "vault-daily_2020.bak",
                                  "vault_20200101_000000.bak"};
    for (const auto& name : others) {
        old_backup(backups(), name, 1h);
        kept.insert(name);
    }
    ASSERT_TRUE(create_daily_backup(vault(), std::nullopt, today).ok());
    EXPECT_EQ(names(backups()), kept);
    EXPECT_EQ(testing::read_bytes(backups() / daily_backup_name(today)), "current vault image");
}

TEST_F(BackupRotation, TheDaysFirstCopyStaysAndRotatingPruningLeavesIt) {
    const LocalDay today = day(2025, 3, 1);
    const fs::path first = backups() / daily_backup_name(today);
    ASSERT_TRUE(create_daily_backup(vault(), std::nullopt, today).ok());
    EXPECT_EQ(testing::read_bytes(first), "current vault image");
    EXPECT_EQ(fs::last_write_time(first), fs::last_write_time(vault()));

    testing::write_bytes(vault(), "later image");
    // A second call on the same day succeeds without writing, so the copy keeps the earlier image.
    ASSERT_TRUE(create_daily_backup(vault(), std::nullopt, today).ok());
    EXPECT_EQ(testing::read_bytes(first), "current vault image") << "the day's first copy stays";
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(create_backup(vault(), std::nullopt, 1).ok());
    EXPECT_EQ(new_backups(backups()).size(), 1u);
    EXPECT_TRUE(fs::exists(first)) << "the retention count is for rotating copies only";

    ASSERT_TRUE(create_daily_backup(vault(), std::nullopt, today + std::chrono::days(1)).ok());
    EXPECT_EQ(testing::read_bytes(backups() / daily_backup_name(today + std::chrono::days(1))),
              "later image");
    EXPECT_TRUE(fs::exists(first));

    // The suffix is no date, so the file is not a backup and outlives a purge that removes
    // rotating and daily copies alike.
    testing::write_bytes(backups() / "vault-daily_x.bak", "not ours");
    purge_backups(std::nullopt);
    EXPECT_EQ(names(backups()), std::set<std::string>{"vault-daily_x.bak"});
}

TEST_F(BackupRotation, ADailyCopyThatCannotBeWrittenSaysWhy) {
    platform::fault_injection::fail_next(Operation::write_file, 28);
    EXPECT_EQ(create_daily_backup(vault(), std::nullopt, day(2025, 3, 1)).error(),
              "バックアップファイルの作成に失敗しました: No space left on device (os error 28)");
    EXPECT_TRUE(fs::is_empty(backups()));
    fs::remove(vault());
    EXPECT_TRUE(create_daily_backup(vault(), std::nullopt, day(2025, 3, 1)).ok());
    EXPECT_TRUE(fs::is_empty(backups())) << "no vault, nothing to copy";
}

TEST_F(BackupRotation, CheckingAFolderCreatesItAndLeavesNothingBehind) {
    testing::write_bytes(root() / "file", "x");
    const fs::path chosen = root() / "usb" / "backups";
    // One folder check with its expected outcome. A fault, if given, is armed with error code 13.
    struct Case {
        std::optional<std::string> path;
        fs::path folder;    // where the probe went, empty when refused
        std::string error;  // empty when accepted
        std::optional<Operation> fault = std::nullopt;
    };
    const Case cases[] = {
        {std::nullopt, backups(), ""},
        {" ", backups(), ""},
        {chosen.string(), chosen, ""},
        {(root() / "file" / "sub").string(),
         {},
         "バックアップディレクトリの作成に失敗しました: Not a directory (os error 20)"},
        {chosen.string(), chosen,
         "バックアップフォルダーに書き込めません: Permission denied (os error 13)",
         Operation::write_file},
        // A probe that cannot be removed again is no reason to refuse the folder.
        {chosen.string(), chosen, "", Operation::remove_file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.value_or("(none)"));
        fs::remove_all(backups());
        fs::remove_all(chosen);
        if (c.fault) platform::fault_injection::fail_next(*c.fault, 13);
        auto checked = check_backup_folder(c.path);
        EXPECT_EQ(checked.ok() ? "" : checked.error(), c.error);
        // A refused path under a regular file has no folder to look into. A folder that merely
        // failed the write test exists and is still inspected.
        if (c.folder.empty()) continue;
        EXPECT_TRUE(fs::is_directory(c.folder));
        // When removal is made to fail, the probe stays behind, so the folder need not be empty.
        if (c.fault != Operation::remove_file) {
            EXPECT_TRUE(fs::is_empty(c.folder));
        }
        // A leftover probe must not look like a backup, or rotation and purging would count it as
        // one.
        for (const auto& name : names(c.folder)) EXPECT_FALSE(backup_kind(name)) << name;
    }
}

}  // namespace
}  // namespace kuredora
