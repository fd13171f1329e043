#include "service_table.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

namespace kuredora::shell {
namespace {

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
    EXPECT_FALSE(seen.empty());
}

TEST(ServiceTable, GrantsWithoutAServerNameNothingServedAndAreAnsweredAsNotAvailable) {
    struct NoServices final : ShellServices {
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
    } services;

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

}  // namespace
}  // namespace kuredora::shell
