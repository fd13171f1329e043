#pragma once

// The commands the page (and kuredora-invoke) may call: each a row of one table, found by its
// exact name, its arguments decoded in its own order, run against the data folder, its outcome
// encoded as JSON text or as one message. Adding a command is one row in command_table.cpp and
// the unit that does its work.

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"
#include "secure_memory.hpp"

namespace kuredora {

// The answer to one call: when `ok`, the JSON text of the result; otherwise the error value's
// plain message text, which each door (the window's bridge, kuredora-invoke) hands on in its own
// form. The text may hold entries, so it wipes itself.
struct CommandReply {
    bool ok = false;
    SecretBytes json;
    std::string_view text() const { return json.view(); }
};

CommandReply reply_ok(std::string_view json_text);
// Leaves as valid UTF-8 whatever the message held (a file name, a system message in another
// encoding), so that no door fails to encode it.
CommandReply reply_error(const std::string& message);

struct CommandRow;

// One call with its arguments decoded, ready to run. Its arguments, secrets among them, are wiped
// when it goes.
class DecodedCommand {
public:
    explicit DecodedCommand(const CommandRow& row) : row_(row) {}
    virtual ~DecodedCommand() = default;
    DecodedCommand(const DecodedCommand&) = delete;
    DecodedCommand& operator=(const DecodedCommand&) = delete;

    const CommandRow& row() const { return row_; }
    // The command's work and its encoded outcome; may throw, run_command catches.
    virtual CommandReply run() const = 0;

private:
    const CommandRow& row_;
};

struct CommandRow {
    std::string_view name;
    // The message of a failure that no step of the command reports itself (running out of
    // memory, above all): its prefix for the step that holds the most data. Null for a command
    // that only looks and answers false when it cannot.
    const char* failure_prefix;
    // Reads the arguments in the command's order, stopping at the first that does not fit.
    Result<std::unique_ptr<DecodedCommand>> (*decode)(const CommandRow& row, nlohmann::json& args);
};

// Every command, one row each (command_table.cpp).
std::span<const CommandRow> command_table();

// Matches the name byte for byte and decodes the arguments. Refusals are the English texts the
// page sees. Strings holding the master password or entries are moved out of `args` and their
// storage there wiped.
Result<std::unique_ptr<DecodedCommand>> decode_command(std::string_view name, nlohmann::json& args);

// Runs a decoded call against the data folder and encodes its outcome; no failure, not even an
// allocation that fails, ends the process.
CommandReply run_command(const DecodedCommand& call);

// decode_command, then run_command; a refusal becomes the error value. Every string left in
// `args` is wiped once the call is decoded (or refused): the decoded call holds what it needs, and
// a text the page sent (a backup's name, a settings text, a field of a refused entry) may be
// secret.
CommandReply dispatch_command(std::string_view name, nlohmann::json& args);

}  // namespace kuredora
