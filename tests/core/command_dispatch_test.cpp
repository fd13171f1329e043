/*
 * Drives the password program's commands the way its page does, by name and JSON arguments, and
 * checks the exact reply and the files left on disk. Most tests go through a fixture helper that
 * parses the argument text, hands it to dispatch_command and folds the reply into one JSON value
 * for comparison. Tests that look at the arguments afterwards, or at the raw order of the reply's
 * members, call dispatch_command themselves. Calls within a test share the vault, settings and
 * backups on disk, so their order matters: a save has to come before the load, export or backup
 * listing that reads it.
 */
#include "command_dispatch.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "data_paths.hpp"
#include "test_support.hpp"
#include "vault_cipher.hpp"

namespace kuredora {
namespace {

using nlohmann::json;

class CommandDispatch : public testing::DataFolderTest {
protected:
    // The reply as the page would see it: {"ok": result} or {"err": message}.
    json call(std::string_view name, std::string_view args = "{}") {
        // The arguments are parsed into a local because the dispatcher blanks strings in what it
        // is given; the caller's text stays whole and can be sent again. Text that is not valid
        // JSON throws here, before any command runs.
        json parsed = json::parse(args);
        const auto reply = dispatch_command(name, parsed);
        // A refusal's text is a plain message and is taken as it stands, while a success text is
        // itself JSON and has to be parsed. Parsing sorts object members by name, so a test about
        // member order can't use this helper.
        if (!reply.ok) return err(std::string(reply.text()));
        return json{{"ok", json::parse(reply.text())}};
    }
    static json err(const std::string& message) { return json{{"err", message}}; }

    std::size_t backups_count() const {
        // directory_iterator throws on a folder that doesn't exist, so a missing backup folder is
        // counted as zero here.
        if (!fs::exists(backups())) return 0;
        // The empty braces become a default-constructed iterator, which is the end of any
        // directory walk. Every direct entry counts, whatever its name or kind, so a stray file
        // changes the result.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(backups()), {}));
    }
};

TEST(CommandTable, EveryCommandHasOneRowAndAName) {
    std::set<std::string_view> names;
    for (const auto& row : command_table()) {
        EXPECT_FALSE(row.name.empty());
        EXPECT_NE(row.decode, nullptr) << row.name;
        // insert reports false when the name is already in the set, which is how a second row for
        // the same command shows up.
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " has two rows";
    }
    // The number is written out on purpose to match the table: adding or removing a command means
    // changing it here too.
    EXPECT_EQ(names.size(), 12u);
}

TEST_F(CommandDispatch, NamesMatchExactly) {
    // Near misses cover letter case, a missing last letter, a trailing space and an empty name.
    // The name is echoed unchanged, so the empty one gives "Command  not found" with two spaces.
    for (const char* name : {"Load_settings", "load_setting", "LOAD_SETTINGS", "load_settings ", "",
                             "plugin:process|exit", "読み込み"})
        EXPECT_EQ(call(name), err(std::string("Command ") + name + " not found"));
    // A key the command doesn't use is ignored. With no settings saved the answer is the string
    // "{}", not an empty object. The extra parentheses around the expected value keep the macro
    // from splitting it at the commas inside the braces.
    EXPECT_EQ(call("load_settings", R"({"masterPassword":"ignored"})"), (json{{"ok", "{}"}}));
}

// One row of the refusal table: a command, its argument text and the whole expected message.
// GoogleTest finds PrintTo by argument-dependent lookup and shows the command and arguments;
// without it, a failing row would be printed as the raw bytes of three pointers.
struct Refusal {
    const char* command;
    const char* args;
    const char* message;
    friend void PrintTo(const Refusal& r, std::ostream* out) { *out << r.command << ' ' << r.args; }
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one the fixture already has.
class CommandRefusals : public CommandDispatch, public ::testing::WithParamInterface<Refusal> {};

// Each row must give its exact message and leave neither a vault nor a settings file, so a command
// that wrote first and checked its arguments afterwards would fail here.
TEST_P(CommandRefusals, AreRefusedBeforeAnythingIsWritten) {
    const auto& c = GetParam();
    EXPECT_EQ(call(c.command, c.args), err(c.message));
    EXPECT_FALSE(fs::exists(vault()));
    EXPECT_FALSE(fs::exists(app_folder() / "settings.json"));
}

// Messages quote a wrong integer, boolean or float, but only name the kind for strings, sequences
// and maps. For maxBackups the JSON number's form decides the wording: -1 is an integer out of
// range, so "invalid value"; 1e2 parses as a float and prints as 100.0; 18446744073709551616 is
// one past the largest 64-bit value, so the parser falls back to a float as well. Entries are
// counted from one, so the second array element is reported as 2件目, and its title is left out when
// it has none.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandRefusals,
    ::testing::Values(
        Refusal{"save_settings", "{}",
                "invalid args `settingsJson` for command `save_settings`: command save_settings "
                "missing required key settingsJson"},
        Refusal{"save_settings", R"({"settingsJson":{"a":1}})",
                "invalid args `settingsJson` for command `save_settings`: invalid type: map, "
                "expected a string"},
        Refusal{"load_passwords", R"({"masterPassword":null})",
                "invalid args `masterPassword` for command `load_passwords`: invalid type: null, "
                "expected a string"},
        // A password sent with the wrong kind of value is not repeated back.
        Refusal{"load_passwords", R"({"masterPassword":123456})",
                "invalid args `masterPassword` for command `load_passwords`: invalid type: "
                "integer, expected a string"},
        Refusal{"save_passwords", R"({"masterPassword":true,"items":[]})",
                "invalid args `masterPassword` for command `save_passwords`: invalid type: "
                "boolean, expected a string"},
        Refusal{"read_import_file", "{}",
                "invalid args `path` for command `read_import_file`: command read_import_file "
                "missing required key path"},
        Refusal{"read_backup_entries", R"({"masterPassword":"x"})",
                "invalid args `name` for command `read_backup_entries`: command "
                "read_backup_entries missing required key name"},
        Refusal{"check_backup_folder", R"({"backupPath":false})",
                "invalid args `backupPath` for command `check_backup_folder`: invalid type: "
                "boolean `false`, expected a string"},
        Refusal{"verify_backups", R"({"backupPath":"/tmp"})",
                "invalid args `masterPassword` for command `verify_backups`: command "
                "verify_backups missing required key masterPassword"},
        Refusal{"verify_backups", R"({"masterPassword":"x","backupPath":["/tmp"]})",
                "invalid args `backupPath` for command `verify_backups`: invalid type: "
                "sequence, expected a string"},
        Refusal{"restore_backup", R"({"masterPassword":"x","name":7})",
                "invalid args `name` for command `restore_backup`: invalid type: integer `7`, "
                "expected a string"},
        // Arguments are decoded in order: the first bad one is reported.
        Refusal{"save_passwords", R"({"items":5,"maxBackups":-1})",
                "invalid args `masterPassword` for command `save_passwords`: command "
                "save_passwords missing required key masterPassword"},
        Refusal{"save_passwords", R"({"masterPassword":"x","items":null})",
                "invalid args `items` for command `save_passwords`: invalid type: null, expected "
                "a sequence"},
        // An entry the page made wrongly is named to the user (its place, its title), with the
        // reason, the member named.
        Refusal{"save_passwords", R"({"masterPassword":"x","items":[{"id":"1"}],"clearBackups":1})",
                "1件目の項目を保存できませんでした。内容の形が正しくありません（missing field "
                "`title`）"},
        Refusal{"save_passwords",
                R"({"masterPassword":"x","items":[{"id":"0","title":"t0","account":"",)"
                R"("password":""},{"id":"1","title":"銀行","account":"a",)"
                R"("password":"p","history":[{"changedAt":"1","password":"p"}]}]})",
                "2件目の項目「銀行」を保存できませんでした。内容の形が正しくありません（missing "
                "field `account` in member `history`）"},
        Refusal{"export_passwords", R"({"masterPassword":"x","path":"/x.csv","includeTrash":1})",
                "invalid args `includeTrash` for command `export_passwords`: invalid type: "
                "integer `1`, expected a boolean"},
        Refusal{"save_passwords", R"({"masterPassword":"x","items":[],"clearBackups":"true"})",
                "invalid args `clearBackups` for command `save_passwords`: invalid type: string, "
                "expected a boolean"},
        Refusal{"save_passwords", R"({"masterPassword":"x","items":[],"autoBackup":0})",
                "invalid args `autoBackup` for command `save_passwords`: invalid type: integer "
                "`0`, expected a boolean"},
        Refusal{"save_passwords", R"({"masterPassword":"x","items":[],"backupPath":[]})",
                "invalid args `backupPath` for command `save_passwords`: invalid type: sequence, "
                "expected a string"},
        Refusal{"save_passwords", R"({"masterPassword":"x","items":[],"maxBackups":-1})",
                "invalid args `maxBackups` for command `save_passwords`: invalid value: integer "
                "`-1`, expected u64"},
        Refusal{"save_passwords", R"({"masterPassword":"x","items":[],"maxBackups":2.5})",
                "invalid args `maxBackups` for command `save_passwords`: invalid type: floating "
                "point `2.5`, expected u64"},
        Refusal{"save_passwords", R"({"masterPassword":"x","items":[],"maxBackups":1e2})",
                "invalid args `maxBackups` for command `save_passwords`: invalid type: floating "
                "point `100.0`, expected u64"},
        Refusal{"save_passwords",
                R"({"masterPassword":"x","items":[],"maxBackups":18446744073709551616})",
                "invalid args `maxBackups` for command `save_passwords`: invalid type: floating "
                "point `1.8446744073709552e+19`, expected u64"},
        Refusal{"save_passwords", R"({"masterPassword":"x","items":[],"maxBackups":"5"})",
                "invalid args `maxBackups` for command `save_passwords`: invalid type: string, "
                "expected u64"}));

TEST_F(CommandDispatch, OptionalArgumentsAbsentOrNullTakeTheirDefaults) {
    // The first text leaves the optional keys out and the second sends null for each; both must
    // end with the same files.
    const char* variants[] = {
        R"({"masterPassword":"pw","items":[]})",
        R"({"masterPassword":"pw","items":[],"clearBackups":null,"autoBackup":null,"backupPath":null,"maxBackups":null})"};
    for (const char* args : variants) {
        // Clears what the previous variant left, so each count starts from nothing.
        fs::remove_all(app_folder());
        // autoBackup on, default folder, five kept, nothing cleared.
        for (int i = 0; i < 7; ++i) {
            // The folder was just removed, so it has to be made again before a file can be planted
            // in it.
            fs::create_directories(backups());
            // Each round plants one old backup, dated 20200101 for i = 0 up to 20200107 for i = 6,
            // and then saves. The seven planted files alone exceed the expected six, so the count
            // below can be met only if saving removes old copies.
            testing::write_bytes(
                backups() / ("vault_2020010" + std::to_string(i + 1) + "_000000.bak"),
                std::string(64, 'o'));
            ASSERT_EQ(call("save_passwords", args), (json{{"ok", nullptr}}));
        }
        EXPECT_EQ(backups_count(), 5u + 1u) << args << ": five rotating copies and the day's";
    }
}

TEST_F(CommandDispatch, ExportIncludesTheTrashOnlyWhenAsked) {
    // The vault holds one ordinary entry and a trash entry containing one deleted item. The
    // expected rows are therefore 1 without the trash and 2 with it: the trash entry itself is
    // never counted as a row.
    ASSERT_EQ(call("save_passwords",
                   R"({"masterPassword":"pw","items":[{"id":"1","title":"t","account":"a",)"
                   R"("password":"p"},{"id":"kuredora-trash","title":"ゴミ箱","account":"",)"
                   R"("password":"","trash":[{"id":"2","title":"u","account":"b","password":"q",)"
                   R"("deletedAt":"1766000000000"}]}]})"),
              (json{{"ok", nullptr}}));
    const std::string target = (root() / "passwords.csv").string();
    // Each fragment starts with its own comma because it is spliced in before the closing brace;
    // the empty one leaves the key out altogether.
    const std::pair<const char*, int> cases[] = {{"", 1},
                                                 {R"(,"includeTrash":null)", 1},
                                                 {R"(,"includeTrash":false)", 1},
                                                 {R"(,"includeTrash":true)", 2}};
    for (const auto& [argument, rows] : cases) {
        // dump() adds the quotes and escapes the path, so a backslash or quote in it can't break
        // the argument text. All four calls write to the same path, so a file already there must
        // not make the export fail.
        EXPECT_EQ(call("export_passwords",
                       R"({"masterPassword":"pw","path":)" + json(target).dump() + argument + "}"),
                  (json{{"ok", rows}}))
            << argument;
    }
}

TEST_F(CommandDispatch, MaxBackupsTakesTheWholeUnsignedRange) {
    // The largest value is 2^64 - 1. "-0" is parsed as a signed integer equal to zero, so a
    // decoder that accepted only the parser's unsigned kind would wrongly refuse it.
    for (const char* count : {"0", "18446744073709551615", "-0"}) {
        EXPECT_EQ(
            call("save_passwords",
                 std::string(R"({"masterPassword":"pw","items":[],"maxBackups":)") + count + "}"),
            (json{{"ok", nullptr}}))
            << count;
    }
}

TEST_F(CommandDispatch, EncodesEachResultKind) {
    // Has to run before the save below; the same question is asked again afterwards and must then
    // answer true.
    EXPECT_EQ(call("is_vault_initialized"), (json{{"ok", false}}));
    // The settings travel as a string that contains JSON, and the load gives back that same string
    // rather than an object.
    EXPECT_EQ(call("save_settings", R"({"settingsJson":"{\"a\":\"日本\"}"})"),
              (json{{"ok", nullptr}}));
    EXPECT_EQ(call("load_settings"), (json{{"ok", R"({"a":"日本"})"}}));

    json args = json::parse(
        R"({"masterPassword":"pw","items":[{"password":"p","account":"a","title":"t","id":"1","note":"x"}]})");
    // Called directly because the helper keeps its parsed arguments to itself, and the next check
    // needs to see them after the call.
    ASSERT_TRUE(dispatch_command("save_passwords", args).ok);
    EXPECT_EQ(args["masterPassword"], "") << "the argument's copy of the password is wiped";
    EXPECT_EQ(call("is_vault_initialized"), (json{{"ok", true}}));

    json load_args = json::parse(R"({"masterPassword":"pw"})");
    // The raw reply text is compared because parsing it would sort the members and hide their
    // order. The entry was sent with its members in another order, and must come back as id,
    // title, account, password, then the unknown note.
    const auto reply = dispatch_command("load_passwords", load_args);
    ASSERT_TRUE(reply.ok);
    // A member the program does not know is kept, after the four.
    EXPECT_EQ(reply.text(), R"([{"id":"1","title":"t","account":"a","password":"p","note":"x"}])");
    EXPECT_EQ(call("load_passwords", R"({"masterPassword":"wrong"})"),
              err("マスターパスワードが正しくないか、データが改ざんされています"));
}

// Asked for a report, the load says how many values of the vault it left out; without, it answers
// the plain list.
TEST_F(CommandDispatch, LoadReportsTheValuesItCouldNotRead) {
    const std::string stored =
        R"([{"id":"1","title":"t","account":"a","password":"p","notes":"\ud800","url":"u"}])";
    auto image = encrypt_vault("pw", stored);
    ASSERT_TRUE(image.ok()) << image.error();
    auto path = vault_file_path();
    ASSERT_TRUE(path.ok()) << path.error();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the first load. Binary mode keeps the encrypted bytes from being altered as text.
    std::ofstream(path.value(), std::ios::binary) << image.value();

    const json entries =
        json::parse(R"([{"id":"1","title":"t","account":"a","password":"p","url":"u"}])");
    EXPECT_EQ(call("load_passwords", R"({"masterPassword":"pw"})"), (json{{"ok", entries}}));
    EXPECT_EQ(call("load_passwords", R"({"masterPassword":"pw","report":null})"),
              (json{{"ok", entries}}));
    // Only the broken notes value is lost: the rest of its entry, including the url after it, is
    // kept, and the count is 1.
    EXPECT_EQ(call("load_passwords", R"({"masterPassword":"pw","report":true})"),
              (json{{"ok", {{"items", entries}, {"unreadable", 1}}}}));
}

// The texts the page sent stay nowhere in the parsed arguments once the call is decoded or
// refused: a refused entry's fields, an unknown member, a path may be as secret as a password.
TEST_F(CommandDispatch, EveryTextOfTheArgumentsIsWipedOnceDecodedOrRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"save_passwords",
         R"({"masterPassword":"pw","items":[{"id":"1","title":"t","account":"a","password":"p",)"
         R"("fields":[{"label":"l","value":"v"}],"future":{"x":["y"]}}],"backupPath":"b"})"},
        {"save_passwords",
         R"({"masterPassword":"pw","items":[{"id":"1","title":"t","account":"a","password":"p",)"
         R"("url":5}]})"},
        {"export_passwords", R"({"masterPassword":"pw","path":"/nowhere/x.csv","more":["z"]})"},
        {"save_settings", R"({"settingsJson":"{}"})"},
        {"no_such_command", R"({"text":"secret"})"},
    };
    for (const auto& [name, text] : cases) {
        json args = json::parse(text);
        // The reply is ignored because success and refusal are held to the same rule; only what
        // remains in args is checked.
        dispatch_command(name, args);
        std::vector<std::string> left;
        // The lambda receives itself as self so that it can recurse, and the written-out return
        // type is needed because it is called inside its own body. Only values are visited, so
        // object member names are not collected.
        const auto collect = [&](const auto& self, const json& value) -> void {
            // A wiped text remains in place as an empty string, so empty strings pass and anything
            // else counts as left over.
            if (value.is_string() && !value.get_ref<const std::string&>().empty())
                left.push_back(value.get<std::string>());
            if (value.is_structured())
                for (const auto& element : value) self(self, element);
        };
        collect(collect, args);
        EXPECT_TRUE(left.empty()) << name << ": " << ::testing::PrintToString(left);
    }
}

TEST_F(CommandDispatch, ArgumentsThatAreNotAnObjectHaveNoKeys) {
    // An array is answered as if the key were absent, with no complaint about its kind. A command
    // that needs no arguments therefore works with null, as the next check shows.
    EXPECT_EQ(call("load_passwords", "[]"),
              err("invalid args `masterPassword` for command `load_passwords`: command "
                  "load_passwords missing required key masterPassword"));
    EXPECT_EQ(call("is_vault_initialized", "null"), (json{{"ok", false}}));
}

// An empty master password is a password like any other (the page asks for one, but the door
// takes what it is given): it seals, opens, exports and restores, and only itself opens the vault.
TEST_F(CommandDispatch, AnEmptyMasterPasswordSealsAndOpens) {
    const std::string items = R"([{"id":"1","title":"t","account":"a","password":"p"}])";
    ASSERT_EQ(call("save_passwords", R"({"masterPassword":"","items":)" + items + "}"),
              (json{{"ok", nullptr}}));
    // The second, identical save is what produces backups: at the first one there was no vault yet
    // to copy.
    ASSERT_EQ(call("save_passwords", R"({"masterPassword":"","items":)" + items + "}"),
              (json{{"ok", nullptr}}));
    EXPECT_EQ(call("load_passwords", R"({"masterPassword":""})"),
              (json{{"ok", json::parse(items)}}));
    // A single space is a different password from the empty one, so nothing may trim the input.
    EXPECT_EQ(call("load_passwords", R"({"masterPassword":" "})"),
              err("マスターパスワードが正しくないか、データが改ざんされています"));
    const json listed = call("list_backups");
    ASSERT_EQ(listed["ok"].size(), 2u) << "the rotating copy and the day's";
    // The names were listed before the loop, so restoring the first backup must leave the second
    // one in place and readable.
    for (const auto& file : listed["ok"]) {
        const std::string name = file["name"];
        EXPECT_EQ(call("read_backup_entries", R"({"masterPassword":"","name":")" + name + "\"}"),
                  (json{{"ok", json::parse(items)}}));
        EXPECT_EQ(call("restore_backup", R"({"masterPassword":"","name":")" + name + "\"}"),
                  (json{{"ok", json::parse(items)}}));
    }
}

// The page hears of a backup that was not made, while the vault is saved all the same.
TEST_F(CommandDispatch, ASaveTellsABackupFailure) {
    // A plain file stands where a parent folder is needed, so creating "sub" beneath it fails with
    // "Not a directory", error 20 on Linux.
    testing::write_bytes(root() / "file", "x");
    json path = (root() / "file" / "sub").string();
    // The closing brace is left off so that each call below can add arguments before ending the
    // object.
    const std::string save = R"({"masterPassword":"pw","items":[],"backupPath":)" + path.dump();
    ASSERT_EQ(call("save_passwords", save + "}"), (json{{"ok", nullptr}})) << "nothing to back up";
    // Once a vault exists the copy is attempted and fails, and the reply is still ok, with the
    // reason under backupFailure. Asking to clear the backups must not change or hide that
    // message.
    for (const char* clear : {"false", "true"}) {
        EXPECT_EQ(call("save_passwords", save + R"(,"clearBackups":)" + clear + "}"),
                  (json{{"ok",
                         {{"backupFailure",
                           "バックアップディレクトリの作成に失敗しました: Not a "
                           "directory (os error 20)"}}}}))
            << clear;
    }
    // The same failure is an error here, since checking the folder is the command's whole job,
    // whereas a save reports it within a successful reply.
    EXPECT_EQ(call("check_backup_folder", R"({"backupPath":)" + path.dump() + "}"),
              err("バックアップディレクトリの作成に失敗しました: Not a directory (os error 20)"));
    EXPECT_EQ(call("check_backup_folder", R"({"backupPath":null})"), (json{{"ok", nullptr}}));
    // Without the bad path the save answers plain null again, so the earlier failure leaves no
    // trace in later replies.
    EXPECT_EQ(call("save_passwords", R"({"masterPassword":"pw","items":[]})"),
              (json{{"ok", nullptr}}));
}

}  // namespace
}  // namespace kuredora
