#include "command_dispatch.hpp"

#include <array>
#include <cerrno>
#include <exception>
#include <new>
#include <nlohmann/json.hpp>

#include "backup_restore.hpp"
#include "import_export.hpp"
#include "json_text.hpp"
#include "platform.hpp"
#include "settings_store.hpp"
#include "utf8.hpp"
#include "vault_store.hpp"

namespace kuredora {

using nlohmann::json;

namespace {

struct CommandName {
    std::string_view name;
    Command command;
};

constexpr std::array<CommandName, 9> kCommands = {{
    {"is_vault_initialized", Command::is_vault_initialized},
    {"load_passwords", Command::load_passwords},
    {"save_passwords", Command::save_passwords},
    {"load_settings", Command::load_settings},
    {"save_settings", Command::save_settings},
    {"read_import_file", Command::read_import_file},
    {"export_passwords", Command::export_passwords},
    {"list_backups", Command::list_backups},
    {"restore_backup", Command::restore_backup},
}};

// Decodes the arguments of one command; each step looks at one key.
class ArgumentReader {
public:
    ArgumentReader(std::string_view command, json& args) : command_(command), args_(args) {}

    // nullptr when the key is absent; arguments that are not an object have no keys.
    json* find(std::string_view key) {
        if (!args_.is_object()) return nullptr;
        const auto it = args_.find(key);
        return it == args_.end() ? nullptr : &*it;
    }

    Error refuse(std::string_view key, const std::string& reason) const {
        std::string text = "invalid args `";
        text.append(key).append("` for command `").append(command_).append("`: ").append(reason);
        return Error{std::move(text)};
    }

    Error missing(std::string_view key) const {
        std::string reason = "command ";
        reason.append(command_).append(" missing required key ").append(key);
        return refuse(key, reason);
    }

    Error mismatch(std::string_view key, const json& found, std::string_view expected) const {
        return refuse(key, json_text::invalid_type(json_text::describe_found(found), expected));
    }

    Result<std::string> required_text(std::string_view key) {
        json* value = find(key);
        if (value == nullptr) return missing(key);
        if (!value->is_string()) return mismatch(key, *value, "a string");
        return value->get<std::string>();
    }

    // The master password is copied into wiping storage and erased from the arguments. A refusal
    // names only the kind of value found, never the value: it may be the password itself.
    Status required_secret(std::string_view key, SecretBytes& out) {
        json* value = find(key);
        if (value == nullptr) return missing(key);
        if (!value->is_string())
            return refuse(key,
                          json_text::invalid_type(json_text::describe_kind(*value), "a string"));
        auto& text = value->get_ref<std::string&>();
        out = SecretBytes(text.data(), text.size());
        wipe(text);
        return {};
    }

    Result<EntryList> required_entries(std::string_view key) {
        json* value = find(key);
        if (value == nullptr) return missing(key);
        auto items = take_entry_list(*value);
        if (!items) return refuse(key, items.error());
        return items;
    }

    Result<std::optional<bool>> optional_boolean(std::string_view key) {
        json* value = find(key);
        if (value == nullptr || value->is_null()) return std::optional<bool>{};
        if (!value->is_boolean()) return mismatch(key, *value, "a boolean");
        return std::optional<bool>(value->get<bool>());
    }

    Result<std::optional<std::string>> optional_text(std::string_view key) {
        json* value = find(key);
        if (value == nullptr || value->is_null()) return std::optional<std::string>{};
        if (!value->is_string()) return mismatch(key, *value, "a string");
        return std::optional<std::string>(value->get<std::string>());
    }

    Result<std::optional<std::uint64_t>> optional_count(std::string_view key) {
        json* value = find(key);
        if (value == nullptr || value->is_null()) return std::optional<std::uint64_t>{};
        if (value->is_number_unsigned()) return std::optional(value->get<std::uint64_t>());
        if (value->is_number_integer()) {
            const auto number = value->get<std::int64_t>();
            if (number < 0)
                return refuse(
                    key, "invalid value: integer `" + std::to_string(number) + "`, expected u64");
            return std::optional(static_cast<std::uint64_t>(number));
        }
        return mismatch(key, *value, "u64");
    }

private:
    std::string_view command_;
    json& args_;
};

// Assigns a decoded value or hands the refusal up.
template <typename T, typename U>
bool take(Result<T>&& decoded, U& target, std::optional<Error>& refusal) {
    if (!decoded) {
        refusal = Error{decoded.error()};
        return false;
    }
    target = std::move(decoded).value();
    return true;
}

CommandReply success(std::string_view json_text) {
    return CommandReply{true, SecretBytes(json_text.data(), json_text.size())};
}

// A message may carry text from outside (a file name, a system message in another encoding): it
// leaves as valid UTF-8 whatever it held, so that no door fails to encode it.
CommandReply failure(const std::string& message) {
    if (utf8::is_valid(message))
        return CommandReply{false, SecretBytes(message.data(), message.size())};
    const std::string valid = utf8::make_valid(message);
    return CommandReply{false, SecretBytes(valid.data(), valid.size())};
}

}  // namespace

Result<DecodedCall> decode_command(std::string_view name, json& args) {
    DecodedCall call;
    const auto* known = std::find_if(kCommands.begin(), kCommands.end(),
                                     [&](const CommandName& c) { return c.name == name; });
    if (known == kCommands.end()) {
        std::string text = "Command ";
        text.append(name).append(" not found");
        return Error{std::move(text)};
    }
    call.command = known->command;

    ArgumentReader reader(known->name, args);
    std::optional<Error> refusal;
    switch (call.command) {
        case Command::is_vault_initialized:
        case Command::load_settings: break;
        case Command::load_passwords:
            if (auto s = reader.required_secret("masterPassword", call.master_password); !s)
                return Error{s.error()};
            break;
        case Command::save_passwords:
            if (auto s = reader.required_secret("masterPassword", call.master_password); !s)
                return Error{s.error()};
            if (!take(reader.required_entries("items"), call.items, refusal) ||
                !take(reader.optional_boolean("clearBackups"), call.clear_backups, refusal) ||
                !take(reader.optional_boolean("autoBackup"), call.auto_backup, refusal) ||
                !take(reader.optional_text("backupPath"), call.backup_path, refusal) ||
                !take(reader.optional_count("maxBackups"), call.max_backups, refusal))
                return std::move(*refusal);
            break;
        case Command::save_settings:
            if (!take(reader.required_text("settingsJson"), call.settings_json, refusal))
                return std::move(*refusal);
            break;
        case Command::read_import_file:
            if (!take(reader.required_text("path"), call.path, refusal)) return std::move(*refusal);
            break;
        case Command::export_passwords:
            if (auto s = reader.required_secret("masterPassword", call.master_password); !s)
                return Error{s.error()};
            if (!take(reader.required_text("path"), call.path, refusal) ||
                !take(reader.optional_text("backupPath"), call.backup_path, refusal))
                return std::move(*refusal);
            break;
        case Command::list_backups:
            if (!take(reader.optional_text("backupPath"), call.backup_path, refusal))
                return std::move(*refusal);
            break;
        case Command::restore_backup:
            if (auto s = reader.required_secret("masterPassword", call.master_password); !s)
                return Error{s.error()};
            if (!take(reader.required_text("name"), call.name, refusal) ||
                !take(reader.optional_text("backupPath"), call.backup_path, refusal) ||
                !take(reader.optional_boolean("autoBackup"), call.auto_backup, refusal) ||
                !take(reader.optional_count("maxBackups"), call.max_backups, refusal))
                return std::move(*refusal);
            break;
    }
    return call;
}

namespace {

std::optional<std::string_view> optional_view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

CommandReply run_decoded(const DecodedCall& call) {
    switch (call.command) {
        case Command::is_vault_initialized:
            return success(is_vault_initialized() ? "true" : "false");
        case Command::load_passwords: {
            auto items = load_passwords(call.master_password.view());
            if (!items) return failure(items.error());
            auto text = encode_entry_list(items.value());
            wipe(items.value());
            if (!text) return failure(text.error());
            return CommandReply{true, std::move(text).value()};
        }
        case Command::save_passwords: {
            const SaveRequest request{
                .master_password = call.master_password.view(),
                .items = call.items,
                .clear_backups = call.clear_backups.value_or(false),
                .auto_backup = call.auto_backup.value_or(true),
                .backup_path = optional_view(call.backup_path),
                .max_backups = call.max_backups.value_or(5),
            };
            auto saved = save_passwords(request);
            if (!saved) return failure(saved.error());
            return success("null");
        }
        case Command::load_settings: {
            auto text = load_settings();
            if (!text) return failure(text.error());
            const std::string quoted = json_text::quote(text.value());
            return success(quoted);
        }
        case Command::save_settings: {
            auto saved = save_settings(call.settings_json);
            if (!saved) return failure(saved.error());
            return success("null");
        }
        case Command::read_import_file: {
            auto text = read_import_file(call.path);
            if (!text) return failure(text.error());
            std::string quoted = json_text::quote(text.value());
            wipe(text.value());
            CommandReply reply = success(quoted);
            wipe(quoted);
            return reply;
        }
        case Command::export_passwords: {
            auto count = export_passwords(call.master_password.view(), call.path,
                                          optional_view(call.backup_path));
            if (!count) return failure(count.error());
            return success(std::to_string(count.value()));
        }
        case Command::list_backups: {
            auto files = list_backups(optional_view(call.backup_path));
            if (!files) return failure(files.error());
            json list = json::array();
            for (const auto& file : files.value())
                list.push_back(
                    {{"name", file.name}, {"size", file.size}, {"modified", file.modified}});
            return success(list.dump());
        }
        case Command::restore_backup: {
            auto items = restore_backup({
                .master_password = call.master_password.view(),
                .name = call.name,
                .backup_path = optional_view(call.backup_path),
                .auto_backup = call.auto_backup.value_or(true),
                .max_backups = call.max_backups.value_or(5),
            });
            if (!items) return failure(items.error());
            auto text = encode_entry_list(items.value());
            wipe(items.value());
            if (!text) return failure(text.error());
            return CommandReply{true, std::move(text).value()};
        }
    }
    return failure("unreachable");
}

// The message a command gives when it fails where no step of its own reports it (running out of
// memory, above all): its own prefix for the step that holds the most data.
std::string unexpected_failure_message(Command command, std::string description) {
    switch (command) {
        case Command::is_vault_initialized: break;
        case Command::load_passwords: return kMessageVaultRead + description;
        case Command::save_passwords: return kMessageVaultSerialize + description;
        case Command::load_settings: return kMessageSettingsRead + description;
        case Command::save_settings: return kMessageSettingsWrite + description;
        case Command::read_import_file: return kMessageImportRead + description;
        case Command::export_passwords: return kMessageExport + description;
        case Command::list_backups: return kMessageBackupList + description;
        case Command::restore_backup: return kMessageBackupRead + description;
    }
    return description;
}

}  // namespace

CommandReply run_command(const DecodedCall& call) {
    // No failure of a command may end the process: not even an allocation that fails.
    try {
        return run_decoded(call);
    } catch (const std::bad_alloc&) {
        if (call.command == Command::is_vault_initialized) return success("false");
        return failure(
            unexpected_failure_message(call.command, platform::describe_os_error(ENOMEM)));
    } catch (const std::exception& error) {
        // Nothing read from disk may end the process: a text the JSON writer cannot take, say.
        return failure(unexpected_failure_message(call.command, error.what()));
    }
}

CommandReply dispatch_command(std::string_view name, json& args) {
    std::optional<Result<DecodedCall>> call;
    try {
        call.emplace(decode_command(name, args));
    } catch (const std::bad_alloc&) {
        return failure(platform::describe_os_error(ENOMEM));
    } catch (const std::exception& error) {
        return failure(error.what());
    }
    if (!*call) return failure(call->error());
    return run_command(call->value());
}

}  // namespace kuredora
