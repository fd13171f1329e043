/*
 * Drives the shared-folder layer against real files in a temporary tree. Each test gets two
 * folders under one root: data_, private to this computer, which holds the device id, the record
 * of what was written and the merge bases, and shared(), which stands for a folder that a sync
 * client copies between computers. The device id ties them together, since it names the computer's
 * own vault file in shared() and lets names found there be sorted into own files, conflict copies
 * and the rest. Failures of the disk are made by arming platform::fault_injection just before the
 * call that should meet them. The tests then look at the bytes and names left on disk as well as
 * at the returned result.
 */
#include "sync_folder.hpp"

#include <gtest/gtest.h>

#include <set>

#include "data_paths.hpp"
#include "test_support.hpp"

namespace kuredora {
namespace {

using platform::fault_injection::Operation;
using sync_folder::FileKind;

// Both have the accepted shape of 32 lowercase hex digits. kA plays this computer and kB another
// one; kA also sorts before kB, which the expected order of the listing relies on.
constexpr const char* kA = "0123456789abcdef0123456789abcdef";
constexpr const char* kB = "fedcba9876543210fedcba9876543210";

class SyncFolder : public testing::DataFolderTest {
protected:
    // The base SetUp has to come first: it makes root() and points XDG_DATA_HOME at it, so
    // data_folder() before that would work in the user's real folder. A failed ASSERT here keeps
    // the test body from running with an empty data_.
    void SetUp() override {
        DataFolderTest::SetUp();
        auto made = data_folder();
        ASSERT_TRUE(made.ok()) << made.error();
        data_ = made.value();
        fs::create_directories(shared());
    }
    // The name is not ASCII, so the calls that take this folder also prove that such paths work.
    // It lies under root() and goes away with it in TearDown.
    fs::path shared() const { return root() / "同期"; }
    fs::path data_;
};

std::string own_name(const std::string& id) {
    return sync_folder::own_file_name(id);
}

TEST_F(SyncFolder, TheDeviceIdIsMadeOnceAndReadBack) {
    auto first = sync_folder::device_id(data_);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(sync_folder::is_device_id(first.value())) << first.value();
    EXPECT_EQ(testing::read_bytes(data_ / "device-id"), first.value() + "\n");
    // The id goes through a staged file, and a finished save must not leave that behind.
    EXPECT_FALSE(fs::exists(data_ / "device-id.tmp"));
    auto again = sync_folder::device_id(data_);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), first.value());

    // Another data folder (another computer) gets another id.
    const auto other = root() / "other";
    fs::create_directories(other);
    auto elsewhere = sync_folder::device_id(other);
    ASSERT_TRUE(elsewhere.ok());
    EXPECT_NE(elsewhere.value(), first.value());
}

TEST_F(SyncFolder, AFileThatHoldsNoIdIsReplacedByANewOne) {
    // In order: nothing, a bare line end, too short, upper case, one character too many, a last
    // digit that is not hex, and a byte order mark before a good id. The mark is a literal of its
    // own because a hex escape takes in every hex digit after it, so \xBF would swallow the id.
    const std::string damaged[] = {"",
                                   "\n",
                                   "0123456789abcdef",
                                   "0123456789ABCDEF0123456789ABCDEF",
                                   "0123456789abcdef0123456789abcdefX",
                                   "0123456789abcdef0123456789abcdeg",
                                   "\xEF\xBB\xBF"
                                   "0123456789abcdef0123456789abcdef"};
    for (const auto& content : damaged) {
        // Overwrites the good id that the round before left, so each round starts from its own
        // damaged content.
        testing::write_bytes(data_ / "device-id", content);
        auto id = sync_folder::device_id(data_);
        ASSERT_TRUE(id.ok()) << id.error();
        EXPECT_TRUE(sync_folder::is_device_id(id.value())) << content;
        EXPECT_EQ(testing::read_bytes(data_ / "device-id"), id.value() + "\n") << content;
    }
    // Written by hand without the line end, an id is still the id.
    testing::write_bytes(data_ / "device-id", kA);
    auto kept = sync_folder::device_id(data_);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept.value(), kA);
}

TEST_F(SyncFolder, ARenewedIdIsNewAndForgetsWhatTheOldOneWrote) {
    auto old_id = sync_folder::device_id(data_);
    ASSERT_TRUE(old_id.ok());
    ASSERT_TRUE(sync_folder::write_own_file(data_, shared(), old_id.value(), "image").ok());
    // Makes sure the record is there before the renewal; otherwise its absence at the end would
    // prove nothing.
    ASSERT_TRUE(fs::exists(data_ / "sync-written"));
    auto renewed = sync_folder::renew_device_id(data_);
    ASSERT_TRUE(renewed.ok()) << renewed.error();
    EXPECT_NE(renewed.value(), old_id.value());
    EXPECT_TRUE(sync_folder::is_device_id(renewed.value()));
    // Read again from disk: the new id must have been saved, not just returned.
    EXPECT_EQ(sync_folder::device_id(data_).value(), renewed.value());
    EXPECT_FALSE(fs::exists(data_ / "sync-written"));
}

TEST_F(SyncFolder, NamesAreClassified) {
    const std::string a = kA;
    // device stays empty for the temporary and other kinds; an id is handed out just for own files
    // and their conflict copies.
    struct Case {
        std::string name;
        FileKind kind;
        std::string device;
    };
    // The near misses at the end mark the borders: 16 or 33 digits, upper-case digits, a capital
    // K, a conflict marker with nothing after it, a plain "(1)" copy, and a slash inside the
    // brackets, which would turn a file name into a path.
    const Case cases[] = {
        {"kuredora-" + a + ".vault", FileKind::own_pattern, a},
        // Syncthing's conflict copies, one of a conflict copy too.
        {"kuredora-" + a + ".sync-conflict-20250101-120000-ABCDEFG.vault", FileKind::conflict_copy,
         a},
        {"kuredora-" + a +
             ".sync-conflict-20250101-120000-ABCDEFG.sync-conflict-20250102-080000-"
             "HIJKLMN.vault",
         FileKind::conflict_copy, a},
        // Dropbox, Nextcloud and ownCloud.
        {"kuredora-" + a + " (Taro's conflicted copy 2025-01-01).vault", FileKind::conflict_copy,
         a},
        {"kuredora-" + a + " (conflicted copy 2025-01-01 120000).vault", FileKind::conflict_copy,
         a},
        {"kuredora-" + a + " (conflict 2025-01-01 120000).vault", FileKind::conflict_copy, a},
        {"kuredora-" + a + " (Case Conflict).vault", FileKind::conflict_copy, a},
        // Being written: left alone.
        {".syncthing.kuredora-" + a + ".vault.tmp", FileKind::temporary, ""},
        {"~syncthing~kuredora-" + a + ".vault.tmp", FileKind::temporary, ""},
        {".kuredora-" + a + ".vault.tmp", FileKind::temporary, ""},
        {"~kuredora-" + a + ".vault", FileKind::temporary, ""},
        {"kuredora-" + a + ".vault.tmp", FileKind::temporary, ""},
        // Anything else.
        {".stfolder", FileKind::other, ""},
        {".stignore", FileKind::other, ""},
        {"desktop.ini", FileKind::other, ""},
        {".DS_Store", FileKind::other, ""},
        {"vault.enc", FileKind::other, ""},
        {"kuredora-.vault", FileKind::other, ""},
        {"kuredora-0123456789abcdef.vault", FileKind::other, ""},
        {"kuredora-0123456789ABCDEF0123456789ABCDEF.vault", FileKind::other, ""},
        {"kuredora-" + a + "0.vault", FileKind::other, ""},
        {"kuredora-" + a + ".vault.bak", FileKind::other, ""},
        {"kuredora-" + a + ".sync-conflict-.vault", FileKind::other, ""},
        {"kuredora-" + a + " (1).vault", FileKind::other, ""},
        {"kuredora-" + a + " (conflicted copy/../x).vault", FileKind::other, ""},
        {"Kuredora-" + a + ".vault", FileKind::other, ""},
        {"", FileKind::other, ""},
    };
    for (const auto& c : cases) {
        const auto named = sync_folder::classify(c.name);
        EXPECT_EQ(named.kind, c.kind) << c.name;
        EXPECT_EQ(named.device_id, c.device) << c.name;
    }
}

TEST_F(SyncFolder, TheListingHoldsOnlyOurRegularFiles) {
    const std::string a = kA;
    const std::string b = kB;
    // One byte unless told otherwise, so the sizes checked below, 4 for "mine" and 6 for "theirs",
    // can't come from another file.
    const auto put = [&](const std::string& name, std::string_view bytes = "x") {
        testing::write_bytes(shared() / name, bytes);
    };
    put(own_name(a), "mine");
    put(own_name(b), "theirs");
    put("kuredora-" + b + ".sync-conflict-20250101-120000-ABCDEFG.vault");
    put("kuredora-" + a + " (conflicted copy 2025-01-01 120000).vault");
    put(".syncthing.kuredora-" + b + ".vault.tmp");
    put(".stignore");
    put("notes.txt");
    fs::create_directories(shared() / ".stfolder");
    // Our kind of name on a folder, and on a link to a file outside the sync folder.
    const std::string c = "00000000000000000000000000000000";
    const std::string d = "11111111111111111111111111111111";
    fs::create_directories(shared() / own_name(c));
    testing::write_bytes(root() / "outside.vault", "outside");
    // A status check that follows links would see a regular file here, so the listing has to look
    // at the link itself. Following it would bring in content from outside the shared folder.
    fs::create_symlink(root() / "outside.vault", shared() / own_name(d));

    auto listing = sync_folder::list_sync_folder(shared(), a);
    ASSERT_TRUE(listing.ok()) << listing.error();
    ASSERT_TRUE(listing.value().own.has_value());
    EXPECT_EQ(listing.value().own->name, own_name(a));
    EXPECT_EQ(listing.value().own->size, 4u);
    std::vector<std::string> names;
    for (const auto& file : listing.value().others) {
        names.push_back(file.name);
        EXPECT_EQ(file.modified, fs::last_write_time(shared() / file.name)) << file.name;
    }
    // Compared as a list, so the order counts, although a directory gives its entries in no fixed
    // order. By bytes, kA's copy comes before both names of kB, and ".sync-conflict" before
    // ".vault". The indexes used below depend on this.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "kuredora-" + a + " (conflicted copy 2025-01-01 120000).vault",
                         "kuredora-" + b + ".sync-conflict-20250101-120000-ABCDEFG.vault",
                         own_name(b),
                     }));
    // A conflict copy of our own file carries our id but belongs to the others: it may hold
    // changes still to be merged, while own is just the file with the exact name.
    EXPECT_EQ(listing.value().others[0].kind, FileKind::conflict_copy);
    EXPECT_EQ(listing.value().others[0].device_id, a);
    EXPECT_EQ(listing.value().others[2].kind, FileKind::own_pattern);
    EXPECT_EQ(listing.value().others[2].device_id, b);
    EXPECT_EQ(listing.value().others[2].size, 6u);
    EXPECT_TRUE(listing.value().too_large.empty());

    // Without our own file there, nothing is listed as ours.
    fs::remove(shared() / own_name(a));
    auto without = sync_folder::list_sync_folder(shared(), a);
    ASSERT_TRUE(without.ok());
    EXPECT_FALSE(without.value().own.has_value());
}

TEST_F(SyncFolder, AFileAboveTheReadLimitIsToldNotListed) {
    const auto big = shared() / own_name(kB);
    testing::write_bytes(big, "");
    // One byte above the limit, the smallest size that must be turned away.
    fs::resize_file(big, platform::kMaxReadBytes + 1);  // sparse: no disk space taken
    auto listing = sync_folder::list_sync_folder(shared(), kA);
    ASSERT_TRUE(listing.ok()) << listing.error();
    EXPECT_TRUE(listing.value().others.empty());
    // Has to stop the test on failure, since the next check reads the first element.
    ASSERT_EQ(listing.value().too_large.size(), 1u);
    EXPECT_EQ(listing.value().too_large[0].device_id, kB);
}

TEST_F(SyncFolder, AFolderThatIsNotUsableIsRefusedWithAdvice) {
    testing::write_bytes(root() / "a-file", "x");
    const std::string relative =
        "同期フォルダーは絶対パスで指定してください（例: /home/ユーザー名/Sync）";
    const std::string missing =
        "同期フォルダーが見つかりません。フォルダーがあるか確認して、選び直してください: ";
    // Blank text and "~/Sync" count as relative: the tilde is not expanded. A path to a regular
    // file gets the same answer as a missing folder, and both messages end with the path that was
    // chosen.
    const std::pair<std::string, std::string> cases[] = {
        {"", relative},
        {"  ", relative},
        {"Sync", relative},
        {"~/Sync", relative},
        {(root() / "none").string(), missing + (root() / "none").string()},
        {(root() / "a-file").string(), missing + (root() / "a-file").string()},
    };
    for (const auto& [chosen, message] : cases) {
        auto listing = sync_folder::list_sync_folder(chosen, kA);
        ASSERT_FALSE(listing.ok()) << chosen;
        EXPECT_EQ(listing.error(), message) << chosen;
    }
    // The space in front and the line end behind are cut off, as may come with a pasted path, and
    // the cleaned path is what comes back.
    auto trimmed = sync_folder::check_sync_folder(" " + shared().string() + "\n");
    ASSERT_TRUE(trimmed.ok()) << trimmed.error();
    EXPECT_EQ(trimmed.value(), shared());
}

TEST_F(SyncFolder, TheOwnFileIsWrittenWholeAndNothingIsLeftBeside) {
    ASSERT_TRUE(sync_folder::write_own_file(data_, shared(), kA, "first").ok());
    ASSERT_TRUE(sync_folder::write_own_file(data_, shared(), kA, "second image").ok());
    EXPECT_EQ(testing::read_bytes(shared() / own_name(kA)), "second image");
    // A set, because the order of a directory walk is not fixed. Comparing the full content also
    // catches a leftover staged file, whatever its name.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(shared()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{own_name(kA)});

    // The two steps at which a write can fail. The staged name is one that classify() calls
    // temporary, so a computer that lists the folder in the middle of a write passes over it. The
    // name given with each fault ties it to the shared folder, as write_own_file also keeps a
    // record in data_.
    const std::pair<Operation, std::string> faults[] = {
        {Operation::write_file, "." + own_name(kA) + ".tmp"},  // the staged file
        {Operation::replace_file, own_name(kA)},               // its rename over the file
    };
    for (const auto& [operation, name] : faults) {
        platform::fault_injection::fail_next(operation, 28, name);  // ENOSPC
        auto written = sync_folder::write_own_file(data_, shared(), kA, "third");
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(
            written.error(),
            "同期フォルダーへの書き込みに失敗しました: No space left on device (os error 28)");
        // After either failure the image before must still be whole and the staged file gone, or
        // the sync client would spread a half-written vault.
        EXPECT_EQ(testing::read_bytes(shared() / own_name(kA)), "second image");
        EXPECT_FALSE(fs::exists(shared() / ("." + own_name(kA) + ".tmp")));
    }
    // The id becomes part of a file name, so one with a path in it must be refused before anything
    // is written.
    auto bad = sync_folder::write_own_file(data_, shared(), "../escape", "x");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "端末IDの形式が正しくありません: ../escape");
}

TEST_F(SyncFolder, TheOwnFileChangedByAnotherIsNoticed) {
    const auto own = shared() / own_name(kA);
    // EXPECT is used because ASSERT returns without a value, which a lambda returning bool can't
    // do. A failed call is reported and then counts as not changed.
    const auto changed = [&] {
        auto answer = sync_folder::own_file_changed_by_another(data_, shared(), kA);
        EXPECT_TRUE(answer.ok()) << answer.error();
        return answer.ok() && answer.value();
    };
    EXPECT_FALSE(changed()) << "no file yet";
    testing::write_bytes(own, "written elsewhere under our id");
    EXPECT_TRUE(changed()) << "a file there that this computer never wrote";

    // Replaces the foreign file and records the new image, after which the content is known as our
    // own again.
    ASSERT_TRUE(sync_folder::write_own_file(data_, shared(), kA, "one").ok());
    EXPECT_FALSE(changed());
    ASSERT_TRUE(sync_folder::write_own_file(data_, shared(), kA, "two").ok());
    EXPECT_FALSE(changed());
    // A write cut short after the record: the file still holds the image before.
    testing::write_bytes(own, "one");
    // The record is made before the file is replaced, so it has to know two images: after "one"
    // and then "two", both are ours, while "three, by another computer" is not.
    EXPECT_FALSE(changed());
    testing::write_bytes(own, "three, by another computer");
    EXPECT_TRUE(changed());
    fs::remove(own);
    // The target doesn't exist, so a check that follows links would find no file and answer "not
    // changed". The old file is removed first because a link can't be made over an existing name.
    fs::create_symlink(root() / "elsewhere", own);
    EXPECT_TRUE(changed()) << "we never put a link there";
}

TEST_F(SyncFolder, OnlyConflictCopiesOfOurFilesAreRemoved) {
    const std::string a = kA;
    const std::string copy = "kuredora-" + a + ".sync-conflict-20250101-120000-ABCDEFG.vault";
    // One name for each reason to refuse: our live vault file, a file still being written, a plain
    // file, and a conflict copy that belongs to another program.
    const std::string kept[] = {own_name(a), ".syncthing.x.tmp", "notes.txt",
                                "notes (conflicted copy 2025-01-01).txt"};
    testing::write_bytes(shared() / copy, "x");
    for (const auto& name : kept) testing::write_bytes(shared() / name, "x");

    ASSERT_TRUE(sync_folder::remove_conflict_copy(shared(), copy).ok());
    EXPECT_FALSE(fs::exists(shared() / copy));
    for (const auto& name : kept) {
        auto refused = sync_folder::remove_conflict_copy(shared(), name);
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_EQ(refused.error(), "このプログラムの競合コピーではないため削除しません: " + name);
        EXPECT_TRUE(fs::exists(shared() / name)) << name;
    }
    // Removing it a second time is an error, not a silent success, so the caller learns that the
    // copy was already gone.
    auto gone = sync_folder::remove_conflict_copy(shared(), copy);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(),
              "同期フォルダーの競合コピーの削除に失敗しました: No such file or directory (os error "
              "2)");
}

TEST_F(SyncFolder, BasesAreKeptPerComputer) {
    auto none = sync_folder::read_base(data_, kB);
    // No base yet is a normal state, as before the first merge with a computer: the call succeeds
    // with an empty optional.
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none.value().has_value());

    // Sealed data may hold any byte. The length is given, 6 + 1 + 4 + 1 = 12, because without it
    // the string would end at the zero byte.
    const std::string sealed("sealed\0base\xff", 12);
    ASSERT_TRUE(sync_folder::write_base(data_, kB, sealed).ok());
    ASSERT_TRUE(sync_folder::write_base(data_, kA, "other").ok());
    EXPECT_EQ(sync_folder::base_path(data_, kB),
              data_ / "sync-bases" / (std::string(kB) + ".base"));
    auto read = sync_folder::read_base(data_, kB);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), sealed);
    ASSERT_TRUE(sync_folder::write_base(data_, kB, "newer").ok());
    EXPECT_EQ(sync_folder::read_base(data_, kB).value(), "newer");
    EXPECT_FALSE(fs::exists(data_ / "sync-bases" / (std::string(kB) + ".base.tmp")));

    // Armed without a name, so it hits the next replace whichever file that is. "newer" must
    // survive, as the base is still needed for the next merge.
    platform::fault_injection::fail_next(Operation::replace_file, 5);  // EIO
    auto failed = sync_folder::write_base(data_, kB, "lost");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "同期の記録の保存に失敗しました: Input/output error (os error 5)");
    EXPECT_EQ(sync_folder::read_base(data_, kB).value(), "newer");

    // These ids would become part of a path under sync-bases, so reading must refuse them as well
    // as writing.
    for (const char* id : {"../device-id", "", "sync-bases"}) {
        EXPECT_FALSE(sync_folder::read_base(data_, id).ok()) << id;
        EXPECT_FALSE(sync_folder::write_base(data_, id, "x").ok()) << id;
    }
}

}  // namespace
}  // namespace kuredora
