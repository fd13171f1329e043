#include "call_parts.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json_text.hpp"
#include "utf8.hpp"

namespace kuredora::shell {
namespace {

// A text that crosses every kind of boundary a part could fall on: multi-byte characters, one
// beyond the BMP (a surrogate pair once escaped), escapes of one and of six characters.
std::string awkward_text(std::size_t at_least) {
    const std::string unit = "名前,\"引用\"\\ 🐎\r\n\t\x01 Ｕ+ｶﾅ/";
    std::string text;
    while (text.size() < at_least) text += unit;
    return text;
}

// Takes every part of a kept answer, checking each is whole UTF-8 and about a part long.
std::string take_all(CallParts& parts, std::uint64_t page, std::uint64_t answer) {
    std::string joined;
    while (auto part = parts.take_part(page, answer)) {
        EXPECT_TRUE(utf8::is_valid(part->view())) << "a part cut inside a character";
        EXPECT_LE(part->size(), kAnswerPartBytes + 12);
        joined += part->view();
    }
    return joined;
}

TEST(CallParts, ALongAnswerComesBackWholeFromItsParts) {
    const std::string text = awkward_text(3 * kAnswerPartBytes + 77);
    struct Case {
        const char* name;
        std::string json;
        bool text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // As the commands write a text: raw UTF-8, only what must be escaped escaped.
        {"a text as quoted here", json_text::quote(text), true, text},
        // Every character beyond ASCII escaped, pairs of surrogates among them.
        {"a text in ASCII escapes", nlohmann::json(text).dump(-1, ' ', true), true, text},
        {"a list", nlohmann::json::array({text, 1, nullptr, text}).dump(), false,
         nlohmann::json::array({text, 1, nullptr, text}).dump()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallParts parts;
        const auto kept = parts.keep_answer(7, c.json);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->text, c.text);
        EXPECT_FALSE(parts.take_part(8, kept->answer).has_value()) << "another page took a part";
        EXPECT_EQ(take_all(parts, 7, kept->answer), c.expected);
        EXPECT_FALSE(parts.take_part(7, kept->answer).has_value()) << "kept after its last part";
    }
}

TEST(CallParts, OnlyLongAnswersAreKept) {
    CallParts parts;
    EXPECT_FALSE(parts.keep_answer(1, json_text::quote(std::string(kAnswerPartBytes - 2, 'a'))));
    EXPECT_TRUE(parts.keep_answer(1, json_text::quote(std::string(kAnswerPartBytes, 'a'))));
}

TEST(CallParts, OneJsonStringIsToldFromOtherJson) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"("a")", true},   {R"("a\"b")", true},   {R"("a\\")", true},
        {R"("")", true},    {R"("a","b")", false}, {R"(["a"])", false},
        {R"("a\")", false}, {R"(")", false},       {"null", false},
    };
    for (const auto& [json, expected] : cases)
        EXPECT_EQ(is_one_json_string(json), expected) << json;
}

TEST(CallParts, ArgumentPartsJoinInTheirCallAndPage) {
    CallParts parts;
    parts.add_argument_part(1, "a", "{\"items\":[");
    parts.add_argument_part(1, "b", "{\"x\":");
    parts.add_argument_part(2, "a", "another page's");
    parts.add_argument_part(1, "a", "1,2");
    auto whole = parts.finish_arguments(1, "a", "]}");
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->view(), "{\"items\":[1,2]}");
    // Finished once: a second end of the same call has lost its parts.
    EXPECT_FALSE(parts.finish_arguments(1, "a", "]}").has_value());

    // A new page leaves nothing of the old one's.
    parts.keep_only(2);
    EXPECT_FALSE(parts.finish_arguments(1, "b", "1}").has_value());
    EXPECT_EQ(parts.finish_arguments(2, "a", "").value().view(), "another page's");
}

TEST(CallParts, TheOldestUnfinishedGoesToMakeRoom) {
    CallParts parts;
    for (std::size_t i = 0; i <= kKeptAtMost; ++i)
        parts.add_argument_part(1, std::to_string(i), "x");
    EXPECT_FALSE(parts.finish_arguments(1, "0", "").has_value());
    EXPECT_TRUE(parts.finish_arguments(1, std::to_string(kKeptAtMost), "").has_value());

    std::vector<std::uint64_t> answers;
    const std::string json = json_text::quote(std::string(kAnswerPartBytes, 'a'));
    for (std::size_t i = 0; i <= kKeptAtMost; ++i)
        answers.push_back(parts.keep_answer(1, json)->answer);
    EXPECT_FALSE(parts.take_part(1, answers.front()).has_value());
    EXPECT_TRUE(parts.take_part(1, answers.back()).has_value());
}

}  // namespace
}  // namespace kuredora::shell
