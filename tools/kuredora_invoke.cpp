// kuredora-invoke: the command dispatcher on standard input and output, for tests, benchmarks
// and the user interface's development server.
//
// Each input line is one request, {"cmd": NAME, "args": OBJECT} ("args" may be left out); each
// gets one output line, {"ok": RESULT} or {"err": MESSAGE}, written and flushed before the next
// request is read. Requests run one after another, like calls from the window.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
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

// The request lines on standard input, read straight into one buffer. It grows by copying into a
// larger one and wiping the old, so no copy of a request (a master password, a whole entry list)
// is left in freed memory, as a growing string would leave one at every step; a line is wiped
// once it has been handled.
class LineReader {
public:
    LineReader() : buffer_(new char[kFirstSize]), size_(kFirstSize) {}
    ~LineReader() { kuredora::wipe(buffer_.get(), used_); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its line feed, valid until the next call; nothing once the input has
    // ended. Text after the last line feed is a line of its own.
    std::optional<std::string_view> next() {
        drop_taken();
        std::size_t scanned = 0;
        for (;;) {
            if (const void* feed = std::memchr(buffer_.get() + scanned, '\n', filled_ - scanned)) {
                const auto length =
                    static_cast<std::size_t>(static_cast<const char*>(feed) - buffer_.get());
                taken_ = length + 1;
                return std::string_view(buffer_.get(), length);
            }
            scanned = filled_;
            if (ended_) {
                if (filled_ == 0) return std::nullopt;
                taken_ = filled_;
                return std::string_view(buffer_.get(), filled_);
            }
            if (filled_ == size_) grow();
            const ssize_t n = ::read(STDIN_FILENO, buffer_.get() + filled_, size_ - filled_);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                ended_ = true;
            else
                filled_ += static_cast<std::size_t>(n);
            used_ = std::max(used_, filled_);
        }
    }

private:
    static constexpr std::size_t kFirstSize = std::size_t{64} * 1024;

    // Moves what follows the last line to the front and wipes every byte that is left over.
    void drop_taken() {
        if (taken_ == 0) return;
        const std::size_t rest = filled_ - taken_;
        std::memmove(buffer_.get(), buffer_.get() + taken_, rest);
        kuredora::wipe(buffer_.get() + rest, filled_ - rest);
        filled_ = rest;
        taken_ = 0;
    }

    void grow() {
        std::unique_ptr<char[]> larger(new char[size_ * 2]);
        std::memcpy(larger.get(), buffer_.get(), filled_);
        kuredora::wipe(buffer_.get(), used_);
        buffer_ = std::move(larger);
        size_ *= 2;
        used_ = filled_;
    }

    // Left uninitialised: only the bytes ever read into (`used_`) are wiped, so a short request
    // touches no more memory than it needs.
    std::unique_ptr<char[]> buffer_;
    std::size_t size_;
    std::size_t used_ = 0;    // the most bytes the buffer has held
    std::size_t filled_ = 0;  // bytes read and not yet dropped
    std::size_t taken_ = 0;   // bytes of the line handed out last, its line feed included
    bool ended_ = false;
};

}  // namespace

int main() {
    LineReader reader;
    while (const auto next = reader.next()) {
        std::string_view line = *next;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        try {
            handle(line);
        } catch (const std::bad_alloc&) {
            // A request too large for memory is refused; the next one starts afresh.
            refuse("out of memory while reading the request");
        }
    }
    return 0;
}
