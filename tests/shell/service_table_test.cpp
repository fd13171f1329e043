#include "service_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kuredora::shell {
namespace {

// Served rows and the list of names granted without a server must never overlap or repeat: a
// name in both would be permitted twice over and its "not available" answer would never be seen.
// A host that expects no call at all: each one is a failure. Tests override what they expect.
struct UnexpectedServices : ShellServices {
    void show_message_dialog(const MessageDialogRequest&,
                             std::function<void(std::string)>) override {
        ADD_FAILURE();
    }
    void show_open_dialog(const FileDialogRequest&,
                          std::function<void(std::optional<std::string>)>) override {
        ADD_FAILURE();
    }
    void show_save_dialog(const FileDialogRequest&,
                          std::function<void(std::optional<std::string>)>) override {
        ADD_FAILURE();
    }
    void exit(int) override { ADD_FAILURE(); }
    bool write_clipboard(const ClipboardWrite&) override { return ADD_FAILURE(), false; }
    void read_clipboard(std::function<void(std::string&)>) override { ADD_FAILURE(); }
    void take_over_clipboard_clear() override { ADD_FAILURE(); }
    bool renew_page() override { return ADD_FAILURE(), false; }
    bool open_web_address(std::string_view) override { return ADD_FAILURE(), false; }
    void keep_draft(SecretBytes) override { ADD_FAILURE(); }
    SecretBytes take_draft() override { return ADD_FAILURE(), SecretBytes(); }
};

// Served rows and the list of names granted without a server must never overlap or repeat: a
// name in both would be permitted twice over and its "not available" answer would never be seen.
TEST(ServiceTable, EveryServedNameIsUniqueAndPermittedToTheMainWindowOnly) {
    std::set<std::string_view> seen;
    for (const ServiceRow& row : served_services()) {
        EXPECT_TRUE(seen.insert(row.name).second) << "served twice: " << row.name;
        EXPECT_NE(row.serve, nullptr) << row.name;
        EXPECT_TRUE(is_permitted("main", row.name)) << row.name;
        EXPECT_FALSE(is_permitted("other", row.name)) << row.name;
    }
    // With an empty table the loop above would check nothing and still pass.
    EXPECT_FALSE(seen.empty());
}

TEST(ServiceTable, GrantsWithoutAServerNameNothingServedAndAreAnsweredAsNotAvailable) {
    UnexpectedServices services;

    std::set<std::string> seen;
    for (const UnservedGrant& grant : granted_not_served()) {
        const std::string group = "plugin:" + std::string(grant.plugin) + "|";
        // A "*" group stands for every name of it that no row serves.
        const std::string name =
            group + (grant.command == "*" ? "anything_else" : std::string(grant.command));
        EXPECT_TRUE(seen.insert(name).second) << "listed twice: " << name;
        for (const ServiceRow& row : served_services())
            EXPECT_NE(row.name, name) << "both served and listed as not served";
        std::optional<std::string> refusal;
        Responder responder{[&](std::string_view) { ADD_FAILURE() << name; },
                            [&](std::string_view error) { refusal = error; }};
        serve_service("main", name, nlohmann::json::object(), services, responder);
        EXPECT_EQ(refusal, name + " is not available in this program");
        refusal.reset();
        serve_service("other", name, nlohmann::json::object(), services, responder);
        EXPECT_EQ(refusal, name + " not allowed on window \"other\"");
    }
}

// Records what reaches the host; everything else is a failure.
struct RecordingServices final : UnexpectedServices {
    void exit(int code) override { exit_code = code; }
    bool write_clipboard(const ClipboardWrite& request) override {
        clear_after_ms = request.clear_after_ms;
        return ++writes, true;
    }
    bool open_web_address(std::string_view address) override {
        opened.emplace_back(address);
        return true;
    }

    std::optional<int> exit_code;
    int writes = 0;
    std::optional<std::int64_t> clear_after_ms;
    std::vector<std::string> opened;
};

std::optional<std::string> refusal_of(std::string_view name, std::string_view args,
                                      ShellServices& services) {
    std::optional<std::string> refusal;
    Responder responder{[](std::string_view) {}, [&](std::string_view e) { refusal = e; }};
    serve_service("main", name, nlohmann::json::parse(args), services, responder);
    return refusal;
}

// Numbers the host computes with (microseconds from milliseconds, an exit status) are refused
// when out of range before any arithmetic: 2^62 ms once wrapped into a clearing in the past.
TEST(ServiceTable, NumbersOutOfRangeAreRefusedBeforeTheHostSeesThem) {
    const std::string exit_refusal =
        "invalid args `code` for plugin:process|exit: expected an integer from 0 to 255";
    const std::string clear_refusal =
        "invalid args `clearAfterMs` for plugin:clipboard|write_text: expected an integer from 0 "
        "to 2147483647";
    struct Case {
        const char* number;
        std::optional<std::int64_t> taken;  // nothing: refused
    };
    const Case exit_cases[] = {{"0", 0},           {"255", 255},
                               {"256", {}},        {"-1", {}},
                               {"4294967296", {}}, {"4611686018427387904", {}},
                               {"1e300", {}},      {"18446744073709551615", {}}};
    for (const auto& [number, taken] : exit_cases) {
        RecordingServices services;
        const auto refusal =
            refusal_of("plugin:process|exit", std::string(R"({"code":)") + number + "}", services);
        EXPECT_EQ(services.exit_code, taken) << number;
        EXPECT_EQ(refusal, taken ? std::nullopt : std::optional(exit_refusal)) << number;
    }
    const Case clear_cases[] = {{"0", 0},
                                {"30000", 30000},
                                {"2147483647", 2147483647},
                                {"2147483648", {}},
                                {"4611686018427387904", {}},
                                {"9223372036854775807", {}},
                                {"18446744073709551615", {}},
                                {"-9223372036854775808", {}},
                                {"-1", {}}};
    for (const auto& [number, taken] : clear_cases) {
        RecordingServices services;
        const auto refusal =
            refusal_of("plugin:clipboard|write_text",
                       std::string(R"({"text":"x","clearAfterMs":)") + number + "}", services);
        EXPECT_EQ(services.writes, taken ? 1 : 0) << number;
        EXPECT_EQ(services.clear_after_ms, taken) << number;
        EXPECT_EQ(refusal, taken ? std::nullopt : std::optional(clear_refusal)) << number;
    }
}

// A bidirectional control makes an address show as another ("https://bank.example.jp" read
// backwards over a hostile host), so the opener refuses it as any other address it cannot trust.
TEST(ServiceTable, TheOpenerRefusesAddressesHoldingBidirectionalControls) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.jp/\u202Egpj.exe", false},  // right-to-left override
        {"https://example.jp/\u202A", false},         // the first embedding
        {"https://example.jp/\u202D", false},
        {"https://example.jp/\u2066x\u2069", false},  // isolates
        {"https://example.jp/\u2068", false},
        {"https://example.jp/\u200E", false},  // left-to-right mark
        {"https://example.jp/\u200F", false},
        {"https://example.jp/\u061C", false},  // the Arabic letter mark
        {"https://\u202Eexample.jp", false},
        // Their neighbours are ordinary characters.
        {"https://example.jp/\u202F\u2065\u206A\u200D\u061B", true},
        {"https://例え.jp/ログイン", true},
    };
    for (const auto& [url, opened] : cases) {
        RecordingServices services;
        const auto refusal = refusal_of("plugin:opener|open_url",
                                        std::string(R"({"url":")") + url + "\"}", services);
        EXPECT_EQ(services.opened.size(), opened ? 1u : 0u) << url;
        EXPECT_EQ(refusal, opened ? std::nullopt
                                  : std::optional<std::string>(
                                        "invalid args `url` for plugin:opener|open_url: expected "
                                        "an http or https address"))
            << url;
    }
}

}  // namespace
}  // namespace kuredora::shell
