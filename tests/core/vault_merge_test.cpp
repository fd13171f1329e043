/*
 * Checks merge_vaults, a three-way merge: the base is the other computer's vault as last merged,
 * and what differs from it on the local or remote side counts as a change by that side. A table of
 * cases states the rule for one situation each, and a single parameterised test runs them all,
 * also with the sides swapped and a second time over its own result. A further test covers the
 * history limit. The last one lets two simulated computers sync in turn, each handing its base and
 * vault on to its next merge, and expects both to end alike whoever starts.
 */
#include "vault_merge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace kuredora {
namespace {

// A fixed time in milliseconds, handed to the merge in place of the real clock, so that the dates
// of purge marks and their age can be predicted.
constexpr std::int64_t kNow = 1'800'000'000'000;
// Being 64 bits wide matters for the products below: 181 days are 15,638,400,000 ms, too much for
// a 32-bit int. The cases put the life of a purge mark between 10 days, where it still works, and
// 181, where it is dropped.
constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;

// The id doubles as the creation time, which orders the merged list, so entry("2") belongs between
// "1" and "3". Two calls with the same arguments give equal entries, which is how a case says
// "unchanged".
PasswordItem entry(const std::string& id, const std::string& password = "pw",
                   const std::string& updated = "1000") {
    PasswordItem item{id, "Site " + id, "user", password};
    item.created_at = id;
    item.updated_at = updated;
    return item;
}

// Takes the entry by value and returns the changed copy, so a case can be written as one
// expression inside the table.
PasswordItem with(PasswordItem item, const std::function<void(PasswordItem&)>& change) {
    change(item);
    return item;
}

// Sets just the deletion time; updated_at stays as it was. A later change on the other side, 2000
// against 1500, can therefore win over the deletion.
PasswordItem deleted(PasswordItem item, const std::string& at = "1500") {
    item.deleted_at = at;
    return item;
}

// The trash and the purge marks travel inside the entry list, on one item with a reserved id.
// Expected lists hold it last, and not at all when it would have nothing to carry.
PasswordItem carrier(EntryList trash, std::vector<PurgedEntry> purged = {}) {
    PasswordItem item{std::string(kTrashCarrierId), "ゴミ箱", "", ""};
    item.trash = std::move(trash);
    item.purged = std::move(purged);
    return item;
}

struct MergeCase {
    // The table fills the members by position, so their order here is the order in each case:
    // name, base, local, remote, expected, conflicts, counts.
    const char* name;
    EntryList base, local, remote, expected;
    // Each conflict gives the entry's id, its title and the member concerned. A case that leaves
    // this and the counts out still checks them: it expects no conflict and four zeros.
    std::vector<MergeConflict> conflicts{};
    // The report as the local side sees it: added, changed, trashed, restored.
    std::array<std::size_t, 4> counts{};
    // GoogleTest finds this by argument lookup and prints the name of a failing case instead of
    // its raw bytes.
    friend void PrintTo(const MergeCase& c, std::ostream* out) { *out << c.name; }
};

// The losing side of a conflict as its history keeps it: every member, dated by its own change.
std::vector<HistoryVersion> lost(const std::string& changed_at, const std::string& password,
                                 std::vector<EntryField> fields = {}) {
    // changed_at is the losing side's own updated_at, not the time of the merge. The title is
    // fixed, so this fits just entries made by entry("1").
    HistoryVersion version{changed_at, "user", password, "", std::move(fields), ""};
    version.title = "Site 1";
    return {version};
}

// The counts follow what the local list held before. An entry taken out of the local trash by a
// remote change is restored, but one already purged here comes back as added. Trashed also covers
// an entry purged from the local trash. A purge mark works against older deletions: one from 10
// days ago removes an entry deleted at 1500, but not one deleted 5 days ago.
const MergeCase kCases[] = {
    {"changed on this computer only",
     {entry("1")},
     {entry("1", "new", "2000")},
     {entry("1")},
     {entry("1", "new", "2000")}},
    {"changed on the other computer only",
     {entry("1")},
     {entry("1")},
     {entry("1", "new", "2000")},
     {entry("1", "new", "2000")},
     {},
     {0, 1, 0, 0}},
    {"different members changed on each side",
     {entry("1")},
     {with(entry("1", "pw", "2000"), [](auto& e) { e.title = "銀行"; })},
     {with(entry("1", "pw", "3000"), [](auto& e) { e.notes = "メモ"; })},
     {with(entry("1", "pw", "3000"),
           [](auto& e) {
               // The title comes from the local side and the notes from the remote one. Each
               // member is decided alone, so nothing is lost and there is no conflict; updated_at
               // takes the later time, 3000.
               e.title = "銀行";
               e.notes = "メモ";
           })},
     {},
     {0, 1, 0, 0}},
    {"the same member changed on both: the later wins, the other goes into the history",
     {entry("1")},
     {entry("1", "mine", "2000")},
     {entry("1", "theirs", "3000")},
     {with(entry("1", "theirs", "3000"), [](auto& e) { e.history = lost("2000", "mine"); })},
     {{"1", "Site 1", "password"}},
     {0, 1, 0, 0}},
    {"new on each side, ordered by creation",
     {entry("1")},
     {entry("1"), entry("3")},
     {entry("1"), entry("2")},
     {entry("1"), entry("2"), entry("3")},
     {},
     {1, 0, 0, 0}},
    {"missing on one side without a mark is kept",
     {entry("1"), entry("2")},
     {entry("1")},
     {entry("1"), entry("2")},
     {entry("1"), entry("2")},
     {},
     {1, 0, 0, 0}},
    {"deleted on one side, changed on the other: the change comes back out of the trash",
     {entry("1")},
     {carrier({deleted(entry("1"))})},
     {entry("1", "new", "2000")},
     {entry("1", "new", "2000")},
     {},
     {0, 0, 0, 1}},
    {"deleted on the other side and unchanged here goes into the trash",
     {entry("1")},
     {entry("1")},
     {carrier({deleted(entry("1"))})},
     {carrier({deleted(entry("1"))})},
     {},
     {0, 0, 1, 0}},
    {"the trash merged as a set: entries deleted on each side both end in it",
     {entry("1"), entry("2"), entry("3")},
     {entry("2"), entry("3"), carrier({deleted(entry("1"))})},
     {entry("1"), entry("3"), carrier({deleted(entry("2"), "1600")})},
     {entry("3"), carrier({deleted(entry("1")), deleted(entry("2"), "1600")})},
     {},
     {0, 0, 1, 0}},
    {"members unknown here on the carrier are kept",
     {carrier({deleted(entry("1"))})},
     {with(carrier({deleted(entry("1"))}), [](auto& e) { e.extra = R"("sorted":true)"; })},
     {carrier({deleted(entry("1")), deleted(entry("2"))})},
     {with(carrier({deleted(entry("1")), deleted(entry("2"))}),
           [](auto& e) { e.extra = R"("sorted":true)"; })}},
    {"purged from the trash leaves a mark dated by the merge",
     {carrier({deleted(entry("1"))})},
     {carrier({deleted(entry("1"))})},
     {},
     {carrier({}, {{"1", std::to_string(kNow)}})},
     {},
     {0, 0, 1, 0}},
    {"a mark within its days keeps a purged entry away",
     {},
     {carrier({deleted(entry("1"))})},
     {carrier({}, {{"1", std::to_string(kNow - 10 * kDay)}})},
     {carrier({}, {{"1", std::to_string(kNow - 10 * kDay)}})},
     {},
     {0, 0, 1, 0}},
    {"a mark come by way of a third computer: an entry changed after the purge stays",
     {},
     {carrier({deleted(entry("1"), std::to_string(kNow - 5 * kDay))})},
     {carrier({}, {{"1", std::to_string(kNow - 10 * kDay)}})},
     {carrier({deleted(entry("1"), std::to_string(kNow - 5 * kDay))})}},
    {"a mark past its days is dropped and the entry stays",
     {},
     {carrier({deleted(entry("1"))})},
     {carrier({}, {{"1", std::to_string(kNow - 181 * kDay)}})},
     {carrier({deleted(entry("1"))})}},
    {"purged on one side, changed since on the other: the change wins",
     {carrier({deleted(entry("1"))})},
     {carrier({}, {{"1", "1700"}})},
     {entry("1", "new", "2000")},
     {entry("1", "new", "2000")},
     {},
     {1, 0, 0, 0}},
    {"a clock set back: the side that changed wins whatever its time",
     {entry("1", "pw", "5000")},
     {entry("1", "pw", "5000")},
     {entry("1", "new", "100")},
     {entry("1", "new", "100")},
     {},
     {0, 1, 0, 0}},
    {"a clock set back on both: a real conflict still keeps both values",
     {entry("1", "pw", "5000")},
     {entry("1", "mine", "100")},
     {entry("1", "theirs", "200")},
     {with(entry("1", "theirs", "200"), [](auto& e) { e.history = lost("100", "mine"); })},
     {{"1", "Site 1", "password"}},
     {0, 1, 0, 0}},
    {"members unknown here are kept from the side that changed them",
     {entry("1")},
     {with(entry("1", "pw", "2000"), [](auto& e) { e.title = "銀行"; })},
     {with(entry("1", "pw", "1500"), [](auto& e) { e.extra = R"("color":"red")"; })},
     {with(entry("1", "pw", "2000"),
           [](auto& e) {
               // The unknown member comes from the remote side although that is the older one,
               // 1500 against 2000: a side that changed a member wins over one that left it as in
               // the base.
               e.title = "銀行";
               e.extra = R"("color":"red")";
           })},
     {},
     {0, 1, 0, 0}},
    {"fields by label",
     {with(entry("1"),
           [](auto& e) {
               e.fields = {{"PIN", "1234"}, {"会員番号", "55", false}};
           })},
     {with(entry("1", "pw", "2000"),
           [](auto& e) {
               e.fields = {{"PIN", "9999"}, {"会員番号", "55", false}};
           })},
     {with(entry("1", "pw", "3000"),
           [](auto& e) {
               // Moves PIN behind the other field and adds a third, but leaves its value alone, so
               // the local 9999 is the one change to that value.
               e.fields = {{"会員番号", "55", false}, {"PIN", "1234"}, {"秘密の質問", "猫"}};
           })},
     {with(entry("1", "pw", "3000"),
           [](auto& e) {
               // Values and order are merged apart: the order is the remote one, with the local
               // PIN in it. Fields are matched by label, so moving one doesn't look like a removal
               // and an addition.
               e.fields = {{"会員番号", "55", false}, {"PIN", "9999"}, {"秘密の質問", "猫"}};
           })},
     {},
     {0, 1, 0, 0}},
    {"the same field changed on both is a conflict named by its label",
     {with(entry("1"),
           [](auto& e) {
               e.fields = {{"PIN", "1234"}};
           })},
     {with(entry("1", "pw", "2000"),
           [](auto& e) {
               e.fields = {{"PIN", "1111"}};
           })},
     {with(entry("1", "pw", "3000"),
           [](auto& e) {
               e.fields = {{"PIN", "2222"}};
           })},
     {with(entry("1", "pw", "3000"),
           [](auto& e) {
               e.fields = {{"PIN", "2222"}};
               // The history keeps the whole losing version, so it holds the unchanged password
               // "pw" beside the PIN that lost.
               e.history = lost("2000", "pw", {{"PIN", "1111"}});
           })},
     {{"1", "Site 1", "fields:PIN"}},
     {0, 1, 0, 0}},
    {"tags as a set",
     {with(entry("1"),
           [](auto& e) {
               e.tags = {"銀行", "通販"};
           })},
     {with(entry("1", "pw", "2000"),
           [](auto& e) {
               e.tags = {"銀行", "仕事"};
           })},
     {with(entry("1", "pw", "3000"),
           [](auto& e) {
               e.tags = {"家族", "通販", "銀行"};
           })},
     {with(entry("1", "pw", "3000"),
           [](auto& e) {
               // 通販 was removed locally and stays away although the remote side still has it. The
               // later side sets the order, 家族 then 銀行, and the tag added locally follows.
               e.tags = {"家族", "銀行", "仕事"};
           })},
     {},
     {0, 1, 0, 0}},
    {"histories merge newest first",
     {entry("1")},
     {with(entry("1", "a", "2000"),
           [](auto& e) {
               e.history = {{"1000", "user", "pw"}};
           })},
     {with(entry("1", "pw", "3000"),
           [](auto& e) {
               e.title = "新";
               e.history = {{"900", "user", "older"}};
           })},
     {with(entry("1", "a", "3000"),
           [](auto& e) {
               // The password changed on one side and the title on the other, so neither value
               // lost and the merge adds no version of its own. The two histories are joined by
               // date, 1000 before 900.
               e.title = "新";
               e.history = {{"1000", "user", "pw"}, {"900", "user", "older"}};
           })},
     {},
     {0, 1, 0, 0}},
};

class VaultMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(VaultMerge, MergesAsTheRuleSays) {
    const MergeCase& c = GetParam();
    const MergeResult merged = merge_vaults(c.base, c.local, c.remote, kNow);
    EXPECT_EQ(merged.items, c.expected);
    EXPECT_EQ(merged.report.conflicts, c.conflicts);
    const std::array<std::size_t, 4> counts = {merged.report.added, merged.report.changed,
                                               merged.report.trashed, merged.report.restored};
    // The counts belong to the local side: an entry new here is nothing new over there. That is
    // why the swapped merge below compares just the items.
    EXPECT_EQ(counts, c.counts);
    // Worked out from the lists instead of being written in the table, so the flag can't be at
    // odds with the case. It must be false when just the local side had changes.
    EXPECT_EQ(merged.differs_from_local, !(c.expected == c.local));

    // The other computer, merging this one's vault into its own, ends with the same list.
    EXPECT_EQ(merge_vaults(c.base, c.remote, c.local, kNow).items, c.expected) << "swapped";
    // And a second merge of the same file changes nothing more.
    const MergeResult again = merge_vaults(c.remote, merged.items, c.remote, kNow);
    // With the remote list as its own base the other side has no change left, so the result must
    // stand as it is, without a second history version for a conflict already settled.
    EXPECT_EQ(again.items, merged.items) << "again";
    EXPECT_FALSE(again.differs_from_local);
}

// The prefix makes this suite Rules/VaultMerge. The plain tests below form a suite called
// VaultMerge with another fixture, and GoogleTest doesn't allow two fixtures under one suite name.
INSTANTIATE_TEST_SUITE_P(Rules, VaultMerge, ::testing::ValuesIn(kCases));

TEST(VaultMerge, ConflictHistoryKeepsTheLimit) {
    PasswordItem base = entry("1");
    // Ten versions, dated 900 down to 891, newest first as a history is kept.
    for (int i = 0; i < 10; ++i) base.history.push_back({std::to_string(900 - i), "user", "old"});
    const MergeResult merged = merge_vaults({base},
                                            {with(base,
                                                  [](auto& e) {
                                                      e.password = "mine";
                                                      e.updated_at = "2000";
                                                  })},
                                            {with(base,
                                                  [](auto& e) {
                                                      e.password = "theirs";
                                                      e.updated_at = "3000";
                                                  })},
                                            kNow);
    ASSERT_EQ(merged.items.size(), 1u);
    const auto& history = merged.items[0].history;
    // Stops here on a wrong size, before the first and last versions are read.
    ASSERT_EQ(history.size(), kHistoryLimit);
    EXPECT_EQ(history[0], lost("2000", "mine")[0]);
    // The losing version goes in front and pushes out the oldest: 2000, then 900 to 892 make ten,
    // and 891 is gone.
    EXPECT_EQ(history.back().changed_at, "892");
}

// Two computers, each with its vault, its own file in the shared folder and the other's file as
// last merged: a sync merges the other's file into the vault and writes its own file.
struct Computer {
    EntryList vault;
    // Differs from the other's present vault by just what that computer did since the last sync;
    // without it a deletion could not be told from an entry not yet seen.
    EntryList base_of_other;
    // Each has its own, since a purge mark is dated by the computer that does the merge.
    std::int64_t clock;
};

bool sync(Computer& self, const Computer& other) {
    // The other's vault stands in for its file in the shared folder, which in this model is up to
    // date at each sync.
    MergeResult merged = merge_vaults(self.base_of_other, self.vault, other.vault, self.clock);
    // Must follow the merge: set earlier, base and remote would be equal and the other's changes
    // would go unseen. It takes the other's vault as read, not the merged result, which the other
    // has not seen yet.
    self.base_of_other = other.vault;
    self.vault = std::move(merged.items);
    return merged.differs_from_local;
}

std::pair<Computer, Computer> apart() {
    const EntryList start = {
        with(entry("1"), [](auto& e) { e.tags = {"銀行"}; }),
        entry("2"),
        entry("3"),
        carrier({deleted(entry("4"))}),
    };
    // Both start with the same vault and the same base, so each difference set up below counts as
    // a change by one side.
    Computer a{start, start, kNow}, b{start, start, kNow};
    // A: a password, a new entry, the second entry to the trash, a tag.
    a.vault = {
        with(entry("1", "a-pw", "2000"),
             [](auto& e) {
                 e.tags = {"銀行", "仕事"};
             }),
        entry("3"),
        entry("10", "x", "2000"),
        carrier({deleted(entry("4")), deleted(entry("2"), "2000")}),
    };
    // B, whose clock is a day behind: the same password later by its own clock, notes on the
    // entry A deleted, another new entry, the trash purged.
    b.vault = {
        with(entry("1", "b-pw", "2500"),
             [](auto& e) {
                 e.tags = {"家族", "銀行"};
             }),
        with(entry("2", "pw", "2400"), [](auto& e) { e.notes = "残す"; }),
        with(entry("3"), [](auto& e) { e.extra = R"("later":[1,2])"; }),
        entry("11", "y", "2300"),
    };
    // B has no carrier any more, which a merge reads as a purge of entry 4. If B merges first, the
    // mark is dated a day earlier than if A does.
    b.clock = kNow - kDay;
    return {a, b};
}

TEST(VaultMerge, TwoComputersEndWithTheSameVaultInEitherOrder) {
    auto [a1, b1] = apart();
    sync(a1, b1);
    sync(b1, a1);
    // The third sync is needed: the first gives A both sets of changes, the second gives them to
    // B, and the third lets A take in whatever B's merge settled.
    sync(a1, b1);
    EXPECT_EQ(a1.vault, b1.vault);

    // Starts afresh, as sync changes the computers it is given.
    auto [a2, b2] = apart();
    sync(b2, a2);
    sync(a2, b2);
    sync(b2, a2);
    EXPECT_EQ(a2.vault, b2.vault);

    // The purge is dated by whichever computer saw it first; everything else is alike.
    const auto undated = [](EntryList vault) {
        // Marks made by A and by B are 86,400,000 ms apart, so their dates are cleared before the
        // two runs are compared. The list is taken by value, which leaves the vaults themselves
        // untouched.
        for (PasswordItem& item : vault)
            for (PurgedEntry& mark : item.purged) mark.purged_at.clear();
        return vault;
    };
    EXPECT_EQ(undated(a1.vault), undated(a2.vault));

    // Once alike, a sync changes nothing on either.
    EXPECT_FALSE(sync(a1, b1));
    EXPECT_FALSE(sync(b1, a1));

    const EntryList& merged = b1.vault;
    // Entries 1, 2, 3, 10 and 11, then the carrier, which still holds the purge mark for entry 4.
    ASSERT_EQ(merged.size(), 6u);
    // Times are compared as written, with no allowance for B's slow clock: 2500 beats 2000. A's
    // password is kept as the newest version in the history.
    EXPECT_EQ(merged[0].password, "b-pw");
    EXPECT_EQ(merged[0].history.at(0).password, "a-pw");
    EXPECT_EQ(merged[0].tags, (std::vector<std::string>{"家族", "銀行", "仕事"}));
    EXPECT_EQ(merged[1].notes, "残す");
    // A deleted this entry at 2000 and B changed it at 2400, so it is back out of the trash with
    // B's notes and no deletion time.
    EXPECT_TRUE(merged[1].deleted_at.empty());
    // B added this without a newer updated_at. It survives because it differs from the base, not
    // because of its date.
    EXPECT_EQ(merged[2].extra, R"("later":[1,2])");
    // Creation times are ordered as numbers; as text, "10" would come before "2".
    EXPECT_EQ(merged[3].id, "10");
    EXPECT_EQ(merged[4].id, "11");
}

}  // namespace
}  // namespace kuredora
