/*
 * Exercises the copying of the vault into a backup folder: rotating copies named to the second and
 * cut to a count, and daily copies named by their day and thinned by age. The fixture puts one
 * vault image in place, dated an hour back, and the tests then plant files of chosen names, times
 * and contents beside it. They make a backup and compare the names left in the folder, since it is
 * the names that decide what goes. Storage errors come from faults armed just before the call that
 * is to meet them. The daily functions are given their date as an argument, so those cases do not
 * depend on the day they run. The last test looks at the system's page cache instead, through a
 * helper that counts a file's cached pages.
 */
#include "backup_rotation.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "test_support.hpp"

namespace kuredora {
namespace {

using platform::fault_injection::Operation;
using namespace std::chrono_literals;

// Adding or subtracting std::chrono::days on the result counts real calendar days: one day before
// day(2025, 3, 1) is 28 February.
constexpr LocalDay day(int y, unsigned m, unsigned d) {
    return LocalDay{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
}

// Contents as long as a vault image can be (a shorter file is never taken for a backup).
std::string image(std::string_view text) {
    std::string bytes(text);
    // Padded with dots up to 64 bytes; a longer text keeps its own length, because the larger of
    // the two sizes is taken. The text stays at the front, so two images of different texts
    // differ.
    bytes.resize(std::max<std::size_t>(bytes.size(), 64), '.');
    return bytes;
}

// The vault must be in place before old_backup is called, as the planted files are dated relative
// to it.
class BackupRotation : public testing::DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        testing::write_bytes(vault(), kImage);
        // With the vault an hour old, a copy stamped with the moment of its making would differ
        // from it, so the later comparisons of last_write_time prove that the time was carried
        // over.
        fs::last_write_time(vault(), fs::file_time_type::clock::now() - 1h);
    }

    // An older backup, `age` before the vault was written.
    void old_backup(const fs::path& folder, const std::string& name, std::chrono::hours age) {
        // The content is made from the name, so it is long enough to pass for an image and differs
        // from file to file.
        testing::write_bytes(folder / name, image(name));
        fs::last_write_time(folder / name, fs::last_write_time(vault()) - age);
    }

    // What create_backup and create_daily_backup wrote to stderr.
    template <typename Run>
    static std::string stderr_of(Run run) {
        ::testing::internal::CaptureStderr();
        // An ASSERT that fails inside the callable leaves only the callable: the capture is still
        // closed and the test goes on with the text collected so far.
        run();
        return ::testing::internal::GetCapturedStderr();
    }

    // Initialised with the fixture object, hence ready when SetUp writes it to the vault.
    const std::string kImage = image("current vault image");

    // Lists one level only, folders included, and throws when the folder is missing. A set makes
    // the comparisons independent of the order in which the system lists entries.
    static std::set<std::string> names(const fs::path& folder) {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            found.insert(entry.path().filename().string());
        return found;
    }

    // Tells the copies a test has just made from the ones it planted: planted rotating backups
    // carry the years 2020 or 2099 and are left out here. A planted valid name of another year
    // would be counted as new. Daily copies do not count either, as "vault-daily_" does not start
    // with "vault_20".
    static std::set<std::string> new_backups(const fs::path& folder) {
        std::set<std::string> found;
        for (const auto& name : names(folder))
            if (name.rfind("vault_20", 0) == 0 && name.rfind("vault_2020", 0) != 0 &&
                name.rfind("vault_2099", 0) != 0 && is_backup_name(name))
                found.insert(name);
        return found;
    }
};

TEST_F(BackupRotation, CopiesTheVaultKeepingItsTimeAndPrunesToTheNewest) {
    // The ages run from 9 hours for the first name down to 5 for the last, so names and file times
    // give the same order. A count of 3 includes the new copy, which leaves room for the fourth
    // and the fifth.
    for (int i = 1; i <= 5; ++i)
        old_backup(backups(), "vault_2020010" + std::to_string(i) + "_000000.bak",
                   std::chrono::hours(10 - i));
    ASSERT_TRUE(create_backup(vault(), std::nullopt, 3).ok());

    const auto fresh = new_backups(backups());
    ASSERT_EQ(fresh.size(), 1u);
    const fs::path copy = backups() / *fresh.begin();
    EXPECT_EQ(testing::read_bytes(copy), kImage);
    EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(vault()));
    EXPECT_EQ(names(backups()), (std::set<std::string>{*fresh.begin(), "vault_20200104_000000.bak",
                                                       "vault_20200105_000000.bak"}));
    // vault_YYYYmmdd_HHMMSS.bak in local time
    EXPECT_EQ(copy.filename().string().size(), std::string("vault_20250131_093005.bak").size());
}

TEST_F(BackupRotation, ZeroKeepsTheFolderExactlyAsItWas) {
    for (int i = 1; i <= 7; ++i) old_backup(backups(), "vault_" + std::to_string(i) + ".bak", 1h);
    const auto before = names(backups());
    // A count of zero means no backup is made; it must not be read as pruning down to nothing, and
    // it is a success all the same.
    ASSERT_TRUE(create_backup(vault(), std::nullopt, 0).ok());
    EXPECT_EQ(names(backups()), before);
}

TEST_F(BackupRotation, NothingToCopyWithoutAVault) {
    fs::remove(vault());
    ASSERT_TRUE(create_backup(vault(), std::nullopt, 5).ok());
    // Either outcome will do: the folder may be made or not, but no file may appear in it.
    EXPECT_TRUE(!fs::exists(backups()) || fs::is_empty(backups()));
}

TEST_F(BackupRotation, TwoBackupsInTheSameSecondKeepTwoNames) {
    // The counter in the name shows only when all the copies fall within one second, so a try
    // during which the second changed is thrown away and repeated, up to five times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        fs::remove_all(backups());
        const std::string second = platform::local_time_text("%Y%m%d_%H%M%S");
        ASSERT_TRUE(create_backup(vault(), std::nullopt, 5).ok());
        testing::write_bytes(vault(), image("second image"));
        ASSERT_TRUE(create_backup(vault(), std::nullopt, 5).ok());
        // The third copy is made with a count of 2, so one of the three has to go: the one without
        // a counter, the earliest of that second.
        ASSERT_TRUE(create_backup(vault(), std::nullopt, 2).ok());
        if (platform::local_time_text("%Y%m%d_%H%M%S") != second) continue;  // crossed a second
        const std::string first = "vault_" + second + ".bak";
        const std::string later = "vault_" + second + "-2.bak";
        const std::string third = "vault_" + second + "-3.bak";
        EXPECT_EQ(names(backups()), (std::set<std::string>{later, third}))
            << "the counter orders copies within the second";
        EXPECT_EQ(testing::read_bytes(backups() / later), image("second image"));
        // The stamp joins date and time without the underscore: "20250131_093005" gives
        // "20250131093005" from its first 8 characters and those after the ninth, followed by the
        // counter, 2 here.
        EXPECT_EQ(backup_stamp(later), (BackupStamp{second.substr(0, 8) + second.substr(9), 2}));
        EXPECT_FALSE(fs::exists(backups() / first));
        return;
    }
    GTEST_SKIP() << "never stayed within one second";
}

// Only the names this program makes, and contents a vault image can be, are backups: a user's
// files of similar names in a shared folder are neither pruned nor purged.
TEST_F(BackupRotation, OnlyOurOwnNamesAndImagesAreCandidates) {
    // Each is a near miss of a real name. A counter is written with a hyphen, so "_2" does not
    // pass, nor do "-1" and the zero-padded "-02", and a daily name takes no counter at all.
    const std::string others[] = {"notes.bak",
                                  "vault_1.BAK",
                                  "vault_20250131_093005.bak.old",
                                  "vault.bak",
                                  "vault_x.bak.tmp",
                                  "vault_notes.bak",
                                  "vault_1.bak",
                                  "vault_.bak",
                                  "vault_20250231_000000.bak",  // no such day
                                  "vault_20250131_246000.bak",  // no such time
                                  "vault_20250131_093005-1.bak",
                                  "vault_20250131_093005-02.bak",
                                  "vault_20250131_093005_2.bak",
                                  "vault-daily_20250131-2.bak"};
    for (const auto& name : others) old_backup(backups(), name, 5h);
    // The names of the next ones are valid; what rules them out is their content, their being a
    // folder, or their place in a subfolder, which the pruning does not enter.
    testing::write_bytes(backups() / "vault_20200101_000001.bak", "ten bytes.");
    fs::create_directories(backups() / "vault_20200101_000002.bak");
    fs::create_directories(backups() / "sub");
    old_backup(backups() / "sub", "vault_20200101_000000.bak", 5h);
    old_backup(backups(), "vault_20200101_000000.bak", 5h);
    old_backup(backups(), "vault_20200101_000000-2.bak", 5h);

    // With a count of 1 the new copy is the only one of our own to stay, so both planted copies
    // must go, the one with a counter included.
    ASSERT_TRUE(create_backup(vault(), std::nullopt, 1).ok());
    auto left = names(backups());
    EXPECT_FALSE(left.count("vault_20200101_000000.bak")) << "older ones beyond the count go";
    EXPECT_FALSE(left.count("vault_20200101_000000-2.bak"));
    for (const auto& name : others) EXPECT_TRUE(left.count(name)) << name;
    EXPECT_TRUE(left.count("vault_20200101_000001.bak")) << "too short to be a vault image";
    EXPECT_TRUE(fs::is_directory(backups() / "vault_20200101_000002.bak"));
    EXPECT_TRUE(fs::exists(backups() / "sub" / "vault_20200101_000000.bak"));

    purge_backups(std::nullopt);
    // The set is a picture taken at one moment, so it is read again after the purge, which removes
    // the new copy too.
    left = names(backups());
    EXPECT_TRUE(new_backups(backups()).empty());
    for (const auto& name : others) EXPECT_TRUE(left.count(name)) << name;
    EXPECT_TRUE(left.count("vault_20200101_000001.bak"));
    EXPECT_TRUE(fs::is_directory(backups() / "vault_20200101_000002.bak"));
}

// The rotation goes by the time in the names. Files whose modification times lie ahead (copied
// by a tool, or made while the clock was wrong) do not push the new copy out; names dated ahead
// (the clock set back since) do not either, and the log says the clock looks wrong.
TEST_F(BackupRotation, PruningGoesByTheNamesTimeAndKeepsTheNewCopyWhateverTheClock) {
    // A year ahead, all the planted files look newer than the copy about to be made. Sorting by
    // file time would drop the new copy or keep the wrong old one; by name, only 3 January stays
    // beside it.
    const auto ahead = fs::file_time_type::clock::now() + 24h * 365;
    const std::string older[] = {"vault_20200101_000000.bak", "vault_20200102_000000.bak",
                                 "vault_20200103_000000.bak"};
    for (const auto& name : older) {
        testing::write_bytes(backups() / name, image(name));
        fs::last_write_time(backups() / name, ahead);
    }
    std::string log = stderr_of([&] { ASSERT_TRUE(create_backup(vault(), std::nullopt, 2).ok()); });
    ASSERT_EQ(new_backups(backups()).size(), 1u) << "the new copy stays";
    const std::string fresh = *new_backups(backups()).begin();
    EXPECT_EQ(names(backups()), (std::set<std::string>{fresh, "vault_20200103_000000.bak"}));
    // File times ahead of the clock are no reason for a warning; only dates in the names are.
    EXPECT_EQ(log, "");

    const std::string future[] = {"vault_20991231_235958.bak", "vault_20991231_235959.bak"};
    for (const auto& name : future) testing::write_bytes(backups() / name, image(name));
    // Removed so that the next copy is the only one new_backups can find.
    fs::remove(backups() / fresh);
    log = stderr_of([&] { ASSERT_TRUE(create_backup(vault(), std::nullopt, 2).ok()); });
    EXPECT_EQ(new_backups(backups()).size(), 1u) << "the oldest by its name, and still kept";
    EXPECT_EQ(names(backups()).size(), 2u);
    // Four candidates compete for two places. By name the two of 2099 would win, but the new copy
    // keeps its place, so only the later of them stays and the other goes with the copy of 2020.
    EXPECT_TRUE(fs::exists(backups() / future[1]));
    EXPECT_NE(log.find("dated after the system clock"), std::string::npos) << log;
}

TEST_F(BackupRotation, LeftoverTemporaryCopiesGoWithTheNextBackup) {
    // A leftover is ours only if what stands before ".tmp" is a full backup name:
    // "vault_notes.bak" is not one, and "vault_20200101_000000" lacks the ".bak".
    const std::string ours[] = {"vault_20200101_000000.bak.tmp", "vault-daily_20200101.bak.tmp"};
    const std::string theirs[] = {"vault_notes.bak.tmp", "vault_20200101_000000.tmp"};
    for (const auto& name : ours) old_backup(backups(), name, 1h);
    for (const auto& name : theirs) old_backup(backups(), name, 1h);
    ASSERT_TRUE(create_backup(vault(), std::nullopt, 5).ok());
    for (const auto& name : ours) EXPECT_FALSE(fs::exists(backups() / name)) << name;
    for (const auto& name : theirs) EXPECT_TRUE(fs::exists(backups() / name)) << name;
}

TEST_F(BackupRotation, ChosenFolderIsTrimmedOfWhiteSpaceOrFallsBackToTheDefault) {
    const fs::path custom = root() / "my backups" / "nested";
    // U+3000 is the full-width space of Japanese text. It is trimmed like a blank or a tab, and a
    // path of nothing else counts as none given. The spaces inside "my backups" stay.
    const std::pair<std::string, fs::path> cases[] = {
        {"", backups()},
        {"   ", backups()},
        {"\u3000\u3000", backups()},
        {" \u3000" + custom.string() + " \t", custom},
    };
    for (const auto& [given, expected] : cases) {
        // Both folders go before each case, so the single copy found afterwards was made by this
        // case, in a folder the call had to create.
        fs::remove_all(backups());
        fs::remove_all(custom);
        auto folder = resolve_backup_folder(given);
        ASSERT_TRUE(folder.ok()) << folder.error();
        EXPECT_EQ(folder.value(), expected) << given;
        // The text goes in untrimmed, so the backup itself has to resolve it the same way.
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
    // An armed fault hits the next operation of its kind and is then used up. The number is the
    // system error code, and its text must end the message.
    platform::fault_injection::fail_next(Operation::create_folders, 13);
    EXPECT_EQ(create_backup(vault(), std::nullopt, 5).error(),
              "バックアップディレクトリの作成に失敗しました: Permission denied (os error 13)");

    platform::fault_injection::fail_next(Operation::write_file, 28);
    EXPECT_EQ(create_backup(vault(), std::nullopt, 5).error(),
              "バックアップファイルの作成に失敗しました: No space left on device (os error 28)");
    EXPECT_TRUE(fs::is_empty(backups())) << "no partial copy is left";

    // The listing fails after the copy: the copy stands, nothing is pruned.
    for (int i = 1; i <= 3; ++i)
        old_backup(backups(), "vault_2020010" + std::to_string(i) + "_000000.bak", 2h);
    platform::fault_injection::fail_next(Operation::list_folder, 5);
    EXPECT_TRUE(create_backup(vault(), std::nullopt, 1).ok());
    // Three planted and one new: without a listing there is nothing to choose from, and the call
    // still succeeds because the copy was made.
    EXPECT_EQ(names(backups()).size(), 4u);

    // A backup that cannot be deleted does not keep the others.
    platform::fault_injection::fail_next(Operation::remove_file, 13);
    EXPECT_TRUE(create_backup(vault(), std::nullopt, 1).ok());
    // Four copies were there and a fifth is made, so a count of 1 asks for four deletions. The
    // first fails and the other three go on, which leaves the new copy and the one that could not
    // be deleted.
    EXPECT_EQ(names(backups()).size(), 2u);
}

TEST(BackupNames, TellTheTwoKindsApartAndNothingElse) {
    using enum BackupKind;
    // Days are checked against the calendar, leap years included: 29 February passes in 2024 and
    // not in 2025. One name has the letter o where a digit belongs.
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
    // The day can be read back out of the name, which is what the thinning goes by.
    EXPECT_EQ(daily_backup_day("vault-daily_20240229.bak"), day(2024, 2, 29));
    EXPECT_EQ(daily_backup_name(local_today()),
              "vault-daily_" + platform::local_time_text("%Y%m%d") + ".bak");
}

// Every day of the last two weeks, then the newest of each week back to 70 days, then none;
// counted in calendar days across month and year ends.
TEST_F(BackupRotation, DailyCopiesAreThinnedByAge) {
    const LocalDay today = day(2025, 3, 1);
    // Days before `today`, and whether the copy stays. From day 15 on the ages fall into weeks,
    // and the lowest age present in a week wins: 15 beats 18 and 21, and 25 stays because nothing
    // newer exists in its week. Day 60 is 31 December 2024, across the end of the year.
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
        // All get the same file time, so only the day in the name can decide.
        old_backup(backups(), name, 1h);
        if (keep) kept.insert(name);
    }
    // No such day, an incomplete date, and a rotating copy: the daily thinning must not touch
    // them.
    const std::string others[] = {"vault-daily_20200230.bak", "vault-daily_2020.bak",
                                  "vault_20200101_000000.bak"};
    for (const auto& name : others) {
        old_backup(backups(), name, 1h);
        kept.insert(name);
    }
    ASSERT_TRUE(create_daily_backup(vault(), std::nullopt, today).ok());
    EXPECT_EQ(names(backups()), kept);
    EXPECT_EQ(testing::read_bytes(backups() / daily_backup_name(today)), kImage);
}

// A clock set far ahead makes every daily copy look old: the newest few stay all the same, and
// one made on a date ahead of the clock is never deleted for its age, nor holds the others'
// thinning back, and is told in the log.
TEST_F(BackupRotation, DailyCopiesKeepAMinimumWhateverTheClock) {
    const LocalDay real = day(2025, 3, 1);
    std::vector<std::string> made;
    // Filled from the newest to the oldest, which lets the first elements of `made` stand for the
    // newest copies below.
    for (int age = 0; age < 22; ++age) {
        made.push_back(daily_backup_name(real - std::chrono::days(age)));
        old_backup(backups(), made.back(), 1h);
    }
    const LocalDay ahead = real + std::chrono::days(100);
    std::string log =
        stderr_of([&] { ASSERT_TRUE(create_daily_backup(vault(), std::nullopt, ahead).ok()); });
    std::set<std::string> kept = {daily_backup_name(ahead)};
    // Seen from 100 days ahead these copies are 100 to 121 days old, all past the 70-day limit.
    // The copy just made takes one place of the minimum, so one fewer of the old ones stays.
    kept.insert(made.begin(), made.begin() + kMinimumDailies - 1);
    EXPECT_EQ(names(backups()), kept);
    EXPECT_EQ(log, "");

    // The clock put right again: the copy dated ahead stays, the rest thin by the real date.
    log = stderr_of([&] { ASSERT_TRUE(create_daily_backup(vault(), std::nullopt, real).ok()); });
    EXPECT_EQ(names(backups()), kept) << "all within two weeks, and the one ahead";
    EXPECT_NE(log.find("dated after the system clock"), std::string::npos) << log;
    // The second name is 80 days old and would go by its age.
    const std::vector<std::string> names_ahead = {daily_backup_name(ahead),
                                                  daily_backup_name(real - std::chrono::days(80))};
    EXPECT_EQ(dailies_to_thin(names_ahead, real), std::vector<std::string>{})
        << "below the minimum nothing goes";
    std::vector<std::string> many = made;
    many.push_back(daily_backup_name(ahead));
    // Sixty days on, the 22 copies are 60 to 81 days old. By age alone only those of 60 and 64
    // days would stay, so the minimum decides here, and the copy dated 40 days ahead comes on top
    // of it.
    const auto thinned = dailies_to_thin(many, real + std::chrono::days(60));
    EXPECT_EQ(std::count(thinned.begin(), thinned.end(), daily_backup_name(ahead)), 0);
    EXPECT_EQ(many.size() - thinned.size(), kMinimumDailies + 1)
        << "the copy ahead does not count among the minimum";
}

TEST_F(BackupRotation, TheDaysFirstCopyStaysAndRotatingPruningLeavesIt) {
    const LocalDay today = day(2025, 3, 1);
    const fs::path first = backups() / daily_backup_name(today);
    ASSERT_TRUE(create_daily_backup(vault(), std::nullopt, today).ok());
    EXPECT_EQ(testing::read_bytes(first), kImage);
    EXPECT_EQ(fs::last_write_time(first), fs::last_write_time(vault()));

    testing::write_bytes(vault(), image("later image"));
    ASSERT_TRUE(create_daily_backup(vault(), std::nullopt, today).ok());
    EXPECT_EQ(testing::read_bytes(first), kImage) << "the day's first copy stays";
    // Three rotating copies with a count of 1 prune again and again in the folder that holds the
    // daily one.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(create_backup(vault(), std::nullopt, 1).ok());
    EXPECT_EQ(new_backups(backups()).size(), 1u);
    EXPECT_TRUE(fs::exists(first)) << "the retention count is for rotating copies only";

    ASSERT_TRUE(create_daily_backup(vault(), std::nullopt, today + std::chrono::days(1)).ok());
    EXPECT_EQ(testing::read_bytes(backups() / daily_backup_name(today + std::chrono::days(1))),
              image("later image"));
    EXPECT_TRUE(fs::exists(first));

    testing::write_bytes(backups() / "vault-daily_x.bak", image("not ours"));
    // The purge takes both kinds, rotating and daily, and leaves the one whose name has no valid
    // day.
    purge_backups(std::nullopt);
    EXPECT_EQ(names(backups()), std::set<std::string>{"vault-daily_x.bak"});
}

TEST_F(BackupRotation, ADailyCopyThatCannotBeWrittenSaysWhy) {
    platform::fault_injection::fail_next(Operation::write_file, 28);
    EXPECT_EQ(create_daily_backup(vault(), std::nullopt, day(2025, 3, 1)).error(),
              "バックアップファイルの作成に失敗しました: No space left on device (os error 28)");
    EXPECT_TRUE(fs::is_empty(backups()));
    fs::remove(vault());
    // The fault was used up by the call before, so success here comes from there being no vault.
    EXPECT_TRUE(create_daily_backup(vault(), std::nullopt, day(2025, 3, 1)).ok());
    EXPECT_TRUE(fs::is_empty(backups())) << "no vault, nothing to copy";
}

TEST_F(BackupRotation, CheckingAFolderCreatesItAndLeavesNothingBehind) {
    testing::write_bytes(root() / "file", "x");
    const fs::path chosen = root() / "usb" / "backups";
    // One row for each path checked. A row without a fault leaves the last member to its default.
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
        if (c.folder.empty()) continue;
        EXPECT_TRUE(fs::is_directory(c.folder));
        // When the probe cannot be removed it stays in the folder, so emptiness is not asked for
        // in that case.
        if (c.fault != Operation::remove_file) {
            EXPECT_TRUE(fs::is_empty(c.folder));
        }
        // A probe left behind must not pass for a backup, or it would be counted and pruned as
        // one. The result is an optional, false when the name is of no kind.
        for (const auto& name : names(c.folder)) EXPECT_FALSE(backup_kind(name)) << name;
    }
}

// How many of a file's pages the page cache holds now (mincore on a mapping, which reads nothing).
std::size_t cached_pages(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Each failure in here answers 0, the same as a file with no cached pages, so the test asks
    // for a count above zero before it relies on this helper. An empty file also ends at 0, as
    // mmap refuses a length of zero.
    if (fd < 0) return 0;
    const std::size_t size = fs::file_size(path);
    // The mapping outlives the descriptor, which can be closed at once. No byte of it is touched,
    // since that would bring pages into the cache being measured.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return 0;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // One byte for each page, rounded up: a file of 4097 bytes with pages of 4096 needs two. Only
    // the lowest bit of each tells whether the page is resident.
    std::vector<unsigned char> resident((size + page - 1) / page);
    std::size_t count = 0;
    if (::mincore(map, size, resident.data()) == 0)
        count = static_cast<std::size_t>(
            std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
    ::munmap(map, size);
    return count;
}

// A backup is proven by reading it back: from the storage, not from the cache that still holds
// the bytes handed to the system. The cached pages are let go of before that read.
TEST_F(BackupRotation, TheReadBackComesFromTheStorageNotTheCache) {
    // The word struct is needed because the function statfs has the same name and hides the type.
    struct statfs where {};
    ASSERT_EQ(::statfs(root().c_str(), &where), 0);
    if (where.f_type == TMPFS_MAGIC) GTEST_SKIP() << "tmpfs keeps its files only in the cache";
    const fs::path copy = root() / "copy.bak";
    std::string bytes(1 << 20, '\0');
    // The first term repeats every 256 bytes, which would make all blocks of 4096 alike. The
    // second adds one for each block, so the first bytes of the blocks run 0, 1, 2 and so on, and
    // a block read from the wrong place shows.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    testing::write_bytes(copy, bytes);
    ASSERT_EQ(platform::read_file(copy).value(), bytes);
    // The read just before should have filled the cache. Without a single page seen there, a zero
    // afterwards would prove nothing.
    if (cached_pages(copy) == 0) GTEST_SKIP() << "this system shows no cached pages";

    EXPECT_TRUE(platform::forget_cached_pages(copy));
    EXPECT_EQ(cached_pages(copy), 0u) << "the cached pages were let go of";
    // With the cached pages gone, these bytes have to come from the storage, and must still match
    // to the last one.
    auto read = platform::read_file_from_disk(copy);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), bytes);
}

}  // namespace
}  // namespace kuredora
