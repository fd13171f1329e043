#include "page_calls.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "secure_memory.hpp"

namespace kuredora::shell {

const char* const kBridgeScript = R"JS(
(() => {
  const channel = window.webkit.messageHandlers.kuredora;
  const host = Object.freeze({
    invoke(name, argsJson) {
      return channel
        .postMessage({ cmd: String(name), args: String(argsJson) })
        .then(
          (text) => JSON.parse(text),
          (error) => { throw error instanceof Error ? error.message : String(error); });
    },
  });
  Object.defineProperty(window, '__KUREDORA_HOST__', { value: host });
})();
)JS";

namespace {

// The number of UTF-16 code units that a JavaScript string of this UTF-8 text would have.
std::size_t utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++units;  // a lead byte: one unit...
        if (byte >= 0xF0) ++units;           // ...or two, for a character beyond the BMP
    }
    return units;
}

// Whether `converted` (jsc_value_to_string's result) is the whole of the page's string `value`.
// The conversion to UTF-8 stops without a word at a lone surrogate ("load_settings\ud800" comes
// out as "load_settings") and the C string it returns ends at the first NUL, so either would let
// a cut name pass for another. The string must be well-formed, and as long as what came out.
bool converted_whole(JSCValue* value, const char* converted) {
    JSCContext* context = jsc_value_get_context(value);
    // Evaluated in the message's own context on our side, which the page's scripts cannot reach.
    JSCValue* measure = jsc_context_evaluate(
        context,
        "(s) => typeof s === 'string' && String.prototype.isWellFormed.call(s) ? s.length : -1",
        -1);
    JSCValue* length = jsc_value_is_function(measure)
                           ? jsc_value_function_call(measure, JSC_TYPE_VALUE, value, G_TYPE_NONE)
                           : nullptr;
    const bool whole = length != nullptr && jsc_value_is_number(length) &&
                       jsc_context_get_exception(context) == nullptr &&
                       jsc_value_to_double(length) == static_cast<double>(utf16_length(converted));
    jsc_context_clear_exception(context);
    if (length != nullptr) g_object_unref(length);
    g_object_unref(measure);
    return whole;
}

// One reply to the page, answered at most once; released when the last holder lets go. A reply
// to a page that has since gone (its process died, the window closed) is dropped unanswered:
// commands now finish after the page that sent them may have been replaced.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context,
                 std::shared_ptr<const std::uint64_t> current_page)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))),
          current_page_(std::move(current_page)),
          page_(*current_page_) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void resolve(std::string_view json) {
        if (answered_ || !page_still_there()) return;
        answered_ = true;
        // Straight from the caller's buffer (which wipes itself) into the engine's string: a
        // result may hold entries, so no copy of our own is made on the way.
        GBytes* bytes = g_bytes_new_static(json.data(), json.size());
        JSCValue* value = jsc_value_new_string_from_bytes(context_, bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }
    void reject(std::string_view message) {
        if (answered_ || !page_still_there()) return;
        answered_ = true;
        webkit_script_message_reply_return_error_message(reply_, std::string(message).c_str());
    }

private:
    bool page_still_there() const { return *current_page_ == page_; }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::shared_ptr<const std::uint64_t> current_page_;
    std::uint64_t page_;
    bool answered_ = false;
};

}  // namespace

void receive_call(JSCValue* value, WebKitScriptMessageReply* reply, Bridge& bridge,
                  const std::shared_ptr<const std::uint64_t>& current_page) {
    JSCValue* cmd =
        jsc_value_is_object(value) ? jsc_value_object_get_property(value, "cmd") : nullptr;
    JSCValue* args =
        jsc_value_is_object(value) ? jsc_value_object_get_property(value, "args") : nullptr;
    if (cmd == nullptr || args == nullptr || !jsc_value_is_string(cmd) ||
        !jsc_value_is_string(args)) {
        webkit_script_message_reply_return_error_message(
            reply, "malformed call: expected {cmd: NAME, args: JSON text}");
    } else {
        char* name = jsc_value_to_string(cmd);
        char* text = jsc_value_to_string(args);
        if (!converted_whole(cmd, name)) {
            webkit_script_message_reply_return_error_message(
                reply, "malformed call: the command name is not well-formed text");
        } else if (!converted_whole(args, text)) {
            webkit_script_message_reply_return_error_message(
                reply, "malformed call: the arguments are not well-formed text");
        } else {
            auto pending =
                std::make_shared<PendingReply>(reply, jsc_value_get_context(value), current_page);
            bridge.handle_call(
                name, text,
                Responder{
                    [pending](std::string_view json) { pending->resolve(json); },
                    [pending](std::string_view message) { pending->reject(message); },
                });
        }
        wipe(text, std::strlen(text));  // the arguments may carry the master password
        g_free(text);
        g_free(name);
    }
    if (cmd != nullptr) g_object_unref(cmd);
    if (args != nullptr) g_object_unref(args);
}

}  // namespace kuredora::shell
