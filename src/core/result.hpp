#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kuredora {

// A command's outcome: a value, or the one message text that the caller shows as it is.
// Errors travel as values; nothing in the core throws across a command boundary.
struct Error {
    std::string message;
    // How much of `message` is the operation's own fixed prefix; the rest describes the
    // underlying failure, so a caller can put its own prefix in front instead.
    std::size_t prefix_length = 0;
    std::string_view description() const { return std::string_view(message).substr(prefix_length); }
};

template <typename T>
class Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<T>(state_); }
    const T& value() const& { return std::get<T>(state_); }
    T&& value() && { return std::get<T>(std::move(state_)); }
    const std::string& error() const { return std::get<Error>(state_).message; }
    std::string_view error_description() const { return std::get<Error>(state_).description(); }

private:
    std::variant<T, Error> state_;
};

template <>
class Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error.message)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }

private:
    std::string error_;
    bool failed_ = false;
};

using Status = Result<void>;

// Prefixes an underlying failure's description with a command's own message.
inline Error with_prefix(std::string_view prefix, std::string_view description) {
    std::string text(prefix);
    text += description;
    return Error{std::move(text), prefix.size()};
}

}  // namespace kuredora
