#include "bridge.hpp"

#include <nlohmann/json.hpp>

#include "command_dispatch.hpp"
#include "secure_memory.hpp"
#include "utf8.hpp"

namespace kuredora::shell {

using nlohmann::json;

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

void Bridge::handle_call(std::string_view name, std::string_view args_json, Responder responder) {
    // Matched byte for byte further on, a name cut or changed on its way in could name another
    // command; arguments that are not text are refused rather than decoded with guesses.
    if (!utf8::is_valid(name)) {
        responder.reject("malformed call: the command name is not valid UTF-8");
        return;
    }
    if (!utf8::is_valid(args_json)) {
        responder.reject("malformed call: the arguments are not valid UTF-8");
        return;
    }
    if (name.starts_with(kPluginPrefix)) {
        handle_service(name, args_json, std::move(responder));
        return;
    }
    json args = json::parse(args_json.begin(), args_json.end(), nullptr, false);
    if (args.is_discarded()) {
        responder.reject("invalid args for command `" + std::string(name) + "`: not JSON");
        return;
    }
    auto answer = [responder = std::move(responder)](const CommandReply& reply) {
        if (reply.ok) {
            responder.resolve(reply.text());
        } else {
            responder.reject(std::string(reply.text()));
        }
    };
    if (worker_ == nullptr) {
        answer(dispatch_command(name, args));
        return;
    }
    // The decoded arguments travel to the worker, where the dispatcher wipes the secrets it takes
    // out of them; the caller wipes its own text as before.
    worker_->submit([command = std::string(name),
                     args = std::move(args)]() mutable { return dispatch_command(command, args); },
                    std::move(answer));
}

void Bridge::handle_service(std::string_view name, std::string_view args_json,
                            Responder responder) {
    json args = json::parse(args_json.begin(), args_json.end(), nullptr, false);
    serve_service(window_label_, name, args, services_, responder);
    // A clipboard text may be a password.
    if (args.is_object())
        for (auto& [key, value] : args.items())
            if (value.is_string()) wipe(value.get_ref<std::string&>());
}

}  // namespace kuredora::shell
