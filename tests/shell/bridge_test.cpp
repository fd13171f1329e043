/*
 * Drives the bridge that takes a command name and JSON text from the page, and checks the JSON
 * result or plain error that comes back. FakeServices plays the desktop: it records requests and
 * parks callbacks, so a test acts as the user by invoking them after the call has returned.
 * BridgeTest gives the bridge no worker, so application commands are answered before call returns.
 * BridgeWithWorker adds a CommandWorker: a test sends commands, waits for the wake-ups, then runs
 * deliver_finished before it reads results. Both fixtures work in a test data folder, so tests can
 * also compare the files that commands wrote or left alone.
 */
#include "bridge.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "app_config.hpp"
#include "test_support.hpp"

namespace kuredora::shell {
namespace {

using nlohmann::json;

// Overrides that answer later store their callback and return without running it. There is one
// slot per kind, and the open and save choosers share theirs, so a second request replaces the
// callback of an unanswered first one. Records pile up during a test: a loop that looks at element
// 0 must clear the list first.
class FakeServices : public ShellServices {
public:
    std::vector<MessageDialogRequest> dialogs;
    std::function<void(std::string)> pending_answer;
    // Stays empty until an exit is asked for, so a test can tell no exit from an exit with code 0.
    std::optional<int> exit_code;
    // Owns its text as a string, so the record can still be read after the arguments of the call
    // are gone.
    struct Write {
        std::string text;
        bool secret;
        // Empty when the write asks for no clearing, which is different from a clear after 0 ms.
        std::optional<std::int64_t> clear_after_ms;
    };
    std::vector<Write> clipboard_writes;
    // Set to false to make write_clipboard refuse, which lets a test see how the bridge reports a
    // failed write.
    bool clipboard_takes_writes = true;
    // Takes a mutable reference, so a test must pass a named string and expect that it may be
    // changed.
    std::function<void(std::string&)> pending_read;
    // Both choosers land in one list; the flag tells which of the two was asked for.
    struct Chooser {
        bool saving;
        FileDialogRequest request;
    };
    std::vector<Chooser> choosers;
    // Call it with a path for a choice made, or with nullopt for a cancelled chooser.
    std::function<void(std::optional<std::string>)> pending_choice;

    void show_message_dialog(const MessageDialogRequest& request,
                             std::function<void(std::string)> answer) override {
        dialogs.push_back(request);
        pending_answer = std::move(answer);
    }
    void show_open_dialog(const FileDialogRequest& request,
                          std::function<void(std::optional<std::string>)> answer) override {
        choosers.push_back({false, request});
        pending_choice = std::move(answer);
    }
    void show_save_dialog(const FileDialogRequest& request,
                          std::function<void(std::optional<std::string>)> answer) override {
        choosers.push_back({true, request});
        pending_choice = std::move(answer);
    }
    // Records the code and returns, so the test goes on and can check that the call was left
    // unanswered.
    void exit(int code) override { exit_code = code; }
    bool write_clipboard(const ClipboardWrite& request) override {
        // Leaves before recording, so the list holds accepted writes alone.
        if (!clipboard_takes_writes) return false;
        clipboard_writes.push_back(
            {std::string(request.text), request.secret, request.clear_after_ms});
        return true;
    }
    void read_clipboard(std::function<void(std::string&)> answer) override {
        pending_read = std::move(answer);
    }
    void take_over_clipboard_clear() override { ++clear_take_overs; }
    // Counts before answering, so a renewal that the host declines is counted as well: one call
    // with renews true and one with false make 2.
    bool renew_page() override {
        ++renewals;
        return renews;
    }
    // The address is recorded even when browser_starts is false, so a non-empty list means the
    // bridge passed it on, not that a browser opened.
    bool open_web_address(std::string_view address) override {
        opened.emplace_back(address);
        return browser_starts;
    }
    std::vector<std::string> clipboard_managers() override { return managers; }
    std::vector<std::string> managers;
    // Replaces whatever draft was held, so the latest one wins.
    void keep_draft(SecretBytes draft) override { kept_draft = std::move(draft); }
    // Swaps in an empty SecretBytes while handing the draft out; a second take therefore finds
    // nothing, which the bridge answers as null.
    SecretBytes take_draft() override { return std::exchange(kept_draft, SecretBytes()); }
    SecretBytes kept_draft;
    int clear_take_overs = 0;
    int renewals = 0;
    bool renews = true;
    std::vector<std::string> opened;
    bool browser_starts = true;
};

// What the page's promise settles with.
struct Outcome {
    // An answer of JSON null is the text null here, while an empty optional means no successful
    // answer has come. String answers keep their JSON quotes.
    std::optional<std::string> result;  // JSON text
    std::optional<std::string> error;   // plain text
    // Counts results and errors together: 0 means still waiting, and 2 would expose a call that
    // was settled twice.
    int answers = 0;
};

// The bridge gets the main window's label, so the permitted services can be reached, and no
// worker, so commands run on the test's own thread.
class BridgeTest : public testing::DataFolderTest {
protected:
    // Returns a copy of the outcome as it stands when handle_call comes back. An answer that
    // arrives later changes the shared outcome behind last_ but not this copy, so tests of dialogs
    // check answers == 0 on the copy and then read last_.
    Outcome call(std::string_view name, std::string_view args = "{}") {
        // Shared by the two callbacks, which keeps it alive for as long as the bridge or the fake
        // holds either of them, even after last_ has moved on to another call.
        auto outcome = std::make_shared<Outcome>();
        bridge_.handle_call(
            name, args,
            {[outcome](std::string_view r) { outcome->result = r, ++outcome->answers; },
             [outcome](std::string_view e) { outcome->error = e, ++outcome->answers; }});
        last_ = outcome;
        return *outcome;
    }

    // Declared before bridge_, which is constructed with it and so has to be destroyed first.
    FakeServices services_;
    Bridge bridge_{kMainWindow.label, services_};
    std::shared_ptr<Outcome> last_;
};

TEST(Permissions, OnlyTheListedServicesOfTheMainWindow) {
    // The match is exact: a capital letter, an empty plugin or command part, or a lacking prefix
    // is enough for a refusal. A permitted name is not necessarily one that works, since restart
    // and version are true here yet are answered as unavailable in the tests below.
    const std::pair<const char*, bool> cases[] = {
        {"plugin:dialog|message", true},
        {"plugin:dialog|open", true},
        {"plugin:dialog|save", true},
        {"plugin:process|exit", true},
        {"plugin:process|restart", true},
        {"plugin:window|inner_size", true},
        {"plugin:window|title", true},
        {"plugin:app|version", true},
        {"plugin:window|set_size", false},
        {"plugin:window|close", false},
        {"plugin:window|set_title", false},
        {"plugin:webview|create_webview", false},
        {"plugin:shell|open", false},
        {"plugin:fs|read_file", false},
        {"plugin:dialog", false},
        {"plugin:|exit", false},
        {"plugin:process|", false},
        {"dialog|message", false},
        {"plugin:Dialog|message", false},
        {"load_settings", false},
        {"plugin:clipboard|write_text", true},
        {"plugin:clipboard|read_text", true},
        {"plugin:clipboard|hand_over", true},
        {"plugin:clipboard|managers", true},
        {"plugin:window|renew", true},
        {"plugin:window|keep_draft", true},
        {"plugin:window|take_draft", true},
        {"plugin:webview|renew", false},
        {"plugin:opener|open_url", true},
        {"plugin:opener|open_path", false},
    };
    for (const auto& [command, allowed] : cases)
        EXPECT_EQ(is_permitted("main", command), allowed) << command;
    // The same command is refused under another window label, so the permission belongs to the
    // pair of window and command.
    EXPECT_FALSE(is_permitted("other", "plugin:dialog|message"));
}

TEST_F(BridgeTest, ApplicationCommandsGoToTheDispatcher) {
    // With no settings saved yet the command yields the text {}, which travels as a JSON string
    // and therefore arrives with its quotes.
    EXPECT_EQ(call("load_settings").result, "\"{}\"");
    // The settings are JSON inside a JSON string. The bridge's decoding takes off one layer of
    // escapes, and the load below puts it back on.
    EXPECT_EQ(call("save_settings", R"({"settingsJson":"{\"a\":1}"})").result, "null");
    EXPECT_EQ(call("load_settings").result, R"("{\"a\":1}")");
    EXPECT_EQ(call("nope").error, "Command nope not found");
    EXPECT_EQ(call("save_settings").error,
              "invalid args `settingsJson` for command `save_settings`: command save_settings "
              "missing required key settingsJson");
    // No vault exists at this point, so the load gives an empty list instead of a password error.
    EXPECT_EQ(call("load_passwords", R"({"masterPassword":"x"})").result, "[]");
    EXPECT_TRUE(services_.dialogs.empty());
}

// A page without its session (locked, reloaded, a fresh web process) must not overwrite the
// vault: the writing commands are refused before the core sees them, until a load has answered
// the entry list; the page's renewal request after a lock locks it again.
TEST_F(BridgeTest, WritingCommandsAreRefusedWhileThePageIsLocked) {
    const std::string save = R"({"masterPassword":"pw","items":[]})";
    // The test makes no backup of this name; the expected error is still the refusal for the lock,
    // not one about the file.
    const std::string restore = R"({"masterPassword":"pw","name":"vault_20260101_000000.bak"})";
    // Checks the flag and both writing commands together, so a lock that changed one without the
    // other would show. The text passed in names the stage in a failure message.
    const auto refused_while_locked = [&](const char* when) {
        EXPECT_FALSE(bridge_.unlocked()) << when;
        EXPECT_EQ(call("save_passwords", save).error, kLockedRefusal) << when;
        EXPECT_EQ(call("restore_backup", restore).error, kLockedRefusal) << when;
    };
    refused_while_locked("a fresh page");
    EXPECT_FALSE(std::filesystem::exists(vault())) << "nothing reached the core";
    // The unlock screen's own calls still work.
    EXPECT_EQ(call("save_settings", R"({"settingsJson":"{}"})").result, "null");
    EXPECT_EQ(call("is_vault_initialized").result, "false");

    // The set-up: a vault not made yet loads as the empty list, and its first save follows.
    EXPECT_EQ(call("load_passwords", R"({"masterPassword":"pw"})").result, "[]");
    // The successful load alone opened the way for the save below; no separate unlock call is
    // made.
    EXPECT_TRUE(bridge_.unlocked());
    EXPECT_EQ(call("save_passwords", save).result, "null");
    // Taken after the one save that is let through. The comparison at the end of the test uses it
    // to show that the refused calls left the file byte for byte the same.
    const std::string written = testing::read_bytes(vault());

    // Renewing locks as a side effect, whatever the host answers; the case with renews set to
    // false follows further down.
    EXPECT_EQ(call("plugin:window|renew").result, "true");
    refused_while_locked("after the page's lock");
    // A wrong password unlocks nothing.
    EXPECT_TRUE(call("load_passwords", R"({"masterPassword":"wrong"})").error);
    refused_while_locked("after a failed unlock");
    EXPECT_EQ(call("load_passwords", R"({"masterPassword":"pw"})").result, "[]");
    EXPECT_TRUE(bridge_.unlocked());
    // The page's own unlock asks for the load's report: that answer unlocks as well.
    bridge_.lock();
    // With the report asked for, the answer is an object around the list instead of the bare
    // array, so unlocking must accept both shapes.
    EXPECT_EQ(call("load_passwords", R"({"masterPassword":"pw","report":true})").result,
              R"({"items":[],"unreadable":0})");
    EXPECT_TRUE(bridge_.unlocked());
    // The host locks it when another page is shown; kept under automation, a renewal still locks.
    bridge_.lock();
    refused_while_locked("after a new page");
    // Unlocks again first, because otherwise the refusals below could come from the earlier lock
    // and would say nothing about this renewal.
    call("load_passwords", R"({"masterPassword":"pw"})");
    services_.renews = false;
    EXPECT_EQ(call("plugin:window|renew").result, "false");
    refused_while_locked("after a lock that kept the page");
    EXPECT_EQ(testing::read_bytes(vault()), written) << "no refused call wrote";
}

TEST_F(BridgeTest, RefusedServicesDoNothing) {
    // Two refusals are told apart here: a command outside the permissions names the window, while
    // a permitted one that has no implementation is reported as not available.
    const auto refused = call("plugin:window|set_size", R"({"width":10,"height":10})");
    EXPECT_EQ(refused.error, "plugin:window|set_size not allowed on window \"main\"");
    const auto unbuilt = call("plugin:app|version");
    EXPECT_EQ(unbuilt.error, "plugin:app|version is not available in this program");
    EXPECT_TRUE(services_.dialogs.empty());
    EXPECT_FALSE(services_.exit_code);
}

TEST_F(BridgeTest, MessageDialogAnswersWithTheChosenButtonLater) {
    const auto pending =
        call("plugin:dialog|message",
             R"({"message":"終了しますか？","title":"確認","kind":"warning","buttons":"YesNo"})");
    // This is the copy made when the call returned; the answer given below reaches last_ instead.
    EXPECT_EQ(pending.answers, 0) << "the call waits for the user";
    ASSERT_EQ(services_.dialogs.size(), 1u);
    const auto& dialog = services_.dialogs[0];
    EXPECT_EQ(dialog.message, "終了しますか？");
    EXPECT_EQ(dialog.title, "確認");
    EXPECT_EQ(dialog.kind, DialogKind::warning);
    // The preset name is turned into two buttons, and their order is part of what is checked.
    ASSERT_EQ(dialog.buttons.size(), 2u);
    EXPECT_EQ(dialog.buttons[0].answer, "Yes");
    EXPECT_EQ(dialog.buttons[1].answer, "No");

    services_.pending_answer("No");
    // The chosen button's answer is sent as a JSON string, hence the inner quotes.
    EXPECT_EQ(last_->result, "\"No\"");
    EXPECT_EQ(last_->answers, 1);
}

TEST_F(BridgeTest, MessageDialogButtonsAndKinds) {
    // Buttons may be left out (a single Ok), named by a preset directly or under the preset key,
    // or given as labels of their own. With own labels the answer is the label itself, so the page
    // gets back the text it sent.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {R"({"message":"m"})", {"Ok"}},
        {R"({"message":"m","buttons":"OkCancel"})", {"Ok", "Cancel"}},
        {R"({"message":"m","buttons":{"preset":"Ok"}})", {"Ok"}},
        {R"({"message":"m","buttons":{"ok":"保存","cancel":"やめる"}})", {"保存", "やめる"}},
        {R"({"message":"m","buttons":{"yes":"はい","no":"いいえ","cancel":"戻る"}})",
         {"はい", "いいえ", "戻る"}},
    };
    for (const auto& [args, answers] : cases) {
        // Keeps element 0 the dialog of the current row.
        services_.dialogs.clear();
        call("plugin:dialog|message", args);
        ASSERT_EQ(services_.dialogs.size(), 1u) << args;
        std::vector<std::string> got;
        for (const auto& button : services_.dialogs[0].buttons) got.push_back(button.answer);
        EXPECT_EQ(got, answers) << args;
    }
    services_.dialogs.clear();
    // An unknown kind or preset is an error before a dialog is shown, not a fall back to a
    // default.
    EXPECT_TRUE(call("plugin:dialog|message", R"({"message":"m","kind":"fatal"})").error);
    EXPECT_TRUE(call("plugin:dialog|message", R"({"message":"m","buttons":"Maybe"})").error);
    EXPECT_TRUE(services_.dialogs.empty());
}

TEST_F(BridgeTest, FileChoosersAnswerTheChosenPathLaterOrNull) {
    const auto opening = call("plugin:dialog|open", R"({"title":"インポートする CSV ファイルを選択",
        "filters":[{"name":"CSV ファイル","extensions":["csv"]}]})");
    EXPECT_EQ(opening.answers, 0) << "the call waits for the user";
    ASSERT_EQ(services_.choosers.size(), 1u);
    const auto& open = services_.choosers[0];
    EXPECT_FALSE(open.saving);
    EXPECT_EQ(open.request.title, "インポートする CSV ファイルを選択");
    ASSERT_EQ(open.request.filters.size(), 1u);
    EXPECT_EQ(open.request.filters[0].name, "CSV ファイル");
    EXPECT_EQ(open.request.filters[0].extensions, std::vector<std::string>{"csv"});
    EXPECT_EQ(open.request.file_name, "");
    // The path holds quotes and characters beyond ASCII, so it shows that the answer is escaped as
    // JSON. It is parsed before comparing, which leaves the style of escaping open.
    services_.pending_choice("/home/taro/ダウンロード/パスワード \"2025\".csv");
    ASSERT_TRUE(last_->result);
    EXPECT_EQ(json::parse(*last_->result), "/home/taro/ダウンロード/パスワード \"2025\".csv");
    EXPECT_EQ(last_->answers, 1);

    call("plugin:dialog|open", R"({"filters":[]})");
    // A cancelled chooser settles the promise with null and not with an error.
    services_.pending_choice(std::nullopt);
    EXPECT_EQ(last_->result, "null") << "cancelled";

    // A name in another encoding than UTF-8 cannot travel as text without naming another file.
    call("plugin:dialog|open");
    // The byte e9 opens a three-byte sequence in UTF-8, but a dot follows where a continuation
    // byte is due, so the path is not valid text.
    services_.pending_choice(std::string("/tmp/caf\xe9.csv"));
    ASSERT_TRUE(last_->error);
    EXPECT_EQ(last_->answers, 1);
    EXPECT_NE(last_->error->find("扱えない文字"), std::string::npos) << *last_->error;
}

TEST_F(BridgeTest, SaveChooserProposesTheNameAndFolderGiven) {
    struct Case {
        const char* args;
        const char* folder;
        const char* name;
    };
    // An absolute default path is split at its last slash, so /home/taro/書類/out.csv gives the
    // folder /home/taro/書類 and the name out.csv. A relative one keeps its last part alone:
    // sub/out.csv proposes out.csv with no folder. Keys set to null count as left out, and the
    // extra canCreateDirectories is tolerated.
    const Case cases[] = {
        {R"({"title":"エクスポート先を選択","defaultPath":"kozokura-passwords.csv"})", "",
         "kozokura-passwords.csv"},
        {R"({"defaultPath":"/home/taro/書類/out.csv"})", "/home/taro/書類", "out.csv"},
        {R"({"defaultPath":"sub/out.csv"})", "", "out.csv"},
        {R"({"defaultPath":null,"title":null,"filters":null,"canCreateDirectories":true})", "", ""},
    };
    for (const auto& [args, folder, name] : cases) {
        services_.choosers.clear();
        const auto saving = call("plugin:dialog|save", args);
        EXPECT_EQ(saving.answers, 0) << args;
        ASSERT_EQ(services_.choosers.size(), 1u) << args;
        EXPECT_TRUE(services_.choosers[0].saving);
        EXPECT_EQ(services_.choosers[0].request.folder, folder) << args;
        EXPECT_EQ(services_.choosers[0].request.file_name, name) << args;
    }
    // Answers the call of the last row, whose callback is the one still held.
    services_.pending_choice("/home/taro/書類/kozokura-passwords.csv");
    EXPECT_EQ(last_->result, R"("/home/taro/書類/kozokura-passwords.csv")");
}

TEST_F(BridgeTest, MalformedFileChooserCallsAreRefusedWithoutAChooser) {
    const char* const kList = "expected a list of {name, extensions}";
    const char* const kExtensions = "expected extensions such as \"csv\" or \"*\"";
    struct Case {
        const char* args;
        const char* key;
        const char* reason;
        // Marks the rows that are tried with the open chooser and skipped for the save chooser.
        bool open_only;
    };
    const Case cases[] = {
        {R"({"title":1})", "title", "expected a string", false},
        {R"({"filters":"csv"})", "filters", kList, false},
        {R"({"filters":[{"name":"CSV"}]})", "filters", kList, false},
        {R"({"filters":[{"name":1,"extensions":["csv"]}]})", "filters", kList, false},
        {R"({"filters":["csv"]})", "filters", kList, false},
        {R"({"filters":[{"name":"CSV","extensions":["*.csv"]}]})", "filters", kExtensions, false},
        {R"({"filters":[{"name":"CSV","extensions":[""]}]})", "filters", kExtensions, false},
        {R"({"filters":[{"name":"CSV","extensions":["../csv"]}]})", "filters", kExtensions, false},
        {R"({"filters":[{"name":"CSV","extensions":[1]}]})", "filters", kExtensions, false},
        {R"({"defaultPath":3})", "defaultPath", "expected a string", false},
        {R"({"multiple":true})", "multiple", "only one file can be chosen", true},
        {R"({"multiple":"no"})", "multiple", "expected a boolean", true},
        {R"({"directory":"yes"})", "directory", "expected a boolean", true},
    };
    for (const auto& [args, key, reason, open_only] : cases) {
        for (const std::string command : {"plugin:dialog|open", "plugin:dialog|save"}) {
            if (open_only && command.ends_with("save")) continue;
            // Builds the full message from the row; the first one reads: invalid args `title` for
            // plugin:dialog|open: expected a string.
            EXPECT_EQ(call(command, args).error,
                      "invalid args `" + std::string(key) + "` for " + command + ": " + reason)
                << command << " " << args;
        }
    }
    EXPECT_EQ(call("plugin:dialog|save", "[]").error,
              "invalid args for plugin:dialog|save: expected a JSON object");
    // The list is not cleared in the loop, so this one check covers all the refused calls above,
    // and the size of 1 below depends on it.
    EXPECT_TRUE(services_.choosers.empty());
    // What the page may leave out or set to false is accepted.
    call("plugin:dialog|open", R"({"multiple":false,"directory":null,"recursive":true})");
    ASSERT_EQ(services_.choosers.size(), 1u);
    EXPECT_FALSE(services_.choosers[0].request.directory);
}

TEST_F(BridgeTest, AFolderChooserAnswersTheChosenFolderAndFiltersNothing) {
    const auto opening =
        call("plugin:dialog|open", R"({"directory":true,"title":"バックアップ先フォルダーを選択",
        "defaultPath":"/home/taro","filters":[{"name":"CSV ファイル","extensions":["csv"]}]})");
    ASSERT_EQ(services_.choosers.size(), 1u) << opening.error.value_or("");
    const auto& chooser = services_.choosers[0];
    EXPECT_FALSE(chooser.saving);
    EXPECT_TRUE(chooser.request.directory);
    EXPECT_EQ(chooser.request.title, "バックアップ先フォルダーを選択");
    // For a folder the default path is taken whole as the place to start. It is not split into
    // folder and name as the save chooser does, which would have given /home and taro.
    EXPECT_EQ(chooser.request.folder, "/home/taro");
    EXPECT_TRUE(chooser.request.filters.empty()) << "file types mean nothing for a folder";
    services_.pending_choice("/media/taro/USB/匣蔵");
    EXPECT_EQ(last_->result, R"("/media/taro/USB/匣蔵")");

    // Saving always names a file: there the flag is not read.
    services_.choosers.clear();
    // The flag is accepted without an error, and the request still asks for a file.
    call("plugin:dialog|save", R"({"directory":true})");
    ASSERT_EQ(services_.choosers.size(), 1u);
    EXPECT_FALSE(services_.choosers[0].request.directory);
}

TEST_F(BridgeTest, ProcessServices) {
    // The code must be a JSON number; the string "0" is refused before the service is reached,
    // which the empty exit_code confirms.
    EXPECT_TRUE(call("plugin:process|exit", R"({"code":"0"})").error);
    EXPECT_FALSE(services_.exit_code);
    const auto exiting = call("plugin:process|exit", R"({"code":3})");
    EXPECT_EQ(exiting.answers, 0) << "an exit never answers";
    EXPECT_EQ(services_.exit_code, 3);
    // Granted, but the program has no restart to offer.
    EXPECT_EQ(call("plugin:process|restart").error,
              "plugin:process|restart is not available in this program");
}

TEST_F(BridgeTest, TheClipboardManagersFoundAreAnsweredByName) {
    // Finding none gives an empty list rather than null, so the page can treat both answers as
    // arrays.
    EXPECT_EQ(call("plugin:clipboard|managers").result, "[]");
    services_.managers = {"CopyQ", "GPaste"};
    EXPECT_EQ(call("plugin:clipboard|managers").result, R"(["CopyQ","GPaste"])");
}

TEST_F(BridgeTest, ALockHandsOverTheClipboardClearAndRenewsThePage) {
    EXPECT_EQ(call("plugin:clipboard|hand_over").result, "null");
    EXPECT_EQ(services_.clear_take_overs, 1);
    // The host says whether it renews; either way the page gets its answer.
    EXPECT_EQ(call("plugin:window|renew").result, "true");
    services_.renews = false;
    EXPECT_EQ(call("plugin:window|renew").result, "false");
    EXPECT_EQ(services_.renewals, 2);
    // Arguments that are not an object are refused before the service is called, so the count
    // stays at 2.
    EXPECT_TRUE(call("plugin:window|renew", "[]").error);
    EXPECT_EQ(services_.renewals, 2);
}

// An editor's draft outlives the page renewed at a lock: kept by the program, answered once.
TEST_F(BridgeTest, ADraftKeptAtALockIsAnsweredOnceAfterIt) {
    // Nothing has been kept yet, and that is answered as null rather than as an error.
    EXPECT_EQ(call("plugin:window|take_draft").result, "null");
    // The draft has to be a string: an absent key, a number and null are each turned down.
    for (const char* refused : {"{}", R"({"draft":3})", R"({"draft":null})"}) {
        EXPECT_TRUE(call("plugin:window|keep_draft", refused).error) << refused;
    }
    EXPECT_EQ(call("plugin:window|keep_draft", R"({"draft":"{\"title\":\"old\"}"})").result,
              "null");
    // A later lock's draft replaces the earlier one.
    EXPECT_EQ(
        call("plugin:window|keep_draft", R"({"draft":"{\"password\":\"秘密\\\"x\"}"})").result,
        "null");
    const auto taken = call("plugin:window|take_draft");
    ASSERT_TRUE(taken.result);
    // Parsing takes off the outer layer of JSON, and the result is compared as text, not as an
    // object. The draft must come back exactly as the page wrote it, inner escapes included.
    EXPECT_EQ(json::parse(*taken.result), R"({"password":"秘密\"x"})");
    EXPECT_EQ(call("plugin:window|take_draft").result, "null");
}

// Only web addresses reach the browser: nothing the page sends can make the desktop run a file,
// a script or a command.
TEST_F(BridgeTest, OpenUrlHandsOnlyHttpAndHttpsAddressesToTheDesktop) {
    const std::pair<const char*, bool> cases[] = {
        {"https://www.example.co.jp/login?a=1&b=2#top", true},
        {"http://192.168.0.1:8080/", true},
        {"HTTPS://EXAMPLE.JP", true},
        {"https://銀行.example.jp/ログイン", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"ftp://example.jp/", false},
        {"example.jp", false},
        {"https://", false},
        {"https:///etc/passwd", false},
        {"https://example.jp/a b", false},
        {"https://example.jp/\n--help", false},
        {" https://example.jp", false},
        {"-https://example.jp", false},
    };
    for (const auto& [url, opened] : cases) {
        services_.opened.clear();
        // The library builds the arguments so that the line break in one of the rows is escaped;
        // pasted in raw it would make the JSON itself invalid, and the row would no longer test
        // the address.
        const auto outcome = call("plugin:opener|open_url", nlohmann::json{{"url", url}}.dump());
        EXPECT_EQ(outcome.result.has_value(), opened) << url;
        // Looks at the desktop side too, since an error answer alone would not show that nothing
        // was opened.
        EXPECT_EQ(services_.opened.size(), opened ? 1u : 0u) << url;
        if (!opened) {
            EXPECT_EQ(outcome.error,
                      "invalid args `url` for plugin:opener|open_url: expected an http or https "
                      "address")
                << url;
        }
    }
    EXPECT_EQ(call("plugin:opener|open_url", R"({"url":5})").error,
              "invalid args `url` for plugin:opener|open_url: expected a string");
    EXPECT_TRUE(call("plugin:opener|open_url", "{}").error);
    EXPECT_EQ(call("plugin:opener|open_url", nlohmann::json{{"url", std::string(9000, 'a')}}.dump())
                  .error.has_value(),
              true);
    // The address is valid this time, so the error comes from the service's own answer.
    services_.browser_starts = false;
    EXPECT_EQ(call("plugin:opener|open_url", R"({"url":"https://example.jp"})").error,
              "plugin:opener|open_url: the desktop did not open the address");
}

TEST_F(BridgeTest, ClipboardWritesCarryTheSecretMarkAndThePendingClear) {
    EXPECT_EQ(call("plugin:clipboard|write_text",
                   R"({"text":"pa$$ wörd","secret":true,"clearAfterMs":30000})")
                  .result,
              "null");
    // Leaving out secret and clearAfterMs means an unmarked text with no clear planned.
    EXPECT_EQ(call("plugin:clipboard|write_text", R"({"text":"taro@example.jp"})").result, "null");
    // An empty text is a valid write, and a null clearAfterMs counts as left out.
    EXPECT_EQ(
        call("plugin:clipboard|write_text", R"({"text":"","secret":false,"clearAfterMs":null})")
            .result,
        "null");
    ASSERT_EQ(services_.clipboard_writes.size(), 3u);
    EXPECT_EQ(services_.clipboard_writes[0].text, "pa$$ wörd");
    EXPECT_TRUE(services_.clipboard_writes[0].secret);
    EXPECT_EQ(services_.clipboard_writes[0].clear_after_ms, 30000);
    EXPECT_FALSE(services_.clipboard_writes[1].secret);
    EXPECT_FALSE(services_.clipboard_writes[1].clear_after_ms);
    EXPECT_EQ(services_.clipboard_writes[2].text, "");

    // Covers an absent or non-string text, a mark that is not a boolean, and delays that are
    // negative or fractional.
    for (const char* bad :
         {R"({})", R"({"text":1})", R"({"text":"x","secret":"yes"})",
          R"({"text":"x","clearAfterMs":-1})", R"({"text":"x","clearAfterMs":2.5})"}) {
        EXPECT_TRUE(call("plugin:clipboard|write_text", bad).error) << bad;
    }
    EXPECT_EQ(services_.clipboard_writes.size(), 3u) << "a refused call writes nothing";

    services_.clipboard_takes_writes = false;
    EXPECT_EQ(call("plugin:clipboard|write_text", R"({"text":"x"})").error,
              "plugin:clipboard|write_text: the system clipboard did not take the text");
}

TEST_F(BridgeTest, ClipboardReadAnswersLaterWithTheExactText) {
    // Chosen to need care in JSON: the empty text, quotes and backslashes, control characters with
    // and without a short escape, the delete character, and one beyond the basic plane.
    const std::string texts[] = {"", "pa$$ wörd/123",
                                 "quote \" backslash \\ tab \t\nline\r\x01\x1f",
                                 "back\bfeed\f delete \x7f solidus /", "correct horse 🐎 日本語"};
    for (const auto& text : texts) {
        const auto pending = call("plugin:clipboard|read_text");
        EXPECT_EQ(pending.answers, 0) << "the clipboard answers later";
        ASSERT_TRUE(services_.pending_read);
        // A copy, because the callback may change the string it is given, while the check below
        // needs the original.
        std::string current = text;
        services_.pending_read(current);
        ASSERT_TRUE(last_->result);
        EXPECT_EQ(json::parse(*last_->result), text);
    }
}

TEST_F(BridgeTest, TextThatIsNotUtf8IsRefusedBeforeAnythingRuns) {
    struct Case {
        std::string name;
        std::string args;
        const char* refusal;
    };
    const std::string surrogate = "\xed\xa0\x80";  // U+D800 written as if it were a character
    // Besides the surrogate, ff cannot occur in UTF-8 at all, and c0 80 is an overlong form of the
    // zero character. The rows put bad bytes in names as well as in arguments, and the refusal
    // says which of the two was at fault.
    const Case cases[] = {
        {"load_settings" + surrogate, "{}", "malformed call: the command name is not valid UTF-8"},
        {"load_settings\xff", "{}", "malformed call: the command name is not valid UTF-8"},
        {"plugin:process|exit\xc0\x80", "{}",
         "malformed call: the command name is not valid UTF-8"},
        {"save_settings", R"({"settingsJson":"{\"a\":\")" + surrogate + R"(\"}"})",
         "malformed call: the arguments are not valid UTF-8"},
        {"plugin:clipboard|write_text", "{\"text\":\"\xfe\"}",
         "malformed call: the arguments are not valid UTF-8"},
    };
    for (const Case& c : cases) {
        const auto outcome = call(c.name, c.args);
        EXPECT_EQ(outcome.error, c.refusal) << c.name;
        EXPECT_EQ(outcome.answers, 1) << c.name;
    }
    // The names and arguments resemble real commands, so these checks show that none was run with
    // the bad bytes cut off or replaced: no exit, no clipboard write, no settings file.
    EXPECT_FALSE(services_.exit_code);
    EXPECT_TRUE(services_.clipboard_writes.empty());
    EXPECT_FALSE(std::filesystem::exists(app_folder() / "settings.json"));
}

// The bridge as the window uses it: commands on the worker's thread, this test's thread playing
// the UI thread that the worker wakes and that hands the answers out.
class BridgeWithWorker : public testing::DataFolderTest {
protected:
    // The worker finishes before the data folder and its environment variable go.
    void TearDown() override {
        worker_.stop();
        DataFolderTest::TearDown();
    }

    // Until an answer arrives, on holds the id that stands for no thread, which differs from that
    // of a running one. Comparing it with the test's thread therefore also fails for a call that
    // was never answered.
    struct Answered {
        std::optional<std::string> result;
        std::optional<std::string> error;
        std::thread::id on;
    };

    // Returns the shared record itself, unlike call in the other fixture, so the caller sees the
    // answer appear once deliver_finished has run.
    std::shared_ptr<Answered> send(std::string_view name, std::string_view args = "{}") {
        auto answered = std::make_shared<Answered>();
        bridge_.handle_call(name, args,
                            {[answered](std::string_view r) {
                                 answered->result = r;
                                 answered->on = std::this_thread::get_id();
                             },
                             [answered](std::string_view e) {
                                 answered->error = e;
                                 answered->on = std::this_thread::get_id();
                             }});
        return answered;
    }

    // The count runs from the start of the test and not from the previous wait: a test that waited
    // for 1 waits for 2 after its next command. A wake-up that came before the wait is not lost,
    // as the condition is tested under the mutex first. The limit turns a stuck worker into a
    // failure instead of a hang.
    void wait_for_finished(int count) {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(
            woken_.wait_for(lock, std::chrono::seconds(30), [&] { return wakes_ >= count; }))
            << wakes_ << " of " << count << " commands finished";
    }

    // Another holder of the data folder's write lock (flock orders open files, not processes).
    int hold_write_lock() {
        // No command may have run yet, and opening the file with O_CREAT makes the file but not
        // the folders above it.
        std::filesystem::create_directories(app_folder());
        const int fd = ::open((app_folder() / "write.lock").c_str(), O_RDWR | O_CREAT, 0600);
        EXPECT_EQ(::flock(fd, LOCK_EX), 0);
        // The caller owns the descriptor; closing it is what releases the lock and lets a waiting
        // save go on.
        return fd;
    }

    // Guards wakes_, which the worker's callback raises while the test's thread reads it.
    std::mutex mutex_;
    std::condition_variable woken_;
    int wakes_ = 0;
    FakeServices services_;
    // Declared after the mutex, the condition and the counter that its callback uses, so it is
    // destroyed before them. The bridge comes last because it is given a pointer to the worker.
    CommandWorker worker_{[this] {
        {
            // The inner block lets go of the mutex before the notification, so the woken thread
            // does not run straight into a held lock.
            const std::lock_guard lock(mutex_);
            ++wakes_;
        }
        woken_.notify_all();
    }};
    Bridge bridge_{kMainWindow.label, services_, &worker_};
};

TEST_F(BridgeWithWorker, CommandsRunOffTheCallingThreadInOrderAndAreAnsweredOnDelivery) {
    // Holds up the first save, and with it the commands queued behind it, so the test can look at
    // a state in which nothing is finished.
    const int lock = hold_write_lock();
    // Had it run on this thread, the first save would be answered (busy) by now.
    const auto first = send("save_settings", R"({"settingsJson":"{\"n\":1}"})");
    EXPECT_FALSE(first->result || first->error) << "the call returned at once, unanswered";
    // The shell's services still run at once on the calling thread.
    send("plugin:dialog|message", R"({"message":"m"})");
    // The dialog shows up although the worker is held up by the lock, so this call did not go
    // through its queue.
    EXPECT_EQ(services_.dialogs.size(), 1u);
    const auto second = send("save_settings", R"({"settingsJson":"{\"n\":2}"})");
    const auto load = send("load_settings");
    const auto refused = send("nope");
    ::close(lock);

    // Two saves, one load and the unknown command make 4; the dialog call is not a worker command
    // and adds no wake-up.
    wait_for_finished(4);
    EXPECT_FALSE(load->result) << "answers wait for the UI thread to hand them out";
    worker_.deliver_finished();
    for (const auto& answered : {first, second, load, refused})
        EXPECT_EQ(answered->on, std::this_thread::get_id());
    EXPECT_EQ(first->result, "null");
    EXPECT_EQ(second->result, "null");
    // A load overtaking the second save would have returned n as 1 or the empty settings.
    EXPECT_EQ(load->result, R"("{\"n\":2}")") << "the saves ran in the order they were sent";
    EXPECT_EQ(refused->error, "Command nope not found");
}

// A load still running when the page locks (or is replaced) unlocks nothing once it answers.
TEST_F(BridgeWithWorker, ALoadAnsweredAfterALockLeavesThePageLocked) {
    const auto load = send("load_passwords", R"({"masterPassword":"pw"})");
    // The load may or may not have finished by now, but it has not been delivered, and that is the
    // moment that counts for unlocking.
    bridge_.lock();
    wait_for_finished(1);
    worker_.deliver_finished();
    // The answer itself still reaches its caller; just the unlocking is withheld.
    EXPECT_EQ(load->result, "[]");
    EXPECT_FALSE(bridge_.unlocked());
    // A load sent after the lock unlocks as usual, so the earlier lock affects those already under
    // way and not later ones.
    send("load_passwords", R"({"masterPassword":"pw"})");
    wait_for_finished(2);
    worker_.deliver_finished();
    EXPECT_TRUE(bridge_.unlocked());
}

TEST_F(BridgeWithWorker, StoppingFinishesWhatWasSentAndAnswersNobody) {
    const int lock = hold_write_lock();
    const auto save = send("save_settings", R"({"settingsJson":"{\"kept\":true}"})");
    // Another thread has to close the descriptor, because stop blocks this one until the save is
    // through. The delay makes it likely that stop is already waiting by then.
    std::thread releaser([lock] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::close(lock);
    });
    worker_.stop();  // waits for the save, which waits for the lock
    releaser.join();
    // The save was written in full although its caller gets no answer.
    EXPECT_EQ(testing::read_bytes(app_folder() / "settings.json"), R"({"kept":true})");
    const auto late = send("save_settings", R"({"settingsJson":"{\"late\":true}"})");
    // Gives a leftover answer its chance to come out, so the empty records below mean that it was
    // dropped and is not merely waiting.
    worker_.deliver_finished();
    EXPECT_FALSE(save->result || save->error);
    EXPECT_FALSE(late->result || late->error);
    EXPECT_EQ(testing::read_bytes(app_folder() / "settings.json"), R"({"kept":true})")
        << "nothing runs after the stop";
}

TEST(InstanceId, TheDefaultFolderKeepsTheIdentifierOthersGetTheirOwn) {
    const std::filesystem::path home = "/home/taro/.local/share/jp.kozokura.kuredora";
    EXPECT_EQ(instance_id(home, home), "jp.kozokura.kuredora");
    // The extra ./ names the same folder, so the comparison is not one of plain text.
    EXPECT_EQ(instance_id("/home/taro/.local/share/./jp.kozokura.kuredora", home),
              "jp.kozokura.kuredora");
    // Two folders that end in the same name but differ higher up, so the id has to depend on the
    // whole path.
    const std::string test_run = instance_id("/tmp/run1/data/jp.kozokura.kuredora", home);
    const std::string other_run = instance_id("/tmp/run2/data/jp.kozokura.kuredora", home);
    EXPECT_NE(test_run, other_run);
    EXPECT_EQ(test_run, instance_id("/tmp/run1/data/jp.kozokura.kuredora", home)) << "stable";
    // A valid bus name: dot-separated elements of [A-Za-z0-9_-], none beginning with a digit.
    for (const auto& id : {test_run, other_run}) {
        EXPECT_TRUE(id.starts_with("jp.kozokura.kuredora.d")) << id;
        // The fixed beginning has 22 characters, so an id is 38 long. The letter d ahead of the 16
        // keeps that last element from beginning with a digit, whatever follows.
        EXPECT_EQ(id.size(), std::string("jp.kozokura.kuredora.d").size() + 16) << id;
        EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.", 0),
                  std::string::npos)
            << id;
    }
}

}  // namespace
}  // namespace kuredora::shell
