// Any bytes as a request line {"cmd": NAME, "args": OBJECT}: decoding the arguments answers a
// call or a refusal and never runs anything.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "command_dispatch.hpp"
#include "password_item.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nlohmann::json;
    json request = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (request.is_discarded() || !request.is_object()) return 0;
    std::string name = "save_passwords";
    if (auto cmd = request.find("cmd"); cmd != request.end() && cmd->is_string())
        name = cmd->get<std::string>();
    json args = request.contains("args") ? std::move(request["args"]) : json::object();
    auto call = kuredora::decode_command(name, args);
    if (call && name == "save_passwords") {
        // Whatever entries were accepted must be writable as an entry list. Decoding took them
        // out of the arguments, so they are read again from the bytes (a copy of a deeply nested
        // value would recurse as deep as it goes).
        json again = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
        auto accepted = kuredora::take_entry_list(again["args"]["items"]);
        if (!accepted || !kuredora::encode_entry_list(accepted.value())) __builtin_trap();
    }
    return 0;
}
