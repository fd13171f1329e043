#include "bridge.hpp"

#include <nlohmann/json.hpp>

#include "command_arguments.hpp"
#include "command_dispatch.hpp"
#include "secure_memory.hpp"
#include "utf8.hpp"

namespace kuredora::shell {

using nlohmann::json;

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// The commands that change the vault or what it holds: refused while the page is locked. Settings
// stay open (the unlock screen has its own), as do the commands that only read.
bool changes_the_vault(std::string_view name) {
    return name == "save_passwords" || name == "restore_backup";
}

// The page ends its lock by asking for a fresh web process; the shell counts it locked from then
// on, whether or not the process is renewed (it is kept under automation).
constexpr std::string_view kRenewService = "plugin:window|renew";

// A command's arguments are checked and decoded where the command runs: a save after a large
// import brings tens of megabytes, and on the UI thread, which the page's frames wait for, that
// took a second and more.
CommandReply run_command(std::string_view name, std::string_view args_json) {
    if (!utf8::is_valid(args_json)) {
        return reply_error("malformed call: the arguments are not valid UTF-8");
    }
    json args = json::parse(args_json.begin(), args_json.end(), nullptr, false);
    if (args.is_discarded()) {
        return reply_error("invalid args for command `" + std::string(name) + "`: not JSON");
    }
    return dispatch_command(name, args);
}

}  // namespace

void Bridge::handle_call(std::string_view name, std::string_view args_json, Responder responder) {
    // Matched byte for byte further on, a name cut or changed on its way in could name another
    // command; arguments that are not text are refused rather than decoded with guesses.
    if (!utf8::is_valid(name)) {
        responder.reject("malformed call: the command name is not valid UTF-8");
        return;
    }
    if (name.starts_with(kPluginPrefix)) {
        if (!utf8::is_valid(args_json)) {
            responder.reject("malformed call: the arguments are not valid UTF-8");
            return;
        }
        if (name == kRenewService) lock();
        handle_service(name, args_json, std::move(responder));
        return;
    }
    if (!unlocked_ && changes_the_vault(name)) {
        responder.reject(kLockedRefusal);
        return;
    }
    // A load answered (the entry list, or the list with its report) is the page's session
    // beginning: only the vault's password opens it. Unless the page has locked (or gone) while
    // the load ran.
    const bool unlocking = name == "load_passwords";
    auto answer = [this, unlocking, session = session_,
                   responder = std::move(responder)](const CommandReply& reply) {
        if (reply.ok) {
            if (unlocking && session == session_) unlocked_ = true;
            responder.resolve(reply.text());
        } else {
            responder.reject(std::string(reply.text()));
        }
    };
    if (worker_ == nullptr) {
        answer(run_command(name, args_json));
        return;
    }
    // The text travels to the worker in a copy that wipes itself (it may hold the master
    // password); the dispatcher wipes the secrets it takes out of the decoded arguments, and the
    // caller wipes its own text as before.
    worker_->submit(
        [command = std::string(name),
         text = std::make_shared<SecretBytes>(args_json.data(), args_json.size())]() {
            return run_command(command, text->view());
        },
        std::move(answer));
}

void Bridge::handle_service(std::string_view name, std::string_view args_json,
                            Responder responder) {
    json args = json::parse(args_json.begin(), args_json.end(), nullptr, false);
    serve_service(window_label_, name, args, services_, responder);
    // A clipboard text may be a password, and so may anything else the page sent.
    wipe(args);
}

}  // namespace kuredora::shell
