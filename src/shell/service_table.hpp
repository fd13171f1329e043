#pragma once

// The shell's own services, one row each: the "plugin:" name the page calls and how such a call is
// served (its arguments read, ShellServices called, the page answered). A row is also the
// permission: the main window may call every service in the table. Beside the table, in one list
// of its own, stand the names the main window is granted although nothing in this program serves
// them; a call to one is told that it is not available rather than that it is not allowed.

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string_view>

#include "services.hpp"

namespace kuredora::shell {

// One-shot answer channel: exactly one of the two is called, at most once.
struct Responder {
    std::function<void(std::string_view result_json)> resolve;
    std::function<void(std::string_view error_text)> reject;
};

// One permitted call of a served name. The arguments are a JSON object; the handler may take the
// responder's functions away to answer later.
struct ServiceCall {
    std::string_view name;
    const nlohmann::json& args;
    ShellServices& services;
    Responder& responder;
};

struct ServiceRow {
    std::string_view name;  // "plugin:dialog|message"
    void (*serve)(ServiceCall& call);
};

std::span<const ServiceRow> served_services();

// A grant for names that nobody serves here: the group ("window") and one name of it, or "*" for
// all of the group's names.
struct UnservedGrant {
    std::string_view plugin;
    std::string_view command;
};

std::span<const UnservedGrant> granted_not_served();

// Whether the page in `window_label` may call the shell service `command`
// ("plugin:dialog|message"). The application's own commands need no permission.
bool is_permitted(std::string_view window_label, std::string_view command);

// Answers one "plugin:" call: refused when not permitted or when the arguments are not a JSON
// object, then served by its row, or told that the program has no such service.
void serve_service(std::string_view window_label, std::string_view name, const nlohmann::json& args,
                   ShellServices& services, Responder& responder);

}  // namespace kuredora::shell
