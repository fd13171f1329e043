#pragma once

// The page's calls as they cross from the web view into the program: the script that gives the
// page its door to the host, and the reading of each message into a call of the Bridge.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>

#include "bridge.hpp"
#include "call_parts.hpp"

namespace kuredora::shell {

// Installed before any script of the page runs: the page's bridge module finds the host here.
// A call crosses as {cmd: NAME, args: the argument object's JSON text} (a function inside a
// message would leave the promise unsettled), the result comes back as JSON text, and a refusal
// as its plain message text. The arguments stay one string of their own rather than part of a
// larger JSON text, so that the host never has to decode them out of an envelope (which would
// leave an unwiped copy of the master password in the JSON reader's buffers).
extern const char* const kBridgeScript;

// The name the script posts its messages under.
inline constexpr const char* kHandlerName = "kuredora";

// Hands one message of the program's own page to the bridge, or refuses it when it is not a
// well-formed call. `current_page` counts the pages shown so far: the answer goes back only while
// it still names the page that asked. Long argument texts and answers cross in parts, kept in
// `parts` meanwhile (see call_parts.hpp): {part: NAME, args: text} is a part of call NAME's
// arguments, {cmd, args, call: NAME} ends them, and {take: NUMBER} takes a long answer's next part.
void receive_call(JSCValue* value, WebKitScriptMessageReply* reply, Bridge& bridge,
                  const std::shared_ptr<const std::uint64_t>& current_page,
                  const std::shared_ptr<CallParts>& parts);

}  // namespace kuredora::shell
