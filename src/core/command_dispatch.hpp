#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "password_item.hpp"
#include "result.hpp"
#include "secure_memory.hpp"

namespace kuredora {

// The answer to one call: when `ok`, the JSON text of the result; otherwise the error value's
// plain message text, which each door (the window's bridge, kuredora-invoke) hands on in its own
// form. The text may hold entries, so it wipes itself.
struct CommandReply {
    bool ok = false;
    SecretBytes json;
    std::string_view text() const { return json.view(); }
};

enum class Command {
    is_vault_initialized,
    load_passwords,
    save_passwords,
    load_settings,
    save_settings,
    // Beyond the five the window was built around: moving entries in and out, and the backups.
    read_import_file,
    export_passwords,
    list_backups,
    restore_backup,
};

// One call with its arguments decoded. Secrets are wiped when it goes away.
struct DecodedCall {
    Command command = Command::is_vault_initialized;
    SecretBytes master_password;
    EntryList items;
    std::optional<bool> clear_backups;
    std::optional<bool> auto_backup;
    std::optional<std::string> backup_path;
    std::optional<std::uint64_t> max_backups;
    std::string settings_json;
    std::string path;  // read_import_file, export_passwords
    std::string name;  // restore_backup

    DecodedCall() = default;
    DecodedCall(DecodedCall&&) = default;
    DecodedCall& operator=(DecodedCall&&) = default;
    ~DecodedCall() { wipe(items); }
};

// Matches the name byte for byte and decodes the arguments in the command's order, stopping at
// the first that does not fit. Refusals are the English texts the page sees. Strings holding the
// master password or entries are moved out of `args` and their storage there wiped.
Result<DecodedCall> decode_command(std::string_view name, nlohmann::json& args);

// Runs a decoded call against the data folder and encodes its outcome.
CommandReply run_command(const DecodedCall& call);

// decode_command, then run_command; a refusal becomes the error value.
CommandReply dispatch_command(std::string_view name, nlohmann::json& args);

}  // namespace kuredora
