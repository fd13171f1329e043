// kuredora-invoke: the command dispatcher on standard input and output, for tests, benchmarks
// and the user interface's development server.
//
// Each input line is one request, {"cmd": NAME, "args": OBJECT} ("args" may be left out); each
// gets one output line, {"ok": RESULT} or {"err": MESSAGE}, written and flushed before the next
// request is read. Requests run one after another, like calls from the window.

#include <cstdio>
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "command_dispatch.hpp"
#include "json_text.hpp"
#include "secure_memory.hpp"

namespace {

// Written in three pieces straight from the reply, never copied into a line of its own: an
// answer of a thousand entries would otherwise be copied once more and wiped.
void write_line(std::string_view key, std::string_view value) {
    std::fputs("{\"", stdout);
    std::fwrite(key.data(), 1, key.size(), stdout);
    std::fputs("\":", stdout);
    std::fwrite(value.data(), 1, value.size(), stdout);
    std::fputs("}\n", stdout);
    std::fflush(stdout);
}

void refuse(const std::string& reason) {
    write_line("err", kuredora::json_text::quote(reason));
}

void handle(std::string_view line) {
    using nlohmann::json;
    json request = json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
    if (request.is_discarded()) {
        refuse("request is not valid JSON");
        return;
    }
    if (!request.is_object()) {
        refuse("request must be a JSON object {\"cmd\": NAME, \"args\": OBJECT}");
        return;
    }
    const auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
        refuse("request needs \"cmd\" with the command's name as a string");
        return;
    }
    json args = json::object();
    if (const auto given = request.find("args"); given != request.end()) {
        if (!given->is_object()) {
            refuse("\"args\" must be a JSON object");
            return;
        }
        args = std::move(*given);
    }
    const auto reply = kuredora::dispatch_command(cmd->get_ref<const std::string&>(), args);
    if (reply.ok)
        write_line("ok", reply.text());
    else
        refuse(std::string(reply.text()));
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        try {
            handle(line);
        } catch (const std::bad_alloc&) {
            // A request too large for memory is refused; the next one starts afresh.
            refuse("out of memory while reading the request");
        }
        kuredora::wipe(line);
    }
    return 0;
}
