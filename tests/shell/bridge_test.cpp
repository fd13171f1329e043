#include "bridge.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_config.hpp"
#include "test_support.hpp"

namespace kuredora::shell {
namespace {

using nlohmann::json;

class FakeServices : public ShellServices {
public:
    std::vector<MessageDialogRequest> dialogs;
    std::function<void(std::string)> pending_answer;
    std::optional<int> exit_code;
    int restarts = 0;

    void show_message_dialog(const MessageDialogRequest& request,
                             std::function<void(std::string)> answer) override {
        dialogs.push_back(request);
        pending_answer = std::move(answer);
    }
    void exit(int code) override { exit_code = code; }
    void restart() override { ++restarts; }
};

// What the page's promise settles with.
struct Outcome {
    std::optional<std::string> result;  // JSON text
    std::optional<std::string> error;   // plain text
    int answers = 0;
};

class BridgeTest : public testing::DataFolderTest {
protected:
    Outcome call(std::string_view name, std::string_view args = "{}") {
        auto outcome = std::make_shared<Outcome>();
        bridge_.handle_call(name, args,
                            {[outcome](std::string_view r) { outcome->result = r, ++outcome->answers; },
                             [outcome](std::string_view e) { outcome->error = e, ++outcome->answers; }});
        last_ = outcome;
        return *outcome;
    }

    FakeServices services_;
    Bridge bridge_{kMainWindow.label, services_};
    std::shared_ptr<Outcome> last_;
};

TEST(Permissions, OnlyTheListedServicesOfTheMainWindow) {
    const std::pair<const char*, bool> cases[] = {
        {"plugin:dialog|message", true},  {"plugin:dialog|open", true},
        {"plugin:dialog|save", true},     {"plugin:process|exit", true},
        {"plugin:process|restart", true}, {"plugin:window|inner_size", true},
        {"plugin:window|title", true},    {"plugin:app|version", true},
        {"plugin:window|set_size", false}, {"plugin:window|close", false},
        {"plugin:window|set_title", false}, {"plugin:webview|create_webview", false},
        {"plugin:shell|open", false},     {"plugin:fs|read_file", false},
        {"plugin:dialog", false},         {"plugin:|exit", false},
        {"plugin:process|", false},       {"dialog|message", false},
        {"plugin:Dialog|message", false}, {"load_settings", false},
    };
    for (const auto& [command, allowed] : cases) EXPECT_EQ(is_permitted("main", command), allowed) << command;
    EXPECT_FALSE(is_permitted("other", "plugin:dialog|message"));
}

TEST_F(BridgeTest, ApplicationCommandsGoToTheDispatcher) {
    EXPECT_EQ(call("load_settings").result, "\"{}\"");
    EXPECT_EQ(call("save_settings", R"({"settingsJson":"{\"a\":1}"})").result, "null");
    EXPECT_EQ(call("load_settings").result, R"("{\"a\":1}")");
    EXPECT_EQ(call("nope").error, "Command nope not found");
    EXPECT_EQ(call("save_settings").error,
              "invalid args `settingsJson` for command `save_settings`: command save_settings "
              "missing required key settingsJson");
    EXPECT_EQ(call("load_passwords", R"({"masterPassword":"x"})").result, "[]");
    EXPECT_TRUE(services_.dialogs.empty());
}

TEST_F(BridgeTest, RefusedServicesDoNothing) {
    const auto refused = call("plugin:window|set_size", R"({"width":10,"height":10})");
    EXPECT_EQ(refused.error, "plugin:window|set_size not allowed on window \"main\"");
    const auto unbuilt = call("plugin:dialog|open");
    EXPECT_EQ(unbuilt.error, "plugin:dialog|open is not available in this program");
    EXPECT_TRUE(services_.dialogs.empty());
    EXPECT_FALSE(services_.exit_code);
}

TEST_F(BridgeTest, MessageDialogAnswersWithTheChosenButtonLater) {
    const auto pending = call("plugin:dialog|message",
                              R"({"message":"終了しますか？","title":"確認","kind":"warning","buttons":"YesNo"})");
    EXPECT_EQ(pending.answers, 0) << "the call waits for the user";
    ASSERT_EQ(services_.dialogs.size(), 1u);
    const auto& dialog = services_.dialogs[0];
    EXPECT_EQ(dialog.message, "終了しますか？");
    EXPECT_EQ(dialog.title, "確認");
    EXPECT_EQ(dialog.kind, DialogKind::warning);
    ASSERT_EQ(dialog.buttons.size(), 2u);
    EXPECT_EQ(dialog.buttons[0].answer, "Yes");
    EXPECT_EQ(dialog.buttons[1].answer, "No");

    services_.pending_answer("No");
    EXPECT_EQ(last_->result, "\"No\"");
    EXPECT_EQ(last_->answers, 1);
}

TEST_F(BridgeTest, MessageDialogButtonsAndKinds) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {R"({"message":"m"})", {"Ok"}},
        {R"({"message":"m","buttons":"OkCancel"})", {"Ok", "Cancel"}},
        {R"({"message":"m","buttons":{"preset":"Ok"}})", {"Ok"}},
        {R"({"message":"m","buttons":{"ok":"保存","cancel":"やめる"}})", {"保存", "やめる"}},
        {R"({"message":"m","buttons":{"yes":"はい","no":"いいえ","cancel":"戻る"}})", {"はい", "いいえ", "戻る"}},
    };
    for (const auto& [args, answers] : cases) {
        services_.dialogs.clear();
        call("plugin:dialog|message", args);
        ASSERT_EQ(services_.dialogs.size(), 1u) << args;
        std::vector<std::string> got;
        for (const auto& button : services_.dialogs[0].buttons) got.push_back(button.answer);
        EXPECT_EQ(got, answers) << args;
    }
    services_.dialogs.clear();
    EXPECT_TRUE(call("plugin:dialog|message", R"({"message":"m","kind":"fatal"})").error);
    EXPECT_TRUE(call("plugin:dialog|message", R"({"message":"m","buttons":"Maybe"})").error);
    EXPECT_TRUE(services_.dialogs.empty());
}

TEST_F(BridgeTest, ProcessServices) {
    EXPECT_TRUE(call("plugin:process|exit", R"({"code":"0"})").error);
    EXPECT_FALSE(services_.exit_code);
    const auto exiting = call("plugin:process|exit", R"({"code":3})");
    EXPECT_EQ(exiting.answers, 0) << "an exit never answers";
    EXPECT_EQ(services_.exit_code, 3);
    call("plugin:process|restart");
    EXPECT_EQ(services_.restarts, 1);
}

TEST_F(BridgeTest, PageMessagesCarryTheNameAndTheArgumentText) {
    auto outcome = std::make_shared<Outcome>();
    Responder responder{[outcome](std::string_view r) { outcome->result = r; },
                        [outcome](std::string_view e) { outcome->error = e; }};
    bridge_.handle_message(R"({"cmd":"load_settings","args":"{}"})", responder);
    EXPECT_EQ(outcome->result, "\"{}\"");
    for (const char* bad : {"", "[]", R"({"cmd":"load_settings"})", R"({"cmd":1,"args":"{}"})",
                            R"({"cmd":"load_settings","args":{}})"}) {
        outcome->error.reset();
        bridge_.handle_message(bad, responder);
        EXPECT_TRUE(outcome->error) << bad;
    }
}

}  // namespace
}  // namespace kuredora::shell
