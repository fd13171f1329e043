/*
 * Carries a command name and its JSON arguments through to one reply. dispatch_command has the
 * name's table row decode the arguments, wipes the document whether that worked or not, and only
 * then runs the call. Standard exceptions thrown by decoding or by the command's work are caught
 * here and turned into replies. Reply texts are copied into storage that wipes itself, so a caller
 * with a secret text still has to wipe its own.
 */
#include "command_dispatch.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>
#include <optional>

#include "command_arguments.hpp"
#include "platform.hpp"
#include "utf8.hpp"

namespace kuredora {

CommandReply reply_ok(std::string_view json_text) {
    return CommandReply{true, SecretBytes(json_text.data(), json_text.size())};
}

CommandReply reply_error(const std::string& message) {
    if (utf8::is_valid(message))
        return CommandReply{false, SecretBytes(message.data(), message.size())};
    const std::string valid = utf8::make_valid(message);
    return CommandReply{false, SecretBytes(valid.data(), valid.size())};
}

Result<std::unique_ptr<DecodedCommand>> decode_command(std::string_view name,
                                                       nlohmann::json& args) {
    const auto table = command_table();
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&](const CommandRow& r) { return r.name == name; });
    if (row == table.end()) {
        std::string text = "Command ";
        text.append(name).append(" not found");
        return Error{std::move(text)};
    }
    // The row is handed to its own decoder because the decoded call keeps a reference to it for
    // run_command.
    return row->decode(*row, args);
}

namespace {

std::string unexpected_failure_message(const CommandRow& row, const std::string& description) {
    if (row.failure_prefix == nullptr) return description;
    return row.failure_prefix + description;
}

}  // namespace

CommandReply run_command(const DecodedCommand& call) {
    const CommandRow& row = call.row();
    try {
        return call.run();
    } catch (const std::bad_alloc&) {
        // bad_alloc is caught ahead of std::exception, its base, so that a row without a prefix
        // can answer false as a normal result. Other exceptions from such a row still become
        // errors.
        if (row.failure_prefix == nullptr) return reply_ok("false");
        return reply_error(unexpected_failure_message(row, platform::describe_os_error(ENOMEM)));
    } catch (const std::exception& error) {
        // Nothing read from disk may end the process: a text the JSON writer cannot take, say.
        return reply_error(unexpected_failure_message(row, error.what()));
    }
}

CommandReply dispatch_command(std::string_view name, nlohmann::json& args) {
    // Optional so that the result can be made inside the try block and still be used after it.
    std::optional<Result<std::unique_ptr<DecodedCommand>>> call;
    try {
        call.emplace(decode_command(name, args));
    } catch (const std::bad_alloc&) {
        wipe(args);
        return reply_error(platform::describe_os_error(ENOMEM));
    } catch (const std::exception& error) {
        wipe(args);
        return reply_error(error.what());
    }
    // The call owns its values by now, so the page's strings need not stay in memory while the
    // command works.
    wipe(args);
    if (!*call) return reply_error(call->error());
    return run_command(*call->value());
}

}  // namespace kuredora
