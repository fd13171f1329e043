#pragma once

// Long calls and answers crossing the page's message channel in parts. A web view copies a
// message whole on the page's own thread: 44 million characters of arguments (a save after a
// large import) hold the page for about a second, and an answer of 20 MiB (an import file's text)
// for as long again, so that nothing is drawn meanwhile. In parts of a few hundred kilobytes each
// crossing costs the page a few milliseconds, and it draws in between.
//
// The page's side is the bridge script: it sends an argument text longer than a part as parts
// ending in the call itself, and takes a long answer part by part. This keeps the texts in
// between: the parts of an argument text until the call that ends them, an answer until its last
// part has been taken. Everything kept may hold secrets and is wiped when it goes.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "secure_memory.hpp"

namespace kuredora::shell {

// An answer longer than this, in bytes, goes in parts of about this size.
inline constexpr std::size_t kAnswerPartBytes = std::size_t{256} << 10;

// How many unfinished argument texts and untaken answers are kept at once. A page that goes
// away in the middle of one (a reload) never finishes it; the oldest goes to make room.
inline constexpr std::size_t kKeptAtMost = 4;

class CallParts {
public:
    // One part of the argument text of call `call` (a name the page chose) of page `page`.
    void add_argument_part(std::uint64_t page, std::string_view call, std::string_view part);
    // The call's whole argument text: its parts so far, then `last`. The parts are forgotten.
    // Nothing when no part of that call is kept (it went to make room), as the text is then
    // incomplete.
    std::optional<SecretBytes> finish_arguments(std::uint64_t page, std::string_view call,
                                                std::string_view last);

    // How an answer is to be taken: whether it goes in parts at all, and whether it is one JSON
    // string, which then comes as its text, decoded here, so that the page need not parse it.
    struct Kept {
        std::uint64_t answer;
        bool text;
    };
    // Keeps `json` (a command's JSON answer) when it is long enough to go in parts.
    std::optional<Kept> keep_answer(std::uint64_t page, std::string_view json);
    // The next part of a kept answer: raw JSON text cut between characters, or the decoded text
    // of the JSON string. Nothing once the last part has been taken, and the answer is forgotten
    // then; nothing either for an answer that is not (or no longer) kept for this page.
    std::optional<SecretBytes> take_part(std::uint64_t page, std::uint64_t answer);

    // Forgets, wiping it, everything kept for a page other than `page`.
    void keep_only(std::uint64_t page);

private:
    struct Arguments {
        std::uint64_t page;
        std::string call;
        std::deque<SecretBytes> parts;
    };
    struct Answer {
        std::uint64_t page;
        std::uint64_t id;
        bool text;
        SecretBytes json;
        std::size_t at = 0;  // how much of `json` has been given out
    };
    std::deque<Arguments> arguments_;
    std::deque<Answer> answers_;
    std::uint64_t next_answer_ = 1;
};

// The JSON string that is the whole of `json`, or nothing: the test for keep_answer's `text`.
bool is_one_json_string(std::string_view json);

// Decodes about `budget` bytes of a JSON string's contents from byte `at` of `json` (just past
// the opening quotation mark at first), never stopping inside a character or an escape; returns
// the text and moves `at` on. At the closing quotation mark it returns an empty text.
SecretBytes decode_string_part(std::string_view json, std::size_t& at, std::size_t budget);

}  // namespace kuredora::shell
