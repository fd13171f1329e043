#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "secure_memory.hpp"

namespace kuredora {

struct PasswordItem {
    std::string id;
    std::string title;
    std::string account;
    std::string password;

    bool operator==(const PasswordItem&) const = default;
};

using EntryList = std::vector<PasswordItem>;

// The entry list's one JSON form: compact, members in the order id, title, account, password.
// The result is sized exactly before it is written, so no partial copy of it is ever freed
// unwiped. Fails only for text that is not valid UTF-8.
Result<SecretBytes> encode_entry_list(const EntryList& items);

// Reads an entry-list text strictly: a JSON array of objects, members in any order, unknown
// members skipped, each of the four members present once as a string, nothing but white space
// after the array.
Result<EntryList> decode_entry_list(std::string_view text);

// The same rules for a list that has already been parsed (a command argument). The strings are
// moved out of `value` and their old storage wiped.
Result<EntryList> take_entry_list(nlohmann::json& value);

// Overwrites every text of every entry, then empties the list.
void wipe(EntryList& items);

}  // namespace kuredora
