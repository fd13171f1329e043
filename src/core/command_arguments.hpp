#pragma once

// Reading one command's arguments: each step looks at one key of the argument object, in the
// command's own order, and a refusal is the English text the page sees. A command's decoder is a
// series of these steps.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "password_item.hpp"
#include "result.hpp"
#include "secure_memory.hpp"

namespace kuredora {

class ArgumentReader {
public:
    ArgumentReader(std::string_view command, nlohmann::json& args)
        : command_(command), args_(args) {}

    Result<std::string> required_text(std::string_view key);
    // The master password is copied into wiping storage and erased from the arguments. A refusal
    // names only the kind of value found, never the value: it may be the password itself.
    Result<SecretBytes> required_secret(std::string_view key);
    // The same for a password that may be absent (or null).
    Result<std::optional<SecretBytes>> optional_secret(std::string_view key);
    Result<EntryList> required_entries(std::string_view key);
    Result<std::optional<bool>> optional_boolean(std::string_view key);
    Result<std::optional<std::string>> optional_text(std::string_view key);
    Result<std::optional<std::uint64_t>> optional_count(std::string_view key);

private:
    nlohmann::json* find(std::string_view key);
    Error refuse(std::string_view key, const std::string& reason) const;
    Error missing(std::string_view key) const;
    Error mismatch(std::string_view key, const nlohmann::json& found,
                   std::string_view expected) const;

    std::string_view command_;
    nlohmann::json& args_;
};

// Takes a decoded value into its field, or keeps the first refusal: `read(reader.x("key"), field)`
// steps chain with &&, and the refusal is there to answer once a step fails.
class Decoding {
public:
    template <typename T, typename U>
    bool read(Result<T>&& decoded, U& field) {
        if (!decoded) {
            refusal_ = Error{decoded.error()};
            return false;
        }
        field = std::move(decoded).value();
        return true;
    }
    Error refusal() && { return std::move(*refusal_); }

private:
    std::optional<Error> refusal_;
};

// Overwrites every string value in a parsed document, however deep (the keys are names, never
// secrets), and leaves the strings empty: what a call's arguments held once it is decoded.
void wipe(nlohmann::json& value) noexcept;

}  // namespace kuredora
