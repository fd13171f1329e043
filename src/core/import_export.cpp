#include "import_export.hpp"

#include <sodium.h>

#include <string>
#include <vector>

#include "backup_rotation.hpp"
#include "data_paths.hpp"
#include "platform.hpp"
#include "vault_store.hpp"

namespace kuredora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kCsvHeader = "name,url,username,password,note";
// Chrome's columns hold these optional members; every other one an entry list uses gets a column
// of its own after them, named with this prefix, holding its text or its JSON.
constexpr std::string_view kChromeUrl = "url";
constexpr std::string_view kChromeNote = "notes";
constexpr std::string_view kOwnColumnPrefix = "kuredora:";

Result<fs::path> chosen_path(std::string_view path, const char* prefix) {
    // A path cannot hold NUL: cut there it would name another file.
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return with_prefix(prefix, "invalid path");
    return fs::path(std::u8string(path.begin(), path.end()));
}

// A spreadsheet opening the file runs a cell that begins with one of these as a formula (a
// password "=HYPERLINK(...)" would become a link that sends it away). Such a cell is written with
// a leading apostrophe, which spreadsheets show as text; so is one that already begins with
// apostrophes before such a character, so that our import, taking one apostrophe off exactly
// these cells, gives back every value as it was.
constexpr std::string_view kFormulaStarts = "=+-@\t\r";
constexpr char kFormulaMark = '\'';

bool needs_formula_mark(std::string_view field) {
    const std::size_t first = field.find_first_not_of(kFormulaMark);
    return first != std::string_view::npos &&
           kFormulaStarts.find(field[first]) != std::string_view::npos;
}

bool needs_quotes(std::string_view field) {
    return field.find_first_of(",\"\r\n") != std::string_view::npos;
}

std::size_t csv_field_size(std::string_view field) {
    std::size_t size = field.size() + (needs_formula_mark(field) ? 1 : 0);
    if (!needs_quotes(field)) return size;
    size += 2;
    for (const char c : field)
        if (c == '"') ++size;
    return size;
}

unsigned char* write_csv_field(unsigned char* out, std::string_view field) {
    const bool quoted = needs_quotes(field);
    if (quoted) *out++ = '"';
    if (needs_formula_mark(field)) *out++ = static_cast<unsigned char>(kFormulaMark);
    for (const char c : field) {
        if (quoted && c == '"') *out++ = '"';
        *out++ = static_cast<unsigned char>(c);
    }
    if (quoted) *out++ = '"';
    return out;
}

// True when `path`, with every link in it resolved, lies in `folder` (also resolved) or is it.
bool lies_within(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(path, error);
    if (error) return false;
    const fs::path root = fs::weakly_canonical(folder, error);
    if (error || root.empty()) return false;
    auto part = resolved.begin();
    for (const auto& step : root) {
        if (step.empty()) continue;  // the empty last step of a path ending in a separator
        if (part == resolved.end() || *part != step) return false;
        ++part;
    }
    return true;
}

// The folders an export must never write into: the data folder (the vault, the settings, the
// default backups) and the chosen backup folder.
Status refuse_vault_folders(const fs::path& target, std::optional<std::string_view> backup_path) {
    auto data = data_folder();
    if (!data) return Error{data.error()};
    if (lies_within(target, data.value())) return Error{kMessageExportIntoVaultFolder};
    auto backups = backup_folder_path(backup_path);
    if (backups && lies_within(target, backups.value()))
        return Error{kMessageExportIntoVaultFolder};
    // A folder chosen for backups earlier still holds them, and no list of those is kept here:
    // a file named as a backup of ours (the target itself, or what a link there points to) is
    // refused wherever it is, so a plain text never takes the place of a backup.
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(target, error);
    for (const auto& name : {target.filename().u8string(), resolved.filename().u8string()})
        if (backup_kind(std::string_view(reinterpret_cast<const char*>(name.data()), name.size())))
            return Error{kMessageExportOverBackupName};
    return {};
}

}  // namespace

Result<std::string> read_import_file(std::string_view path) {
    auto file = chosen_path(path, kMessageImportRead);
    if (!file) return Error{file.error()};
    // Checked before reading: the limit is far below what the reader itself would take.
    auto size = platform::regular_file_size(file.value());
    if (!size) return with_prefix(kMessageImportRead, size.error());
    if (size.value() > kMaxImportBytes) return Error{kMessageImportTooLarge};
    auto bytes = platform::read_file(file.value());
    if (!bytes) return with_prefix(kMessageImportRead, bytes.error());
    if (bytes.value().size() > kMaxImportBytes) return Error{kMessageImportTooLarge};
    return decode_import_text(bytes.value());
}

std::size_t member_index(std::string_view name) {
    for (std::size_t member = 0; member < optional_member_count(); ++member)
        if (optional_member_name(member) == name) return member;
    return optional_member_count();
}

std::vector<const PasswordItem*> export_rows(const EntryList& items, bool include_trash) {
    std::vector<const PasswordItem*> rows;
    rows.reserve(items.size());
    std::vector<const PasswordItem*> trashed;
    for (const auto& item : items) {
        if (!is_trash_carrier(item)) {
            rows.push_back(&item);
        } else if (include_trash) {
            for (const auto& deleted : item.trash) trashed.push_back(&deleted);
        }
    }
    rows.insert(rows.end(), trashed.begin(), trashed.end());
    return rows;
}

SecretBytes entries_to_csv(std::span<const PasswordItem* const> rows) {
    const std::size_t url = member_index(kChromeUrl);
    const std::size_t note = member_index(kChromeNote);
    // Columns of our own only for members that some row holds, so that a list without them is
    // written exactly as Chrome writes one.
    std::vector<std::size_t> own;
    for (std::size_t member = 0; member < optional_member_count(); ++member) {
        if (member == url || member == note || !optional_member_is_column(member)) continue;
        for (const PasswordItem* item : rows) {
            if (optional_member_is_set(*item, member)) {
                own.push_back(member);
                break;
            }
        }
    }
    std::vector<std::string> cells;  // per entry: url, note, then the own columns
    cells.reserve(rows.size() * (2 + own.size()));
    std::size_t size = kByteOrderMark.size() + kCsvHeader.size() + 2;
    for (const std::size_t member : own)
        size += 1 + kOwnColumnPrefix.size() + optional_member_name(member).size();
    for (const PasswordItem* row : rows) {
        const PasswordItem& item = *row;
        cells.push_back(optional_member_text(item, url));
        cells.push_back(optional_member_text(item, note));
        for (const std::size_t member : own)
            cells.push_back(optional_member_is_set(item, member)
                                ? optional_member_text(item, member)
                                : std::string());
        size += csv_field_size(item.title) + csv_field_size(item.account) +
                csv_field_size(item.password) + 6 + own.size();  // commas, CR LF
    }
    for (const auto& cell : cells) size += csv_field_size(cell);

    SecretBytes csv(size);
    unsigned char* out = csv.data();
    const auto put = [&](std::string_view text) {
        for (const char c : text) *out++ = static_cast<unsigned char>(c);
    };
    put(kByteOrderMark);
    put(kCsvHeader);
    for (const std::size_t member : own) {
        *out++ = ',';
        put(kOwnColumnPrefix);
        put(optional_member_name(member));
    }
    put("\r\n");
    auto cell = cells.begin();
    for (const PasswordItem* item : rows) {
        out = write_csv_field(out, item->title);
        *out++ = ',';
        out = write_csv_field(out, *cell++);
        *out++ = ',';
        out = write_csv_field(out, item->account);
        *out++ = ',';
        out = write_csv_field(out, item->password);
        *out++ = ',';
        out = write_csv_field(out, *cell++);
        for (std::size_t i = 0; i < own.size(); ++i) {
            *out++ = ',';
            out = write_csv_field(out, *cell++);
        }
        *out++ = '\r';
        *out++ = '\n';
    }
    for (auto& text : cells) wipe(text);
    return csv;
}

Result<std::uint64_t> export_passwords(std::string_view master_password, std::string_view path,
                                       std::optional<std::string_view> backup_path,
                                       bool include_trash) {
    auto target = chosen_path(path, kMessageExport);
    if (!target) return Error{target.error()};
    if (auto allowed = refuse_vault_folders(target.value(), backup_path); !allowed)
        return Error{allowed.error()};
    auto items = load_passwords(master_password);
    if (!items) return Error{items.error()};
    const auto rows = export_rows(items.value(), include_trash);
    const SecretBytes csv = entries_to_csv(rows);
    const std::uint64_t count = rows.size();
    wipe(items.value());

    // A name of our own beside the target, so that no file of the user's is touched but the one
    // chosen.
    unsigned char random[8];
    randombytes_buf(random, sizeof random);
    char suffix[2 * sizeof random + 1];
    sodium_bin2hex(suffix, sizeof suffix, random, sizeof random);
    fs::path temporary = target.value();
    temporary += std::string(".") + suffix + ".tmp";
    if (auto written = platform::replace_durably(target.value(), temporary, csv.view()); !written)
        return with_prefix(kMessageExport, written.error());
    return count;
}

}  // namespace kuredora
