#include "page_calls.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "call_parts.hpp"
#include "secure_memory.hpp"

namespace kuredora::shell {

const char* const kBridgeScript = R"JS(
(() => {
  const channel = window.webkit.messageHandlers.kuredora;
  // Characters of an argument text per message: a longer one goes in parts (see call_parts.hpp).
  const PART = 262144;
  let calls = 0;
  const post = (message) =>
    channel.postMessage(message).catch((error) => {
      throw error instanceof Error ? error.message : String(error);
    });
  // The argument text, given whole or as pieces that join into it, in parts of about PART
  // characters, joined one at a time as they are sent.
  function* partsOf(pieces) {
    let group = [];
    let size = 0;
    for (const piece of pieces) {
      for (let at = 0; at < piece.length; ) {
        let end = Math.min(piece.length, at + Math.max(1, PART - size));
        // Never between the two halves of a surrogate pair: each part must be well-formed.
        const code = piece.charCodeAt(end - 1);
        if (end < piece.length && code >= 0xd800 && code <= 0xdbff) end += 1;
        group.push(piece.slice(at, end));
        size += end - at;
        at = end;
        if (size >= PART) {
          yield group.join('');
          group = [];
          size = 0;
        }
      }
    }
    yield group.join('');
  }
  // Posts a call: whole, or its argument text's parts and then the call. Gives, once the last
  // message is posted, the call's answer in a box (a promise of a promise would wait for it);
  // a call of one message is posted at once.
  function postCall(cmd, pieces) {
    const parts = partsOf(pieces);
    const first = parts.next().value;
    let next = parts.next();
    if (next.done) return { answer: post({ cmd, args: first }) };
    const call = String(++calls);
    return (async () => {
      let part = first;
      while (!next.done) {
        await post({ part: call, args: part });
        part = next.value;
        next = parts.next();
      }
      return { answer: post({ cmd, args: part, call }) };
    })();
  }
  // Calls reach the program in the order the page makes them: one still going in parts holds
  // back the calls after it until its last message has gone (an exit after a save included).
  let posting = null;
  // A long answer comes as [its number, whether it is a text], then is taken part by part.
  async function receive(answer) {
    if (typeof answer === 'string') return JSON.parse(answer);
    const [number, isText] = answer;
    const parts = [];
    for (;;) {
      const part = await post({ take: number });
      if (part === null) break;
      parts.push(part);
    }
    const text = parts.join('');
    return isText ? text : JSON.parse(text);
  }
  const host = Object.freeze({
    invoke(name, argsJson) {
      const cmd = String(name);
      const pieces = Array.isArray(argsJson) ? argsJson.map(String) : [String(argsJson)];
      let posted;
      if (posting === null) {
        posted = postCall(cmd, pieces);
        if (!(posted instanceof Promise)) return posted.answer.then(receive);
      } else {
        posted = posting.then(() => postCall(cmd, pieces));
      }
      const settled = posted.then(
        () => null,
        () => null,
      );
      posting = settled;
      settled.then(() => {
        if (posting === settled) posting = null;
      });
      return posted.then((box) => box.answer).then(receive);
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

JSCValue* string_value(JSCContext* context, std::string_view text) {
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    return value;
}

// The message's property `name` as UTF-8 text, whole (see converted_whole), or nothing.
class TextProperty {
public:
    TextProperty(JSCValue* message, const char* name)
        : value_(jsc_value_object_get_property(message, name)) {
        if (!jsc_value_is_string(value_)) return;
        text_ = jsc_value_to_string(value_);
        whole_ = converted_whole(value_, text_);
    }
    ~TextProperty() {
        if (text_ != nullptr) {
            wipe(text_, std::strlen(text_));  // the arguments may carry the master password
            g_free(text_);
        }
        g_object_unref(value_);
    }
    TextProperty(const TextProperty&) = delete;
    TextProperty& operator=(const TextProperty&) = delete;

    bool present() const { return !jsc_value_is_undefined(value_); }
    bool is_string() const { return text_ != nullptr; }
    bool whole() const { return whole_; }
    std::string_view text() const { return text_ != nullptr ? text_ : ""; }

private:
    JSCValue* value_;
    char* text_ = nullptr;
    bool whole_ = false;
};

// One reply to the page, answered at most once; released when the last holder lets go. A reply
// to a page that has since gone (its process died, the window closed) is dropped unanswered:
// commands now finish after the page that sent them may have been replaced.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context,
                 std::shared_ptr<const std::uint64_t> current_page,
                 std::shared_ptr<CallParts> parts)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))),
          current_page_(std::move(current_page)),
          page_(*current_page_),
          parts_(std::move(parts)) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void resolve(std::string_view json) {
        if (answered_ || !page_still_there()) return;
        answered_ = true;
        // A long answer is kept and taken in parts; the page hears only how to take it.
        if (auto kept = parts_->keep_answer(page_, json)) {
            JSCValue* value =
                jsc_value_new_array(context_, G_TYPE_DOUBLE, static_cast<double>(kept->answer),
                                    G_TYPE_BOOLEAN, kept->text ? TRUE : FALSE, G_TYPE_NONE);
            webkit_script_message_reply_return_value(reply_, value);
            g_object_unref(value);
            return;
        }
        // Straight from the caller's buffer (which wipes itself) into the engine's string: a
        // result may hold entries, so no copy of our own is made on the way.
        JSCValue* value = string_value(context_, json);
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
    std::shared_ptr<CallParts> parts_;
    bool answered_ = false;
};

void refuse(WebKitScriptMessageReply* reply, const char* message) {
    webkit_script_message_reply_return_error_message(reply, message);
}

void answer_null(WebKitScriptMessageReply* reply, JSCValue* message) {
    JSCValue* value = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

// {take: NUMBER}: the next part of a long answer, or null after the last.
void take_answer_part(JSCValue* message, WebKitScriptMessageReply* reply, CallParts& parts,
                      std::uint64_t page) {
    JSCValue* number = jsc_value_object_get_property(message, "take");
    const double wanted = jsc_value_is_number(number) ? jsc_value_to_double(number) : -1;
    g_object_unref(number);
    if (wanted < 1) return refuse(reply, "malformed call: expected {take: NUMBER}");
    auto part = parts.take_part(page, static_cast<std::uint64_t>(wanted));
    if (!part) return answer_null(reply, message);
    JSCValue* value = string_value(jsc_value_get_context(message), part->view());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

}  // namespace

void receive_call(JSCValue* value, WebKitScriptMessageReply* reply, Bridge& bridge,
                  const std::shared_ptr<const std::uint64_t>& current_page,
                  const std::shared_ptr<CallParts>& parts) {
    if (!jsc_value_is_object(value)) {
        return refuse(reply, "malformed call: expected {cmd: NAME, args: JSON text}");
    }
    const std::uint64_t page = *current_page;
    parts->keep_only(page);
    if (jsc_value_object_has_property(value, "take")) {
        return take_answer_part(value, reply, *parts, page);
    }
    const TextProperty args(value, "args");
    if (jsc_value_object_has_property(value, "part")) {
        const TextProperty call(value, "part");
        if (!call.is_string() || !args.is_string()) {
            return refuse(reply, "malformed call: expected {part: NAME, args: text}");
        }
        if (!call.whole() || !args.whole()) {
            return refuse(reply, "malformed call: the arguments are not well-formed text");
        }
        parts->add_argument_part(page, call.text(), args.text());
        return answer_null(reply, value);
    }
    const TextProperty cmd(value, "cmd");
    if (!cmd.is_string() || !args.is_string()) {
        return refuse(reply, "malformed call: expected {cmd: NAME, args: JSON text}");
    }
    if (!cmd.whole()) {
        return refuse(reply, "malformed call: the command name is not well-formed text");
    }
    if (!args.whole()) {
        return refuse(reply, "malformed call: the arguments are not well-formed text");
    }
    // The last part of arguments sent in parts names the call they belong to.
    std::optional<SecretBytes> whole;
    const TextProperty call(value, "call");
    if (call.present()) {
        if (!call.is_string() || !call.whole()) {
            return refuse(reply,
                          "malformed call: expected {cmd: NAME, args: JSON text, call: NAME}");
        }
        whole = parts->finish_arguments(page, call.text(), args.text());
        if (!whole)
            return refuse(reply, "malformed call: the arguments' earlier parts are missing");
    }
    auto pending =
        std::make_shared<PendingReply>(reply, jsc_value_get_context(value), current_page, parts);
    bridge.handle_call(cmd.text(), whole ? whole->view() : args.text(),
                       Responder{
                           [pending](std::string_view json) { pending->resolve(json); },
                           [pending](std::string_view message) { pending->reject(message); },
                       });
}

}  // namespace kuredora::shell
