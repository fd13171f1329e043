/*
 * Pins the JSON form of the entry list from both sides: encode_entry_list writes it,
 * decode_entry_list reads stored text, and take_entry_list moves values out of an already parsed
 * nlohmann::json argument. The two readers treat damage in an entry's optional members
 * differently: decode_entry_list drops the damaged part, can count it and keeps the rest, while
 * take_entry_list refuses the whole list and names the member. Damage in the four required members
 * of a top-level entry fails both. Many checks compare written text exactly, so member order and
 * escaping are part of the contract. Tables of cases drive the parameterised suites, and the
 * helpers build the entries they share.
 */
#include "password_item.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace kuredora {
namespace {

// Gives the written list as a plain string for comparison. A failed write is recorded with EXPECT,
// since ASSERT cannot be used in a function that returns a value, and gives an empty string, which
// no written list equals: even an empty list is "[]".
std::string encode(const EntryList& items) {
    auto text = encode_entry_list(items);
    EXPECT_TRUE(text.ok());
    // Copies the text out of the view, because the buffer behind it belongs to the local result
    // and goes when this function returns.
    return text.ok() ? std::string(text.value().view()) : std::string();
}

TEST(EntryListWriter, WritesCompactMembersInFixedOrder) {
    EXPECT_EQ(encode({}), "[]");
    // The four required members are written even when empty, as in the second entry; leaving one
    // out would make the text unreadable, since the reader reports a missing field.
    EXPECT_EQ(encode({{"1", "t", "a", "p"}, {"2", "", "", ""}}),
              R"([{"id":"1","title":"t","account":"a","password":"p"},)"
              R"({"id":"2","title":"","account":"","password":""}])");
}

// One value and its JSON form. The quotes are part of written, so the test can join it into the
// expected entry without adding its own.
struct EscapeCase {
    std::string raw;
    std::string written;
    // GoogleTest finds this by argument-dependent lookup and prints the escaped form, which stays
    // readable where raw holds control characters.
    friend void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.written; }
};

class EntryListEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EntryListEscaping, WritesExactlyTheseBytes) {
    const auto& c = GetParam();
    EXPECT_EQ(encode({{"1", "t", "a", c.raw}}),
              R"([{"id":"1","title":"t","account":"a","password":)" + c.written + "}]");
}

INSTANTIATE_TEST_SUITE_P(
    Table, EntryListEscaping,
    ::testing::Values(EscapeCase{"\"", R"("\"")"}, EscapeCase{"\\", R"("\\")"},
                      EscapeCase{"\b\t\n\f\r", R"("\b\t\n\f\r")"},
                      EscapeCase{std::string(1, '\0'), R"("\u0000")"},
                      EscapeCase{"\x1f", R"("\u001f")"}, EscapeCase{"\x0b", R"("\u000b")"},
                      EscapeCase{"a/b", R"("a/b")"}, EscapeCase{"\x7f", "\"\x7f\""},
                      EscapeCase{"日本語😀", "\"日本語😀\""}, EscapeCase{"<>&'", R"("<>&'")"}));

// The byte 0xFF cannot occur in UTF-8. The write fails as a whole instead of replacing the byte,
// which would silently change a password, and the error names the member.
TEST(EntryListWriter, RefusesTextThatIsNotUtf8) {
    auto text = encode_entry_list({{"1", "t", "a", "\xff"}});
    ASSERT_FALSE(text.ok());
    EXPECT_NE(text.error().find("password"), std::string::npos);
}

TEST(EntryListReader, RoundTripsAndNormalisesMemberOrder) {
    // Two entries share the id "1" and both come back: the list reader neither merges entries nor
    // refuses repeated ids.
    const EntryList items = {{"1", "タイトル", "me@example.com", "p\t\"\\\x01/"},
                             {"1", "same id", "", "😀"}};
    auto back = decode_entry_list(encode(items));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value(), items);

    // "note" is not the known member "notes", so it is kept as unknown text and written after the
    // four, which go back to their fixed order whatever order they were read in.
    auto reordered =
        decode_entry_list(R"([{"password":"p","account":"a","title":"t","id":"9","note":"kept"}])");
    ASSERT_TRUE(reordered.ok()) << reordered.error();
    EXPECT_EQ(encode(reordered.value()),
              R"([{"id":"9","title":"t","account":"a","password":"p","note":"kept"}])");
}

TEST(EntryListReader, AcceptsWhiteSpaceAndKeepsUnknownMembersWithinTheirDepth) {
    // Ten thousand nested lists go far past the depth kept for an unknown member. Only "deep" is
    // lost; the members before and after it are still read, so the reader has to find the end of
    // the value it skips.
    const std::string deep(10000, '[');
    const std::string deep_end(10000, ']');
    auto items = decode_entry_list(
        " \t\r\n[ {\"id\":\"1\",\"x\":{\"y\":[1,{\"z\":null}]},\"title\":\"t\","
        "\"deep\":" +
        deep + deep_end + ",\"account\":\"a\",\"password\":\"p\",\"n\":1.5e3} ]\r\n");
    ASSERT_TRUE(items.ok()) << items.error();
    PasswordItem expected{"1", "t", "a", "p"};
    // Unknown members are kept as JSON text without the outer braces, in the order they were read.
    // The text is written anew, not copied, so spaces are gone and 1.5e3 has become 1500.0.
    expected.extra = R"("x":{"y":[1,{"z":null}]},"n":1500.0)";
    EXPECT_EQ(items.value(), EntryList{expected});
}

// A text that must fail as a whole. The description is only part of the error, because a parse
// error may say more than the words looked for.
struct RejectCase {
    const char* name;
    std::string text;
    std::string description;  // what the error must contain
    friend void PrintTo(const RejectCase& c, std::ostream* out) { *out << c.name; }
};

class EntryListRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(EntryListRejects, FailsTheWholeRead) {
    const auto& c = GetParam();
    auto items = decode_entry_list(c.text);
    ASSERT_FALSE(items.ok());
    EXPECT_NE(items.error().find(c.description), std::string::npos) << items.error();
}

// The four required members without braces, so that a case can add to them or wrap them in the
// wrong container.
const std::string kOk = R"("id":"1","title":"t","account":"a","password":"p")";

// These errors leave no usable list: broken syntax, a root that is no list, an element that is no
// object, or one of the four required members missing, repeated or of the wrong kind. Bad text
// inside one of the four also fails everything, while the same damage in an optional member is
// dropped alone. C0 AF is an overlong form, which UTF-8 forbids. The unclosed brackets must end in
// an error too, not in exhausted stack.
INSTANTIATE_TEST_SUITE_P(
    Table, EntryListRejects,
    ::testing::Values(
        RejectCase{"empty", "", "parse error"},
        RejectCase{"object", "{" + kOk + "}", "invalid type: map, expected a sequence"},
        RejectCase{"string_element", R"(["x"])", "expected struct PasswordItem"},
        RejectCase{"number_element", "[5]", "invalid type: integer, expected struct PasswordItem"},
        RejectCase{"array_element", "[[]]", "invalid type: sequence, expected struct PasswordItem"},
        RejectCase{"null_title", R"([{"id":"1","title":null,"account":"a","password":"p"}])",
                   "invalid type: null, expected a string"},
        RejectCase{"object_password", R"([{"id":"1","title":"t","account":"a","password":{}}])",
                   "invalid type: map, expected a string"},
        RejectCase{"missing_account", R"([{"id":"1","title":"t","password":"p"}])",
                   "missing field `account`"},
        RejectCase{"repeated_id", "[{" + kOk + R"(,"id":"2"}])", "duplicate field `id`"},
        RejectCase{"trailing_text", "[]x", "parse error"},
        RejectCase{"trailing_value", "[] []", "parse error"},
        RejectCase{"byte_order_mark", "\xEF\xBB\xBF[]", "parse error"},
        RejectCase{"lone_surrogate",
                   R"([{"id":"\ud800","title":"t","account":"a","password":"p"}])", "parse error"},
        RejectCase{"raw_nul",
                   std::string("[{\"id\":\"a") + '\0' +
                       "b\",\"title\":\"\",\"account\":\"\",\"password\":\"\"}]",
                   "parse error"},
        RejectCase{"bad_utf8",
                   "[{\"id\":\"\xC0\xAF\",\"title\":\"\",\"account\":\"\",\"password\":\"\"}]",
                   "parse error"},
        RejectCase{"unclosed_nesting", "[{\"x\":" + std::string(100000, '['), "parse error"}),
    [](const auto& test) { return std::string(test.param.name); });

// The password is an unquoted word, so parsing stops inside it. A parser message that quotes the
// text read last would carry part of the secret, hence the check on the error text.
TEST(EntryListReader, ErrorNeverRepeatsTheInput) {
    auto items = decode_entry_list("[{\"id\":\"1\",\"password\":tOpSeCrEt}]");
    ASSERT_FALSE(items.ok());
    EXPECT_EQ(items.error().find("tOpSeCrEt"), std::string::npos) << items.error();
}

// A NUL written as an escape is valid JSON and must not cut the id short. The length 3 is given
// because a plain literal would end at the NUL; the raw byte, by contrast, is a parse error in the
// table above.
TEST(EntryListReader, EscapedNulIsAnOrdinaryCharacter) {
    auto items = decode_entry_list(R"([{"id":"a\u0000b","title":"","account":"","password":""}])");
    ASSERT_TRUE(items.ok()) << items.error();
    EXPECT_EQ(items.value()[0].id, std::string("a\0b", 3));
}

// Values are taken out of the parsed document, not copied, so the caller's json is changed by a
// successful call and must not be read for its contents afterwards.
TEST(ParsedEntryList, FollowsTheSameRulesAndWipesTheArgument) {
    auto value = nlohmann::json::parse(
        R"([{"password":"secret","id":"1","title":"t","account":"a","x":[]}])");
    auto items = take_entry_list(value);
    ASSERT_TRUE(items.ok()) << items.error();
    PasswordItem expected{"1", "t", "a", "secret"};
    expected.extra = R"("x":[])";
    EXPECT_EQ(items.value(), EntryList{expected});
    // The member is still there and still a string, only emptied. This is what shows that the
    // password no longer sits in the argument.
    EXPECT_EQ(value[0]["password"], "");

    // All these texts are valid JSON, so parsing succeeds and the refusal comes from
    // take_entry_list. The messages are compared whole, not searched as in the decode table, so
    // rewording one means changing it here.
    const std::pair<const char*, const char*> rejected[] = {
        {R"({"id":"1"})", "invalid type: map, expected a sequence"},
        {"[true]", "invalid type: boolean `true`, expected struct PasswordItem"},
        {R"([{"id":"1","title":"t","account":"a"}])", "missing field `password`"},
        {R"([{"id":1,"title":"t","account":"a","password":"p"}])",
         "invalid type: integer, expected a string"},
        // A password of the wrong kind is never repeated in the refusal.
        {R"([{"id":"1","title":"t","account":"a","password":918273}])",
         "invalid type: integer, expected a string"},
    };
    for (const auto& [text, description] : rejected) {
        auto bad = nlohmann::json::parse(text);
        auto result = take_entry_list(bad);
        ASSERT_FALSE(result.ok()) << text;
        EXPECT_EQ(result.error(), description);
    }
}

// An entry with every optional member that a live entry takes, apart from history and unknown
// members. The texts hold quotes, a backslash, line breaks and characters outside ASCII, so a
// round trip also covers escaping inside nested values.
PasswordItem full_entry() {
    PasswordItem item{"1700000000000", "三井住友銀行", "taro", "p@ss"};
    item.url = "https://www.example.co.jp/login?a=1&b=2";
    item.notes = "支店：本店\n口座：普通 😀";
    // One field is secret and one is not, so both values of the flag are written and read.
    item.fields = {{"取引暗証番号", "1234", true}, {"お客さま番号", "98765", false}};
    item.created_at = "1700000000000";
    item.updated_at = "1765432100000";
    item.reading = "みついすみともぎんこう";
    item.favorite = true;
    item.tags = {"銀行", "給与 \"振込\""};
    // Filled by position: preset, length, sets, symbols and whether look-alike characters are
    // excluded. Reordering the members of PasswordRule would silently change this entry or stop it
    // compiling.
    item.password_rule = {"symbols", 12, {"lower", "upper", "digits", "symbols"}, "!#-_\"\\", true};
    item.excluded_from_check = true;
    return item;
}

TEST(EntryListWriter, WritesOptionalMembersAfterTheFourOnlyWhenSet) {
    // In these raw strings \n and \" are the two-character JSON escapes, not a line break or a
    // bare quote. A field's "secret" is written even when false, whereas the entry's own flags
    // appear only when true, as the short entry below shows.
    EXPECT_EQ(
        encode({full_entry()}),
        R"([{"id":"1700000000000","title":"三井住友銀行","account":"taro","password":"p@ss",)"
        R"("url":"https://www.example.co.jp/login?a=1&b=2","notes":"支店：本店\n口座：普通 😀",)"
        R"("fields":[{"label":"取引暗証番号","value":"1234","secret":true},)"
        R"({"label":"お客さま番号","value":"98765","secret":false}],)"
        R"("createdAt":"1700000000000","updatedAt":"1765432100000",)"
        R"("reading":"みついすみともぎんこう","favorite":true,"tags":["銀行","給与 \"振込\""],)"
        R"("passwordRule":{"preset":"symbols","length":12,"sets":["lower","upper","digits","symbols"],)"
        R"("symbols":"!#-_\"\\","excludeAmbiguous":true},"excludedFromCheck":true}])");
    PasswordItem some{"2", "t", "a", "p"};
    some.notes = "n";
    EXPECT_EQ(encode({some}),
              R"([{"id":"2","title":"t","account":"a","password":"p","notes":"n"}])");

    PasswordItem bad = full_entry();
    // The bad byte sits in the second field's value, yet the error speaks only of "fields": a
    // nested failure is reported under the entry's member, without the value.
    bad.fields[1].value = "\xff";
    auto text = encode_entry_list({bad});
    ASSERT_FALSE(text.ok());
    EXPECT_NE(text.error().find("fields"), std::string::npos);
}

// The second entry has nothing optional and empty texts, so it also shows that the members of the
// first do not leak into the one after it.
TEST(EntryListReader, RoundTripsEveryOptionalMember) {
    const EntryList items = {full_entry(), {"2", "plain", "", ""}};
    auto back = decode_entry_list(encode(items));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value(), items);
}

// A rule as the page sends it reads back and is written again byte for byte, in the trash as well;
// an entry without one is written as before the rule existed.
TEST(EntryListReader, KeepsAPasswordRuleByteForByte) {
    // The text already has the writer's member order and no spaces; only then can reading and
    // writing give the same bytes. The empty "symbols" and the false "excludeAmbiguous" are
    // written as well: a rule goes out complete or not at all.
    const std::string stored =
        R"([{"id":"1","title":"証券","account":"a","password":"p","tags":["証券"],)"
        R"("passwordRule":{"preset":"alphanumeric","length":20,"sets":["lower","upper","digits"],)"
        R"("symbols":"!@#$%^&*()_+","excludeAmbiguous":false}},)"
        R"({"id":"2","title":"銀行","account":"b","password":"4321"},)"
        R"({"id":"kuredora-trash","title":"ゴミ箱","account":"","password":"","trash":[)"
        R"({"id":"3","title":"PIN","account":"","password":"12","deletedAt":"9",)"
        R"("passwordRule":{"preset":"digits","length":4,"sets":["digits"],"symbols":"",)"
        R"("excludeAmbiguous":false}}]}])";
    auto items = decode_entry_list(stored);
    ASSERT_TRUE(items.ok()) << items.error();
    EXPECT_EQ(items.value()[0].password_rule.length, 20);
    // A missing rule equals a default-made PasswordRule, and that equality is how an entry without
    // one is told apart.
    EXPECT_EQ(items.value()[1].password_rule, PasswordRule{});
    EXPECT_EQ(items.value()[2].trash[0].password_rule.sets, std::vector<std::string>{"digits"});
    EXPECT_EQ(encode(items.value()), stored);

    // The second way in, through a parsed document, must give the same text as the first. The two
    // readers are separate entry points, so a member added to one has to be read by the other as
    // well.
    auto value = nlohmann::json::parse(stored);
    auto taken = take_entry_list(value);
    ASSERT_TRUE(taken.ok()) << taken.error();
    EXPECT_EQ(encode(taken.value()), stored);
}

// The marks of entries purged from the trash travel on the carrier, after its trash, and keep a
// later version's members; a carrier holding marks alone is still the carrier, never a live entry.
TEST(EntryListReader, KeepsPurgedMarksOnTheCarrier) {
    // The carrier here has no "trash" at all, and the second mark has a member "by" that this code
    // does not know.
    const std::string stored =
        R"([{"id":"1","title":"銀行","account":"a","password":"p"},)"
        R"({"id":"kuredora-trash","title":"ゴミ箱","account":"","password":"","purged":[)"
        R"({"id":"2","purgedAt":"1766000000000"},{"id":"3","purgedAt":"9","by":"pc"}]}])";
    auto items = decode_entry_list(stored);
    ASSERT_TRUE(items.ok()) << items.error();
    ASSERT_EQ(items.value().size(), 2u);
    const PasswordItem& carrier = items.value()[1];
    // The carrier's id together with marks is enough, even with an empty trash. The id alone is
    // not: an entry that has it without either is exported as a live entry in the import and
    // export tests.
    EXPECT_TRUE(is_trash_carrier(carrier));
    // The third value of a mark is the text of its unknown members, without braces, as in an
    // entry's extra.
    EXPECT_EQ(carrier.purged,
              (std::vector<PurgedEntry>{{"2", "1766000000000"}, {"3", "9", R"("by":"pc")"}}));
    EXPECT_EQ(encode(items.value()), stored);
}

// A version that keeps more of the entry (the losing side of a merge) writes those members after
// the five, and only those that are set.
TEST(EntryListWriter, WritesAVersionsTitleAndNotesOnlyWhenSet) {
    PasswordItem item{"1", "銀行", "a", "p"};
    // The first version gets a title and notes below and the second stays bare, so one text shows
    // both forms. Versions keep their order in the list; they are not sorted by time.
    item.history = {{"9", "a", "old"}, {"8", "a", "older"}};
    item.history[0].title = "旧銀行";
    item.history[0].notes = "メモ";
    const std::string text = encode({item});
    // A version always has its five members, even with an empty url and an empty list of fields,
    // unlike an entry, which leaves empty optional members out.
    EXPECT_EQ(text,
              R"([{"id":"1","title":"銀行","account":"a","password":"p","history":[)"
              R"({"changedAt":"9","account":"a","password":"old","url":"","fields":[],)"
              R"("title":"旧銀行","notes":"メモ"},)"
              R"({"changedAt":"8","account":"a","password":"older","url":"","fields":[]}]}])");
    auto back = decode_entry_list(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value(), EntryList{item});
}

// A live entry with its past, and the trash carrier holding a deleted entry with extra fields and
// a past of its own: the deepest shape a member takes (trash, entry, history, version, fields,
// field).
EntryList with_history_and_trash() {
    PasswordItem live{"1", "銀行", "taro", "new"};
    // Filled by position: changed at, account, password, url, fields.
    live.history = {{"1765000000000", "taro", "old", "https://bank.example.jp", {}}};
    PasswordItem deleted{"2", "メール", "hanako", "p2"};
    deleted.fields = {{"PIN", "99", true}};
    deleted.history = {{"1764000000000", "hanako", "p1", "", {{"PIN", "98", true}}}};
    deleted.deleted_at = "1766000000000";
    PasswordItem carrier{std::string(kTrashCarrierId), "ゴミ箱", "", ""};
    // The deleted entry lives inside the carrier, a list entry of its own, so the list has two
    // elements although it holds three entries.
    carrier.trash = {deleted};
    return {live, carrier};
}

// The expected text for the entries above. Note the order inside the deleted entry: fields, then
// history, then deletedAt. The two must be changed together.
const std::string kHistoryAndTrashText =
    R"([{"id":"1","title":"銀行","account":"taro","password":"new","history":[)"
    R"({"changedAt":"1765000000000","account":"taro","password":"old",)"
    R"("url":"https://bank.example.jp","fields":[]}]},)"
    R"({"id":"kuredora-trash","title":"ゴミ箱","account":"","password":"","trash":[)"
    R"({"id":"2","title":"メール","account":"hanako","password":"p2",)"
    R"("fields":[{"label":"PIN","value":"99","secret":true}],"history":[)"
    R"({"changedAt":"1764000000000","account":"hanako","password":"p1","url":"",)"
    R"("fields":[{"label":"PIN","value":"98","secret":true}]}],"deletedAt":"1766000000000"}]}])";

TEST(EntryListWriter, WritesHistoryAndTrashAsTheListWritesEntries) {
    EXPECT_EQ(encode(with_history_and_trash()), kHistoryAndTrashText);
    auto back = decode_entry_list(kHistoryAndTrashText);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value(), with_history_and_trash());

    // Parses the text afresh because take_entry_list empties what it is given, and value is looked
    // at again below to see what is left in it.
    auto value = nlohmann::json::parse(kHistoryAndTrashText);
    auto taken = take_entry_list(value);
    ASSERT_TRUE(taken.ok()) << taken.error();
    EXPECT_EQ(taken.value(), with_history_and_trash());
    // The secrets deep inside are moved out and their old storage wiped, as at the top.
    EXPECT_EQ(value[0]["history"][0]["password"], "");
    EXPECT_EQ(value[1]["trash"][0]["password"], "");
    EXPECT_EQ(value[1]["trash"][0]["history"][0]["fields"][0]["value"], "");

    EntryList bad = with_history_and_trash();
    // Puts the bad byte as deep as a password can sit: a version of an entry in the trash of the
    // carrier.
    bad[1].trash[0].history[0].password = "\xff";
    auto text = encode_entry_list(bad);
    ASSERT_FALSE(text.ok());
    // Just the outermost member is named, not the path down to the password.
    EXPECT_EQ(text.error(), "invalid UTF-8 in field `trash`");
}

// Members added to one valid entry, and the whole entry that must come out. Comparing the entry
// and not a single member also catches a value that ends up in the wrong place.
struct OptionalCase {
    const char* name;
    std::string members;  // after the four
    PasswordItem expected;
    friend void PrintTo(const OptionalCase& c, std::ostream* out) { *out << c.name; }
};

// Builds the expected entry: the four members that the test's text begins with, then the changes
// of one case. The parameter is a plain function pointer, so the lambdas in the table must capture
// nothing.
PasswordItem with(void (*change)(PasswordItem&)) {
    PasswordItem item{"1", "t", "a", "p"};
    change(item);
    return item;
}

class OptionalMembers : public ::testing::TestWithParam<OptionalCase> {};

// A stored extra that is damaged is dropped alone: the entry and its other members stay.
TEST_P(OptionalMembers, AreReadWhenWellFormedAndOtherwiseDroppedAlone) {
    const auto& c = GetParam();
    // members starts with its own comma or is empty, so the joined text is valid in the "absent"
    // case too.
    auto items = decode_entry_list(R"([{"id":"1","title":"t","account":"a","password":"p")" +
                                   c.members + "}]");
    // Whatever the case holds, the read must succeed; a failure here would mean that one damaged
    // extra keeps the whole vault from opening.
    ASSERT_TRUE(items.ok()) << items.error();
    ASSERT_EQ(items.value().size(), 1u);
    EXPECT_EQ(items.value()[0], c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionalMembers,
    ::testing::Values(
        OptionalCase{"absent", "", with([](PasswordItem&) {})},
        OptionalCase{"null_is_absent", R"(,"url":null,"fields":null)", with([](PasswordItem&) {})},
        OptionalCase{"url_and_notes", R"(,"notes":"n","url":"u")", with([](PasswordItem& i) {
                         // The text has notes before url: the order in which optional members are
                         // read does not matter.
                         i.url = "u";
                         i.notes = "n";
                     })},
        OptionalCase{"secret_defaults_to_true", R"(,"fields":[{"value":"v","label":"l","x":[1]}])",
                     with([](PasswordItem& i) {
                         // Without "secret" a field counts as secret, so a value is not shown
                         // openly for want of the flag. The unknown "x" stays with the field it
                         // came from.
                         i.fields = {{"l", "v", true, R"("x":[1])"}};
                     })},
        OptionalCase{"wrong_kind_dropped", R"(,"url":5,"notes":"n","createdAt":{"a":"b"})",
                     with([](PasswordItem& i) { i.notes = "n"; })},
        OptionalCase{"reading_and_favorite", R"(,"favorite":true,"reading":"らくてん")",
                     with([](PasswordItem& i) {
                         // Each optional member is judged by itself, so in the cases that follow
                         // "reading" survives next to a damaged flag. A repeated optional member
                         // counts as damaged: neither its first nor its last value is used, which
                         // is why the repeated flag ends up false.
                         i.reading = "らくてん";
                         i.favorite = true;
                     })},
        OptionalCase{"favorite_not_a_flag_dropped", R"(,"favorite":"yes","reading":"r")",
                     with([](PasswordItem& i) { i.reading = "r"; })},
        OptionalCase{"excluded_from_check", R"(,"excludedFromCheck":true,"favorite":false)",
                     with([](PasswordItem& i) { i.excluded_from_check = true; })},
        OptionalCase{"excluded_from_check_repeated_dropped",
                     R"(,"excludedFromCheck":true,"reading":"r","excludedFromCheck":true)",
                     with([](PasswordItem& i) { i.reading = "r"; })},
        OptionalCase{"excluded_from_check_not_a_flag_dropped",
                     R"(,"excludedFromCheck":"true","reading":"r")",
                     with([](PasswordItem& i) { i.reading = "r"; })},
        OptionalCase{"bad_tag_dropped_alone", R"(,"tags":["銀行",7,null,["x"],{"a":"b"},"通販"])",
                     with([](PasswordItem& i) {
                         // Four of the six elements are no strings and go one by one; the two
                         // names keep their order.
                         i.tags = {"銀行", "通販"};
                     })},
        OptionalCase{"rule_in_any_member_order_unknown_skipped",
                     R"(,"passwordRule":{"excludeAmbiguous":false,"symbols":"","sets":["digits"],)"
                     R"("length":6,"preset":"digits","minimum":{"digits":1}})",
                     with([](PasswordItem& i) {
                         // The five members of a rule may come in any order. An unknown one such
                         // as "minimum" is skipped, not kept as it would be in an entry or a
                         // field.
                         i.password_rule = {"digits", 6, {"digits"}, "", false};
                     })},
        OptionalCase{"rule_bad_set_dropped_alone",
                     R"(,"passwordRule":{"preset":"digits","length":4,"sets":["digits",4],)"
                     R"("symbols":"","excludeAmbiguous":false})",
                     with([](PasswordItem& i) {
                         // A set of the wrong kind costs only itself, while a wrong or missing
                         // length, or any other missing member, costs the whole rule. Four billion
                         // and more is refused as well: 4294967296 is 2 to the 32nd, too large for
                         // a 32-bit integer, and must not wrap round to 0.
                         i.password_rule = {"digits", 4, {"digits"}, "", false};
                     })},
        // A damaged rule goes, never the entry: the generator falls back to its default.
        OptionalCase{"rule_length_not_an_integer_dropped",
                     R"(,"passwordRule":{"preset":"digits","length":4.5,"sets":["digits"],)"
                     R"("symbols":"","excludeAmbiguous":false},"reading":"r")",
                     with([](PasswordItem& i) { i.reading = "r"; })},
        OptionalCase{"rule_length_out_of_range_dropped",
                     R"(,"passwordRule":{"preset":"digits","length":4294967296,"sets":[],)"
                     R"("symbols":"","excludeAmbiguous":false},"reading":"r")",
                     with([](PasswordItem& i) { i.reading = "r"; })},
        OptionalCase{"rule_incomplete_dropped",
                     R"(,"passwordRule":{"preset":"digits","length":4},"reading":"r")",
                     with([](PasswordItem& i) { i.reading = "r"; })},
        OptionalCase{"rule_not_a_map_dropped", R"(,"passwordRule":["digits",4],"reading":"r")",
                     with([](PasswordItem& i) { i.reading = "r"; })},
        OptionalCase{"tags_not_a_list", R"(,"tags":"銀行","reading":"r")",
                     with([](PasswordItem& i) { i.reading = "r"; })},
        OptionalCase{"repeated_dropped", R"(,"url":"u1","notes":"n","url":"u2","url":"u3")",
                     with([](PasswordItem& i) { i.notes = "n"; })},
        OptionalCase{
            "bad_field_dropped_alone",
            R"(,"fields":[{"label":"a","value":"1"},{"label":"b"},)"
            R"({"label":"c","value":"3","secret":"no"},7,{"label":"d","value":"4","secret":false}])",
            with([](PasswordItem& i) {
                // b has no value, c has a flag of the wrong kind and 7 is no object. Each is
                // dropped whole, so a field is never half filled; a and d stay, a with the default
                // flag.
                i.fields = {{"a", "1", true}, {"d", "4", false}};
            })},
        OptionalCase{"fields_not_a_list", R"(,"fields":{"label":"a","value":"1"},"url":"u")",
                     with([](PasswordItem& i) { i.url = "u"; })},
        OptionalCase{"nested_element_dropped_alone",
                     R"(,"fields":[{"label":"a","value":"1"},[[[[[[[[[[["x"]]]]]]]]]]]],"url":"u")",
                     with([](PasswordItem& i) {
                         // The element after the good field is a list nested eleven deep. It is
                         // skipped to its matching bracket, after which "url" is still found.
                         i.url = "u";
                         i.fields = {{"a", "1", true}};
                     })},
        OptionalCase{"hostile_depth",
                     ",\"fields\":" + std::string(100000, '[') + std::string(100000, ']') +
                         R"(,"notes":"n")",
                     with([](PasswordItem& i) { i.notes = "n"; })},
        OptionalCase{"history_not_a_list", R"(,"history":{"changedAt":"1"},"deletedAt":"5")",
                     with([](PasswordItem& i) { i.deleted_at = "5"; })},
        OptionalCase{"bad_version_dropped_alone",
                     R"(,"history":[{"changedAt":"1","account":"a"},"v",)"
                     R"({"password":"p0","account":"a0","changedAt":"2","x":{}},)"
                     R"({"changedAt":"3","account":"a","password":"p","fields":5}],"deletedAt":7)",
                     with([](PasswordItem& i) {
                         // Only the second object is whole. The first has no password, "v" is no
                         // object, and the third has "fields" of the wrong kind, which costs the
                         // version and not just that member. A version without url and fields is
                         // fine and gets them empty.
                         i.history = {{"2", "a0", "p0", "", {}, R"("x":{})"}};
                     })},
        // An entry in the trash follows the list's rules: one without its four members is
        // dropped, a damaged extra of its own is dropped alone, and a trash inside it is no part
        // of it.
        OptionalCase{
            "trash_entries_read_as_list_elements",
            R"(,"trash":[{"id":"2","title":"t2","account":"a2"},)"
            R"({"id":"3","title":"t3","account":"a3","password":"p3","url":5,)"
            R"("deletedAt":"9","trash":[{"id":"4","title":"","account":"","password":""}]}])",
            with([](PasswordItem& i) {
                // The entry with id 2 is dropped for its missing password. Entry 3 stays, but
                // loses its numeric url and its inner trash without a trace in extra: both are
                // known members, so they do not count as unknown ones.
                PasswordItem deleted{"3", "t3", "a3", "p3"};
                deleted.deleted_at = "9";
                i.trash = {deleted};
            })},
        // A member unknown to this version deep in the trash is kept where it stands.
        OptionalCase{"unknown_deeper_than_the_shape_kept",
                     R"(,"trash":[{"id":"2","title":"t","account":"a","password":"p","history":[)"
                     R"({"changedAt":"1","account":"a","password":"p","fields":[)"
                     R"({"label":"l","value":"v","x":[]}]}]}],"notes":"n")",
                     with([](PasswordItem& i) {
                         i.notes = "n";
                         PasswordItem deleted{"2", "t", "a", "p"};
                         // The path runs from the trash over the entry, its version and that
                         // version's field to "x", which is the deepest place where an unknown
                         // member is kept.
                         deleted.history = {{"1", "a", "p", "", {{"l", "v", true, R"("x":[])"}}}};
                         i.trash = {deleted};
                     })},
        OptionalCase{
            "hostile_trash_depth",
            ",\"trash\":" + std::string(100000, '[') + std::string(100000, ']') + R"(,"notes":"n")",
            with([](PasswordItem& i) { i.notes = "n"; })}),
    [](const auto& test) { return std::string(test.param.name); });

// A vault written by a later version: members this one does not know, at the top of an entry,
// in a field, in a history version and its fields, in an entry in the trash. Written back after
// the known members, each as it was (values compact), through the load and through the save.
const std::string kLaterVersionText =
    R"([{"id":"1","title":"銀行","account":"taro","password":"p","url":"u",)"
    R"("fields":[{"label":"PIN","value":"1","secret":true,"hint":{"a":[1,2.5,null,true,"x\n"]}}],)"
    R"("history":[{"changedAt":"5","account":"taro","password":"o","url":"","fields":[)"
    R"({"label":"PIN","value":"0","secret":true,"kind":"pin"}],"device":"phone"}],)"
    R"("colour":"赤","pinned":{"at":3}},)"
    R"({"id":"kuredora-trash","title":"ゴミ箱","account":"","password":"","trash":[)"
    R"({"id":"2","title":"t","account":"a","password":"q","deletedAt":"9","why":"old"}],)"
    R"("layout":2}])";

TEST(EntryListReader, KeepsMembersItDoesNotKnowAtEveryLevel) {
    // Starts at a value the call could not give for this text, so the 0 below shows that the count
    // was really set and not merely left alone.
    std::size_t unreadable = 99;
    auto items = decode_entry_list(kLaterVersionText, &unreadable);
    ASSERT_TRUE(items.ok()) << items.error();
    EXPECT_EQ(unreadable, 0u);
    const PasswordItem& live = items.value()[0];
    // The unknown members of the carrier and of each nested level are kept where they stood. This
    // holds the entry's own two; "layout" on the carrier is covered by the comparison of the whole
    // text further down.
    EXPECT_EQ(live.extra, R"("colour":"赤","pinned":{"at":3})");
    EXPECT_EQ(live.fields[0].extra, R"("hint":{"a":[1,2.5,null,true,"x\n"]})");
    EXPECT_EQ(live.history[0].extra, R"("device":"phone")");
    EXPECT_EQ(live.history[0].fields[0].extra, R"("kind":"pin")");
    EXPECT_EQ(items.value()[1].trash[0].extra, R"("why":"old")");
    EXPECT_EQ(encode(items.value()), kLaterVersionText);

    // The save's argument keeps them too (the page sends back what it got).
    auto value = nlohmann::json::parse(kLaterVersionText);
    auto taken = take_entry_list(value);
    ASSERT_TRUE(taken.ok()) << taken.error();
    // Comparing the entries, extra texts included, shows that both readers write an unknown value
    // in the same form, here 2.5 and the escaped line break.
    EXPECT_EQ(taken.value(), items.value());
    EXPECT_EQ(value[0]["fields"][0]["hint"]["a"][4], "") << "the argument's texts are wiped";

    // An entry without them is written exactly as before.
    EXPECT_EQ(encode({{"3", "t", "a", "p"}}),
              R"([{"id":"3","title":"t","account":"a","password":"p"}])");
}

// Like OptionalCase, but compared as written text, since that is what the next save would store,
// and with the number of parts that were dropped.
struct UnreadableCase {
    const char* name;
    std::string members;  // after the four of one entry
    std::size_t unreadable;
    std::string written;  // the entry's members after the four, as written back
    friend void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }
};

class UnreadableValues : public ::testing::TestWithParam<UnreadableCase> {};

// What cannot be read goes alone, however deep it sits, and is counted; the vault opens.
TEST_P(UnreadableValues, AreDroppedAloneAndCounted) {
    const auto& c = GetParam();
    const std::string four = R"({"id":"1","title":"t","account":"a","password":"p")";
    // Passed as the optional second argument of decode_entry_list. Calls without it drop the same
    // parts but get no count.
    std::size_t unreadable = 0;
    auto items = decode_entry_list("[" + four + c.members + "}]", &unreadable);
    ASSERT_TRUE(items.ok()) << items.error();
    EXPECT_EQ(unreadable, c.unreadable);
    EXPECT_EQ(encode(items.value()), "[" + four + c.written + "}]");
}

// One hundred nested lists, balanced and valid JSON. It is deeper than an unknown member may be,
// but far from the depths used against the parser above.
const std::string kDeep = std::string(100, '[') + std::string(100, ']');

// The count goes up by one for each part dropped, whatever its size: a tag, a field, a whole
// version or an entry in the trash. Where it falls depends on what the part was needed for: a bad
// value costs its field, a bad password costs its trash entry. For a repeated unknown member the
// first value stays and the second is counted, unlike a repeated known one, which goes altogether.
// The written text also shows defaults filled in, such as "secret":true or an empty url.
INSTANTIATE_TEST_SUITE_P(
    Table, UnreadableValues,
    ::testing::Values(
        UnreadableCase{"nothing", R"(,"notes":"n")", 0, R"(,"notes":"n")"},
        UnreadableCase{"wrong_kind", R"(,"url":5,"notes":"n")", 1, R"(,"notes":"n")"},
        UnreadableCase{"invalid_escape", R"(,"notes":"a\qb","url":"u")", 1, R"(,"url":"u")"},
        UnreadableCase{"lone_surrogate", R"(,"notes":"\ud800x","url":"u")", 1, R"(,"url":"u")"},
        UnreadableCase{"lone_low_surrogate", R"(,"notes":"\udc00","url":"u")", 1, R"(,"url":"u")"},
        UnreadableCase{"invalid_utf8", ",\"notes\":\"\xC3\x28\",\"url\":\"u\"", 1, R"(,"url":"u")"},
        UnreadableCase{"raw_control", ",\"notes\":\"a\x01\",\"url\":\"u\"", 1, R"(,"url":"u")"},
        UnreadableCase{"surrogate_pair_is_fine", R"(,"notes":"\ud83d\ude00")", 0,
                       ",\"notes\":\"😀\""},
        UnreadableCase{"bad_text_in_a_field",
                       R"(,"fields":[{"label":"a","value":"\ud800"},{"label":"b","value":"2"}])", 1,
                       R"(,"fields":[{"label":"b","value":"2","secret":true}])"},
        UnreadableCase{"bad_text_in_an_unknown_member", R"(,"later":["ok","\ud800"],"url":"u")", 1,
                       R"(,"url":"u")"},
        UnreadableCase{"bad_tag", R"(,"tags":["銀行","\ud800"])", 1, R"(,"tags":["銀行"])"},
        UnreadableCase{"unknown_too_deep", R"(,"later":)" + kDeep + R"(,"more":1)", 1,
                       R"(,"more":1)"},
        UnreadableCase{"unknown_repeated", R"(,"later":1,"later":2)", 1, R"(,"later":1)"},
        // An element at the deepest shape (a field of a version of an entry in the trash) goes
        // alone: its version, its entry and the trash stay.
        UnreadableCase{"field_deep_in_the_trash",
                       R"(,"trash":[{"id":"2","title":"t","account":"a","password":"q","history":[)"
                       R"({"changedAt":"1","account":"a","password":"o","fields":[{"label":"l"},)"
                       R"({"label":"m","value":"\ud800"},{"label":"n","value":"v"}]}]}])",
                       2,
                       R"(,"trash":[{"id":"2","title":"t","account":"a","password":"q","history":[)"
                       R"({"changedAt":"1","account":"a","password":"o","url":"","fields":[)"
                       R"({"label":"n","value":"v","secret":true}]}]}])"},
        UnreadableCase{"version_deep_in_the_trash",
                       R"(,"trash":[{"id":"2","title":"t","account":"a","password":"q","history":[)"
                       R"({"changedAt":5},{"changedAt":"1","account":"a","password":"o"}]}])",
                       1,
                       R"(,"trash":[{"id":"2","title":"t","account":"a","password":"q","history":[)"
                       R"({"changedAt":"1","account":"a","password":"o","url":"","fields":[]}]}])"},
        UnreadableCase{"password_of_an_entry_in_the_trash",
                       R"(,"trash":[{"id":"2","title":"t","account":"a","password":"\ud800"},)"
                       R"({"id":"3","title":"t","account":"a","password":"q"}])",
                       1, R"(,"trash":[{"id":"3","title":"t","account":"a","password":"q"}])"},
        UnreadableCase{"unknown_too_deep_in_the_trash",
                       R"(,"trash":[{"id":"2","title":"t","account":"a","password":"q","x":)" +
                           kDeep + R"(}])",
                       1, R"(,"trash":[{"id":"2","title":"t","account":"a","password":"q"}])"}),
    [](const auto& test) { return std::string(test.param.name); });

// A value of the vault never appears in a load error, whatever its kind.
TEST(EntryListReader, ErrorsNameTheKindNeverTheValue) {
    // The digits 918273 stand for a secret in as many kinds as JSON allows: integer, fraction,
    // text cut off before its end, and a number with a stray letter. The two with e999 are too
    // large for a double, so they fail in the number conversion, another place where a message
    // could quote the input.
    const char* texts[] = {
        R"([918273])",
        R"([{"id":"1","title":"t","account":"a","password":918273}])",
        R"([{"id":"1","title":"t","account":"a","password":9182.73}])",
        R"([{"id":"1","title":"t","account":"a","password":true}])",
        R"([{"id":"1","title":"t","account":"a","password":"p","n":918273e999}])",
        R"([{"id":"1","title":"t","account":"a","password":"p","n":-918273e999}])",
        R"([{"id":"1","title":"t","account":"a","password":"p\ud800918273"}])",
        R"([{"id":"1","title":"t","account":"a","password":"918273)",
        R"([{"id":"1","title":"t","account":"a","password":918273x}])",
    };
    for (const char* text : texts) {
        auto items = decode_entry_list(text);
        ASSERT_FALSE(items.ok()) << text;
        EXPECT_EQ(items.error().find("918273"), std::string::npos) << items.error();
        EXPECT_EQ(items.error().find("9182.73"), std::string::npos) << items.error();
        // This holds for reading stored text. take_entry_list, given [true], does spell out the
        // boolean in its refusal, as an earlier table shows.
        EXPECT_EQ(items.error().find("true"), std::string::npos) << items.error();
    }
}

// Tags are kept tidy whoever wrote them: trimmed, none empty, none repeated, in their order.
TEST(EntryListReader, TidiesTags) {
    // Seven tags shrink to three. One is empty, and one is a single full-width space, which
    // trimming also removes. The second 銀行 repeats the first, which has lost its spaces, and the
    // 通販 between tab and line break matches only once trimmed, so trimming has to come before the
    // comparison.
    const std::string text = R"([{"id":"1","title":"t","account":"a","password":"p",)"
                             R"("tags":[" 銀行 ","","　","通販","銀行","\t通販\n","行政"]}])";
    const std::vector<std::string> tidy = {"銀行", "通販", "行政"};
    auto items = decode_entry_list(text);
    ASSERT_TRUE(items.ok()) << items.error();
    EXPECT_EQ(items.value()[0].tags, tidy);
    // Tags are tidied in this reader as well, so tags sent by the page and tags read from the
    // vault end up the same.
    auto value = nlohmann::json::parse(text);
    auto taken = take_entry_list(value);
    ASSERT_TRUE(taken.ok()) << taken.error();
    EXPECT_EQ(taken.value()[0].tags, tidy);
    // When tidying leaves no tag, the list is empty and the member is not written at all, so no
    // "tags":[] appears in the text.
    auto blank = nlohmann::json::parse(
        R"([{"id":"1","title":"t","account":"a","password":"p","tags":[" "]}])");
    auto none = take_entry_list(blank);
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_EQ(encode(none.value()), R"([{"id":"1","title":"t","account":"a","password":"p"}])");
}

// decode_entry_list drops the same member and counts it, so that a stored vault still opens. Here
// the list is about to be saved, and dropping something without a word would lose it, so the whole
// argument is refused.
TEST(ParsedEntryList, RefusesAnUnknownMemberNestedTooDeep) {
    auto value = nlohmann::json::parse(
        R"([{"id":"1","title":"t","account":"a","password":"p","x":)" + kDeep + "}]");
    auto taken = take_entry_list(value);
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error(), "nested too deep in member `x`");
}

TEST(ParsedEntryList, RefusesAnOptionalMemberThatIsNotWellFormed) {
    // The parsed form of a full entry, used first to show that none of the optional members is
    // refused when well formed.
    auto good = nlohmann::json::parse(encode({full_entry()}));
    auto items = take_entry_list(good);
    ASSERT_TRUE(items.ok()) << items.error();
    EXPECT_EQ(items.value(), EntryList{full_entry()});
    EXPECT_EQ(good[0]["fields"][0]["value"], "");  // the secret's old storage is wiped

    // The same kinds of damage that decode_entry_list drops are errors here. The message gives the
    // fault first and then the member; for an entry in the trash the inner member comes before the
    // outer, as in "in member `history` in member `trash`". Faults inside a field or version name
    // just the entry's member. A trash inside the trash is refused even when it is empty.
    const std::pair<const char*, const char*> rejected[] = {
        {R"("url":5)", "invalid type: integer, expected a string in member `url`"},
        {R"("fields":{})", "invalid type: map, expected a sequence in member `fields`"},
        {R"("fields":[{"label":"l"}])", "missing field `value` in member `fields`"},
        {R"("fields":[{"label":"l","value":918273}])",
         "invalid type: integer, expected a string in member `fields`"},
        {R"("fields":[{"label":"l","value":"v","secret":1}])",
         "invalid type: integer, expected a boolean in member `fields`"},
        {R"("history":[{"changedAt":"1","account":"a"}])",
         "missing field `password` in member `history`"},
        {R"("history":[{"changedAt":"1","account":"a","password":"p","fields":[{"label":"l"}]}])",
         "missing field `value` in member `history`"},
        {R"("deletedAt":5)", "invalid type: integer, expected a string in member `deletedAt`"},
        {R"("tags":["銀行",7])", "invalid type: integer, expected a string in member `tags`"},
        {R"("trash":[{"id":"2","title":"t","account":"a","password":"p","history":"h"}])",
         "invalid type: string, expected a sequence in member `history` in member `trash`"},
        {R"("passwordRule":{"preset":"digits","length":"4","sets":[],"symbols":"",)"
         R"("excludeAmbiguous":false})",
         "invalid type: string, expected an integer in member `passwordRule`"},
        {R"("passwordRule":{"preset":"digits","length":4,"sets":[],"symbols":""})",
         "missing field `excludeAmbiguous` in member `passwordRule`"},
        {R"("excludedFromCheck":"true")",
         "invalid type: string, expected a boolean in member `excludedFromCheck`"},
        {R"("trash":[{"id":"2","title":"t","account":"a"}])",
         "missing field `password` in member `trash`"},
        {R"("trash":[{"id":"2","title":"t","account":"a","password":"p","trash":[]}])",
         "an entry in the trash holds a trash of its own in member `trash`"},
    };
    for (const auto& [members, description] : rejected) {
        // The fragment is put after the four valid members, so it is the only possible cause of
        // the refusal.
        auto bad = nlohmann::json::parse(
            std::string(R"([{"id":"1","title":"t","account":"a","password":"p",)") + members +
            "}]");
        auto result = take_entry_list(bad);
        ASSERT_FALSE(result.ok()) << members;
        EXPECT_EQ(result.error(), description);
    }
    // null is the one odd value that is accepted: it means the member is absent, just as when
    // stored text is read, and the entry equals one without those members.
    auto nulls = nlohmann::json::parse(
        R"([{"id":"1","title":"t","account":"a","password":"p","url":null,"fields":null}])");
    auto taken = take_entry_list(nulls);
    ASSERT_TRUE(taken.ok()) << taken.error();
    EXPECT_EQ(taken.value(), (EntryList{{"1", "t", "a", "p"}}));
}

}  // namespace
}  // namespace kuredora
