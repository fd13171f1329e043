// The table of commands: one row each, with the call it decodes to. A call is a struct holding
// its arguments, with `decode` reading them in the command's order and `run` doing the work
// through the unit that owns it and encoding the outcome.

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "backup_restore.hpp"
#include "backup_rotation.hpp"
#include "command_arguments.hpp"
#include "command_dispatch.hpp"
#include "import_export.hpp"
#include "json_text.hpp"
#include "settings_store.hpp"
#include "utf8.hpp"
#include "vault_store.hpp"

namespace kuredora {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

// The view points into the caller's string, so the field must outlive its use; run passes fields
// of the call itself. An empty string stays a present, empty view and is not the same as an absent
// one.
std::optional<std::string_view> optional_view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

// An entry list as the page gets it; the text wipes itself, the list is wiped here.
CommandReply reply_entries(Result<EntryList>&& items) {
    if (!items) return reply_error(items.error());
    auto text = encode_entry_list(items.value());
    // Wiped before the encoding is checked, so that the entries are erased when encoding fails as
    // well.
    wipe(items.value());
    if (!text) return reply_error(text.error());
    // The text is moved in as it is; reply_ok would make one more copy of the entries.
    return CommandReply{true, std::move(text).value()};
}

// A command with nothing to return answers with the JSON text null, so the page can parse every
// successful reply the same way.
CommandReply reply_done(const Status& status) {
    return status ? reply_ok("null") : reply_error(status.error());
}

// Takes no arguments, and whatever the page sends along is ignored.
struct IsVaultInitialized {
    static Result<IsVaultInitialized> decode(ArgumentReader&) { return IsVaultInitialized{}; }
    CommandReply run() const { return reply_ok(is_vault_initialized() ? "true" : "false"); }
};

struct LoadPasswords {
    SecretBytes master_password;
    std::optional<bool> report;

    static Result<LoadPasswords> decode(ArgumentReader& reader) {
        LoadPasswords call;
        Decoding d;
        // The || chain stops at the first read that fails, so the order of the lines decides which
        // refusal the page sees: with masterPassword missing and report of the wrong type, only
        // masterPassword is named. refusal may be called only after a failed read, as it takes the
        // stored error without checking. The other decoders follow the same pattern.
        if (!d.read(reader.required_secret("masterPassword"), call.master_password) ||
            !d.read(reader.optional_boolean("report"), call.report))
            return std::move(d).refusal();
        return call;
    }
    // The entries; with `report` true, {"items": entries, "unreadable": n}, n the values of the
    // vault left out because they could not be read, so that the page can say so.
    CommandReply run() const {
        // Without report, or with it false, the reply is the bare entry array, so the page gets
        // one of two shapes depending on what it asked for.
        if (!report.value_or(false)) return reply_entries(load_passwords(master_password.view()));
        std::size_t unreadable = 0;
        CommandReply entries = reply_entries(load_passwords(master_password.view(), &unreadable));
        // An error is passed on as plain message text and must not be wrapped in the JSON object
        // below.
        if (!entries.ok) return entries;
        // The object is put together as text around the encoded list. Parsing the list into a json
        // value would spread the entries over ordinary strings that do not wipe themselves.
        const std::string before = "{\"items\":";
        const std::string after = ",\"unreadable\":" + std::to_string(unreadable) + "}";
        const std::string_view list = entries.text();
        // The size must be the exact sum, as the loop below writes without a bounds check. With an
        // empty list and 2 unreadable values it is 9 + 2 + 16 = 27 bytes:
        // {"items":[],"unreadable":2}.
        SecretBytes text(before.size() + list.size() + after.size());
        char* out = reinterpret_cast<char*>(text.data());
        for (const std::string_view part :
             {std::string_view(before), list, std::string_view(after)})
            for (const char c : part) *out++ = c;
        return CommandReply{true, std::move(text)};
    }
};

struct SavePasswords {
    SecretBytes master_password;
    EntryList items;
    std::optional<bool> clear_backups;
    std::optional<bool> auto_backup;
    std::optional<std::string> backup_path;
    std::optional<std::uint64_t> max_backups;
    std::optional<bool> create_only;
    std::optional<SecretBytes> current_master_password;

    SavePasswords() = default;
    // The destructor below would keep the compiler from adding moves by itself. With only moves
    // declared the struct cannot be copied, so the entries and passwords travel from decode into
    // the table's call without a second live copy.
    SavePasswords(SavePasswords&&) = default;
    SavePasswords& operator=(SavePasswords&&) = default;
    // The password fields wipe themselves, but the entry list has to be wiped by hand. This also
    // covers a refusal halfway through decode: if maxBackups does not fit, the entries already
    // read are erased when the local call goes.
    ~SavePasswords() { wipe(items); }

    static Result<SavePasswords> decode(ArgumentReader& reader) {
        SavePasswords call;
        Decoding d;
        if (!d.read(reader.required_secret("masterPassword"), call.master_password) ||
            !d.read(reader.required_entries("items"), call.items) ||
            !d.read(reader.optional_boolean("clearBackups"), call.clear_backups) ||
            !d.read(reader.optional_boolean("autoBackup"), call.auto_backup) ||
            !d.read(reader.optional_text("backupPath"), call.backup_path) ||
            !d.read(reader.optional_count("maxBackups"), call.max_backups) ||
            !d.read(reader.optional_boolean("createOnly"), call.create_only) ||
            !d.read(reader.optional_secret("currentMasterPassword"), call.current_master_password))
            return std::move(d).refusal();
        return call;
    }
    // null, or {"backupFailure": message} when the vault was saved but a backup was not made.
    CommandReply run() const {
        // The defaults for keys the page left out are set here and not while decoding: an
        // automatic backup is on, max_backups is 5, clearing backups and create-only are off. They
        // replace only absent or null values, so a maxBackups of 0 is passed on as 0. The views
        // point into this call's fields, which live until run has returned.
        auto saved = save_passwords({
            .master_password = master_password.view(),
            .items = items,
            .clear_backups = clear_backups.value_or(false),
            .auto_backup = auto_backup.value_or(true),
            .backup_path = optional_view(backup_path),
            .max_backups = max_backups.value_or(5),
            .create_only = create_only.value_or(false),
            .current_master_password =
                current_master_password
                    ? std::optional<std::string_view>(current_master_password->view())
                    : std::nullopt,
        });
        if (!saved) return reply_error(saved.error());
        // Reached only when the save itself succeeded, so a failed backup is reported inside an ok
        // reply and not as an error.
        const auto& failure = saved.value().backup_failure;
        if (!failure) return reply_ok("null");
        // A system message in another encoding must not keep the page from hearing of it.
        return reply_ok("{\"backupFailure\":" + json_text::quote(utf8::make_valid(*failure)) + "}");
    }
};

struct LoadSettings {
    static Result<LoadSettings> decode(ArgumentReader&) { return LoadSettings{}; }
    CommandReply run() const {
        auto text = load_settings();
        if (!text) return reply_error(text.error());
        // The settings go out as one JSON string, not as an object: a text {"a":1} is sent as
        // "{\"a\":1}", and the page has to parse it a second time. SaveSettings takes its text in
        // the same form.
        return reply_ok(json_text::quote(text.value()));
    }
};

struct SaveSettings {
    std::string settings_json;

    static Result<SaveSettings> decode(ArgumentReader& reader) {
        SaveSettings call;
        Decoding d;
        if (!d.read(reader.required_text("settingsJson"), call.settings_json))
            return std::move(d).refusal();
        return call;
    }
    // The text is handed on without being parsed here, so whether its content is acceptable is for
    // save_settings to decide.
    CommandReply run() const { return reply_done(save_settings(settings_json)); }
};

struct ReadImportFile {
    std::string path;

    static Result<ReadImportFile> decode(ArgumentReader& reader) {
        ReadImportFile call;
        Decoding d;
        if (!d.read(reader.required_text("path"), call.path)) return std::move(d).refusal();
        return call;
    }
    CommandReply run() const {
        auto text = read_import_file(path);
        if (!text) return reply_error(text.error());
        // Quoting makes a second full copy of the file's text, which may hold passwords in the
        // clear. Each plain copy is wiped as soon as the next one exists: first the text that was
        // read, then the quoted form.
        std::string quoted = json_text::quote(text.value());
        wipe(text.value());
        // Kept in a variable so that quoted can be wiped after reply_ok has copied it and before
        // the function returns.
        CommandReply reply = reply_ok(quoted);
        wipe(quoted);
        return reply;
    }
};

struct ExportPasswords {
    SecretBytes master_password;
    std::string path;
    std::optional<std::string> backup_path;
    std::optional<bool> include_trash;

    static Result<ExportPasswords> decode(ArgumentReader& reader) {
        ExportPasswords call;
        Decoding d;
        if (!d.read(reader.required_secret("masterPassword"), call.master_password) ||
            !d.read(reader.required_text("path"), call.path) ||
            !d.read(reader.optional_text("backupPath"), call.backup_path) ||
            !d.read(reader.optional_boolean("includeTrash"), call.include_trash))
            return std::move(d).refusal();
        return call;
    }
    CommandReply run() const {
        // Trashed entries are left out unless the page asks for them, since an absent includeTrash
        // counts as false.
        auto count = export_passwords(master_password.view(), path, optional_view(backup_path),
                                      include_trash.value_or(false));
        if (!count) return reply_error(count.error());
        // The count is sent as a bare JSON number, so 12 exported entries give the reply 12.
        return reply_ok(std::to_string(count.value()));
    }
};

struct ListBackups {
    std::optional<std::string> backup_path;

    static Result<ListBackups> decode(ArgumentReader& reader) {
        ListBackups call;
        Decoding d;
        if (!d.read(reader.optional_text("backupPath"), call.backup_path))
            return std::move(d).refusal();
        return call;
    }
    CommandReply run() const {
        auto files = list_backups(optional_view(backup_path));
        if (!files) return reply_error(files.error());
        // Started as an array on purpose: a default json value is null, and a folder without
        // backups would then answer null instead of [].
        json list = json::array();
        for (const auto& file : files.value())
            list.push_back({{"name", file.name},
                            {"size", file.size},
                            {"modified", file.modified},
                            {"kind", file.kind == BackupKind::daily ? "daily" : "rotating"}});
        // The plain json type sorts its keys, so each row comes out as kind, modified, name, size,
        // whatever the order above. Code that reads the reply must go by key.
        return reply_ok(list.dump());
    }
};

struct RestoreBackup {
    SecretBytes master_password;
    std::string name;
    std::optional<std::string> backup_path;
    std::optional<bool> auto_backup;
    std::optional<std::uint64_t> max_backups;
    std::optional<std::string> current_backup_path;

    static Result<RestoreBackup> decode(ArgumentReader& reader) {
        RestoreBackup call;
        Decoding d;
        if (!d.read(reader.required_secret("masterPassword"), call.master_password) ||
            !d.read(reader.required_text("name"), call.name) ||
            !d.read(reader.optional_text("backupPath"), call.backup_path) ||
            !d.read(reader.optional_boolean("autoBackup"), call.auto_backup) ||
            !d.read(reader.optional_count("maxBackups"), call.max_backups) ||
            !d.read(reader.optional_text("currentBackupPath"), call.current_backup_path))
            return std::move(d).refusal();
        return call;
    }
    // Uses the same defaults as SavePasswords, automatic backup on and max_backups 5, so a change
    // to one set should be weighed against the other. The two folder settings are passed on
    // separately, and either may be absent. On success the page gets the entry list as its answer,
    // encoded and wiped by reply_entries.
    CommandReply run() const {
        return reply_entries(restore_backup({
            .master_password = master_password.view(),
            .name = name,
            .backup_path = optional_view(backup_path),
            .auto_backup = auto_backup.value_or(true),
            .max_backups = max_backups.value_or(5),
            .current_backup_path = optional_view(current_backup_path),
        }));
    }
};

struct ReadBackupEntries {
    SecretBytes master_password;
    std::string name;
    std::optional<std::string> backup_path;

    static Result<ReadBackupEntries> decode(ArgumentReader& reader) {
        ReadBackupEntries call;
        Decoding d;
        if (!d.read(reader.required_secret("masterPassword"), call.master_password) ||
            !d.read(reader.required_text("name"), call.name) ||
            !d.read(reader.optional_text("backupPath"), call.backup_path))
            return std::move(d).refusal();
        return call;
    }
    // Takes the password, name and folder as RestoreBackup does, but none of the settings for
    // making backups. The answer has the same form, a plain entry array.
    CommandReply run() const {
        return reply_entries(
            read_backup_entries(master_password.view(), name, optional_view(backup_path)));
    }
};

struct VerifyBackups {
    SecretBytes master_password;
    std::optional<std::string> backup_path;

    static Result<VerifyBackups> decode(ArgumentReader& reader) {
        VerifyBackups call;
        Decoding d;
        if (!d.read(reader.required_secret("masterPassword"), call.master_password) ||
            !d.read(reader.optional_text("backupPath"), call.backup_path))
            return std::move(d).refusal();
        return call;
    }
    // Members in the order the page shows them; a path or name not in UTF-8 carries U+FFFD.
    CommandReply run() const {
        auto check = verify_backups(master_password.view(), optional_view(backup_path));
        if (!check) return reply_error(check.error());
        // dump throws on text that is not valid UTF-8, so without this repair one odd file name
        // would cost the page the whole report.
        const auto text = [](const fs::path& path) { return utf8::make_valid(path.string()); };
        const VaultCheck& vault = check.value().vault;
        // ordered_json keeps the members as written, where plain json would sort them by key.
        // Lists of name and value pairs become objects, while backups needs the explicit array so
        // that it is [] when there are none.
        ordered_json answer = {
            {"vault",
             {{"path", text(vault.path)},
              {"size", vault.size},
              {"modified", vault.modified},
              {"entries", vault.entries},
              {"trashed", vault.trashed},
              {"idsUnique", vault.ids_unique}}},
            {"backupFolder", text(check.value().backup_folder)},
            {"backups", ordered_json::array()},
        };
        for (const auto& backup : check.value().backups) {
            // The state is chosen from the top down: gone wins over whatever image state is
            // recorded, and a state that matches neither of the two named ones is reported as
            // damaged. A new ImageState value would therefore show as damaged until it gets a
            // branch of its own.
            ordered_json row = {
                {"name", utf8::make_valid(backup.file.name)},
                {"kind", backup.file.kind == BackupKind::daily ? "daily" : "rotating"},
                {"size", backup.file.size},
                {"modified", backup.file.modified},
                {"state", backup.gone                                  ? "gone"
                          : backup.state == ImageState::opens          ? "opens"
                          : backup.state == ImageState::other_password ? "otherPassword"
                                                                       : "damaged"},
            };
            // For other states the key is absent, not 0, so the page can tell an empty backup from
            // one whose entries could not be counted.
            if (backup.state == ImageState::opens) row["entries"] = backup.entries;
            answer["backups"].push_back(std::move(row));
        }
        return reply_ok(answer.dump());
    }
};

struct CheckBackupFolder {
    std::optional<std::string> backup_path;

    static Result<CheckBackupFolder> decode(ArgumentReader& reader) {
        CheckBackupFolder call;
        Decoding d;
        if (!d.read(reader.optional_text("backupPath"), call.backup_path))
            return std::move(d).refusal();
        return call;
    }
    // Answers null when the folder passes the check and the error message otherwise; without
    // backupPath the check receives no folder and the choice is left to it.
    CommandReply run() const { return reply_done(check_backup_folder(optional_view(backup_path))); }
};

// A decoded call of one kind, behind the table's one interface.
template <typename Call>
class Decoded final : public DecodedCommand {
public:
    // The call is taken by value and moved in, which a call that can only be moved, such as
    // SavePasswords, requires.
    Decoded(const CommandRow& row, Call call) : DecodedCommand(row), call_(std::move(call)) {}
    CommandReply run() const override { return call_.run(); }

private:
    // Owned here, so destroying the DecodedCommand through its virtual destructor also destroys
    // the call and wipes its secrets.
    Call call_;
};

// Binds one call type to the signature the table needs. The reader lives only for this function
// and refers to the caller's document, which is wiped right after decoding, so a call must own its
// values and keep no view or pointer into args. The row's name goes to the reader for use in
// refusal texts.
template <typename Call>
Result<std::unique_ptr<DecodedCommand>> decode_as(const CommandRow& row, json& args) {
    ArgumentReader reader(row.name, args);
    auto call = Call::decode(reader);
    // The error is wrapped anew because the two Result types differ in their value.
    if (!call) return Error{call.error()};
    return std::unique_ptr<DecodedCommand>(
        std::make_unique<Decoded<Call>>(row, std::move(call).value()));
}

// The type argument is what ties a name to its work: it needs a static decode taking an
// ArgumentReader and a const run returning a CommandReply. Being constexpr, it lets the whole
// table be built at compile time.
template <typename Call>
constexpr CommandRow row(std::string_view name, const char* failure_prefix) {
    return CommandRow{name, failure_prefix, &decode_as<Call>};
}

// The first five are the ones the window was built around; the rest move entries in and out and
// bring backups back, look into them or prove them.
constexpr std::array kCommands = {
    row<IsVaultInitialized>("is_vault_initialized", nullptr),
    row<LoadPasswords>("load_passwords", kMessageVaultRead),
    row<SavePasswords>("save_passwords", kMessageVaultSerialize),
    row<LoadSettings>("load_settings", kMessageSettingsRead),
    row<SaveSettings>("save_settings", kMessageSettingsWrite),
    row<ReadImportFile>("read_import_file", kMessageImportRead),
    row<ExportPasswords>("export_passwords", kMessageExport),
    row<ListBackups>("list_backups", kMessageBackupList),
    row<RestoreBackup>("restore_backup", kMessageBackupRead),
    row<ReadBackupEntries>("read_backup_entries", kMessageBackupRead),
    row<CheckBackupFolder>("check_backup_folder", kMessageBackupFolderUnwritable),
    row<VerifyBackups>("verify_backups", kMessageVerifyBackups),
};

}  // namespace

// The array lives as long as the program, so the span and the row references kept by decoded calls
// stay valid.
std::span<const CommandRow> command_table() {
    return kCommands;
}

}  // namespace kuredora
