/*
 * Gives each computer its own vault file in a shared folder and tells, from names and content
 * hashes, whose file is whose. classify() sorts a name by its form alone, and both
 * list_sync_folder() and remove_conflict_copy() depend on its answer. write_own_file() stores an
 * image's hash in the data folder before the image goes out, and own_file_changed_by_another()
 * later holds the file's bytes against that record. renew_device_id() drops the record together
 * with the old id. The caller passes in both folders and the id on every call, so the lasting
 * state is what lies on disk.
 */
#include "sync_folder.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include "platform.hpp"
#include "utf8.hpp"
#include "vault_cipher.hpp"

namespace kuredora::sync_folder {

namespace {

// own_file_name() builds names from this prefix and suffix and classify() takes them apart again,
// so changing either one leaves files already in users' sync folders unrecognised.
constexpr std::string_view kOwnPrefix = "kuredora-";
constexpr std::string_view kOwnSuffix = ".vault";
constexpr std::string_view kSyncthingConflict = ".sync-conflict-";
constexpr std::string_view kTemporarySuffix = ".tmp";

constexpr const char* kDeviceIdFile = "device-id";
constexpr const char* kWrittenRecordFile = "sync-written";
constexpr const char* kBasesFolder = "sync-bases";
constexpr std::string_view kBaseSuffix = ".base";

// How many of this computer's last written images are remembered. Two: the hash is recorded
// before the file is written, so after a write cut short the file still holds the one before.
constexpr std::size_t kRememberedWrites = 2;

// Two hexadecimal digits stand for one byte: 32 digits need 16 random bytes.
constexpr std::size_t kIdBytes = kDeviceIdLength / 2;
constexpr std::size_t kHashBytes = crypto_generichash_BYTES;

std::string to_hex(const unsigned char* bytes, std::size_t size) {
    // sodium_bin2hex also writes a terminating NUL, so the buffer has one character more than the
    // digits (33 for a 16-byte id), and pop_back() drops it again.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

bool is_lower_hex(std::string_view text, std::size_t length) {
    // Uppercase digits are refused: ids and hashes are compared as plain text, so there must be
    // one spelling for each value.
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string image_hash(std::string_view image) {
    std::array<unsigned char, kHashBytes> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(image.data()), image.size(), nullptr,
                       0);
    return to_hex(hash.data(), hash.size());
}

bool contains_conflict_word(std::string_view text) {
    std::string lower(text);
    // The lambda takes unsigned char because tolower is undefined for negative values, which the
    // bytes of a non-ASCII file name would be where char is signed.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("conflict") != std::string::npos;
}

Status write_device_id(const fs::path& data_folder, const std::string& id) {
    if (auto written = platform::replace_durably(data_folder / kDeviceIdFile,
                                                 data_folder / "device-id.tmp", id + "\n");
        !written)
        return with_prefix(kMessageDeviceIdWrite, written.error());
    return {};
}

std::string new_device_id() {
    // libsodium must be initialised before its random source is used.
    ensure_crypto_ready();
    std::array<unsigned char, kIdBytes> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    return to_hex(bytes.data(), bytes.size());
}

// The hashes of this computer's last written images, newest first. A record that cannot be
// understood counts as empty: the worst that follows is a needless new device id.
Result<std::vector<std::string>> read_written_record(const fs::path& data_folder) {
    const auto path = data_folder / kWrittenRecordFile;
    std::vector<std::string> hashes;
    // No record yet is an ordinary state and gives an empty list; a record that exists but cannot
    // be read is an error.
    if (!platform::exists(path)) return hashes;
    auto text = platform::read_file(path);
    if (!text) return with_prefix(kMessageSyncRecordRead, text.error());
    std::string_view rest = text.value();
    while (!rest.empty() && hashes.size() < kRememberedWrites) {
        const auto end = rest.find('\n');
        // Without a final newline `end` is npos, and substr then takes the whole remainder as the
        // last line.
        const auto line = rest.substr(0, end);
        // A malformed line is passed over without counting towards kRememberedWrites, so a valid
        // hash after it is still found.
        if (is_lower_hex(line, kHashBytes * 2)) hashes.emplace_back(line);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return hashes;
}

// An id that passes holds only 0-9 and a-f, so no separator or dot can enter a path built from it.
Status check_id(std::string_view id) {
    if (!is_device_id(id)) return Error{std::string(kMessageBadDeviceId) + std::string(id)};
    return {};
}

std::string path_text(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

bool is_device_id(std::string_view text) {
    return is_lower_hex(text, kDeviceIdLength);
}

Result<std::string> device_id(const fs::path& data_folder) {
    const auto path = data_folder / kDeviceIdFile;
    if (platform::exists(path)) {
        if (auto text = platform::read_file(path)) {
            std::string_view id = text.value();
            // write_device_id() ends the text with one newline, and just that one is taken off. An
            // id followed by CR LF would keep the CR, be 33 characters long and be replaced by a
            // new id.
            if (id.ends_with('\n')) id.remove_suffix(1);
            if (is_device_id(id)) return std::string(id);
        }
    }
    return renew_device_id(data_folder);
}

Result<std::string> renew_device_id(const fs::path& data_folder) {
    std::string id = new_device_id();
    if (auto written = write_device_id(data_folder, id); !written) return Error{written.error()};
    // What was written under the old id says nothing about the file of the new one.
    const auto record = data_folder / kWrittenRecordFile;
    std::error_code ignored;
    // symlink_status looks at the entry itself, so a dangling link is found and removed too. If
    // the status cannot be read, the type is not not_found either, and remove_file gets to report
    // the trouble.
    if (fs::symlink_status(record, ignored).type() != fs::file_type::not_found)
        if (auto removed = platform::remove_file(record); !removed)
            return with_prefix(kMessageSyncRecordWrite, removed.error());
    return id;
}

std::string own_file_name(std::string_view id) {
    std::string name(kOwnPrefix);
    name += id;
    name += kOwnSuffix;
    return name;
}

NameClass classify(std::string_view name) {
    // A name with a separator is never one of ours. remove_conflict_copy() relies on this when it
    // joins the name to the folder.
    if (name.empty() || name.find_first_of("/\\") != std::string_view::npos) return {};
    // Names being written: Syncthing's .syncthing.*.tmp (~syncthing~*.tmp on Windows), office
    // programs' ~$ lock files, our own staged .kuredora-*.vault.tmp.
    if (name.starts_with('~') || name.ends_with(kTemporarySuffix))
        return {.kind = FileKind::temporary, .device_id = {}};
    // 9 + 32 + 6 = 47 characters. The length test keeps prefix, id and suffix from overlapping and
    // the substr calls below in range.
    constexpr std::size_t kShortest = kOwnPrefix.size() + kDeviceIdLength + kOwnSuffix.size();
    if (name.size() < kShortest || !name.starts_with(kOwnPrefix) || !name.ends_with(kOwnSuffix))
        return {};
    const auto id = name.substr(kOwnPrefix.size(), kDeviceIdLength);
    if (!is_device_id(id)) return {};
    // What stands between the id and the suffix: for "kuredora-<id> (conflict).vault", 58
    // characters long, the 58 - 47 = 11 characters " (conflict)".
    const auto middle = name.substr(kOwnPrefix.size() + kDeviceIdLength, name.size() - kShortest);
    // The id may be any computer's; list_sync_folder() compares it to find this one's file.
    if (middle.empty()) return {.kind = FileKind::own_pattern, .device_id = std::string(id)};
    // Syncthing keeps the extension last: <base>.sync-conflict-<date>-<time>-<device>.vault.
    const bool syncthing =
        middle.starts_with(kSyncthingConflict) && middle.size() > kSyncthingConflict.size();
    // Dropbox, Nextcloud, ownCloud: "<base> (… conflicted copy …).vault", "<base> (conflict …)".
    const bool cloud_drive =
        middle.starts_with(" (") && middle.ends_with(')') && contains_conflict_word(middle);
    // Only the start of a Syncthing middle part is compared, so a conflict copy of a conflict copy
    // matches as well. The id returned is that of the file copied, not of the device named in the
    // marker. A plain duplicate such as "kuredora-<id> (1).vault" has no conflict word and falls
    // through to `other`.
    if (syncthing || cloud_drive)
        return {.kind = FileKind::conflict_copy, .device_id = std::string(id)};
    return {};
}

Result<fs::path> check_sync_folder(std::string_view chosen) {
    const std::string_view trimmed = utf8::trim_white_space(chosen);
    // System calls end a path at the first NUL, so the folder opened would not be the one given.
    if (trimmed.find('\0') != std::string_view::npos)
        return with_prefix(kMessageSyncFolderRead, "path contains a NUL character");
    // From char8_t the path is built as UTF-8 on every platform; plain char would be read in the
    // native code page on Windows.
    fs::path folder(std::u8string(trimmed.begin(), trimmed.end()));
    // A relative path would be resolved against whatever the current directory happens to be.
    if (trimmed.empty() || !folder.is_absolute())
        return Error{std::string(kMessageSyncFolderRelative) +
                     std::string(platform::absolute_sync_folder_example()) + "）"};
    std::error_code error;
    // The folder itself may be a link the user made on purpose; only its entries are not followed.
    if (!fs::is_directory(fs::status(folder, error)))
        return Error{std::string(kMessageSyncFolderMissing) + path_text(folder)};
    return folder;
}

Result<SyncFolderListing> list_sync_folder(const fs::path& folder, std::string_view own_id) {
    // The folder can vanish between being chosen and being listed, so it is checked again here to
    // give the user the fuller message.
    auto checked = check_sync_folder(path_text(folder));
    if (!checked) return Error{checked.error()};
    auto entries = platform::list_folder(folder);
    if (!entries) return with_prefix(kMessageSyncFolderRead, entries.error());
    SyncFolderListing listing;
    for (auto& entry : entries.value()) {
        // list_folder never calls a link a regular file.
        if (!entry.is_regular_file) continue;
        // Classified before entry.name is moved from below; the result holds its own copy of the
        // id.
        auto named = classify(entry.name);
        if (named.kind != FileKind::own_pattern && named.kind != FileKind::conflict_copy) continue;
        SyncFile file{.name = std::move(entry.name),
                      .device_id = std::move(named.device_id),
                      .kind = named.kind,
                      .size = entry.size,
                      .modified = entry.modified};
        // Size is tested first, so this computer's own file, if too large, lands in `too_large`
        // and leaves `own` empty. An empty `own` therefore does not prove that the file is absent.
        if (file.size > platform::kMaxReadBytes)
            listing.too_large.push_back(std::move(file));
        else if (file.kind == FileKind::own_pattern && file.device_id == own_id)
            listing.own = std::move(file);
        else
            listing.others.push_back(std::move(file));
    }
    // Sorting makes the result independent of the order in which the system lists the folder.
    const auto by_name = [](const SyncFile& a, const SyncFile& b) { return a.name < b.name; };
    std::sort(listing.others.begin(), listing.others.end(), by_name);
    std::sort(listing.too_large.begin(), listing.too_large.end(), by_name);
    return listing;
}

Status write_own_file(const fs::path& data_folder, const fs::path& folder, std::string_view id,
                      std::string_view image) {
    if (auto valid = check_id(id); !valid) return valid;
    auto record = read_written_record(data_folder);
    if (!record) return Error{record.error()};
    std::string text = image_hash(image) + "\n";
    // Only the newest earlier hash is kept. With A and B recorded, writing image C leaves C and A:
    // if the write below is cut short, the file still holds A and is still known as ours.
    if (!record.value().empty()) text += record.value().front() + "\n";
    if (auto written = platform::replace_durably(data_folder / kWrittenRecordFile,
                                                 data_folder / "sync-written.tmp", text);
        !written)
        return with_prefix(kMessageSyncRecordWrite, written.error());
    const std::string name = own_file_name(id);
    if (auto written =
            platform::replace_durably(folder / name, folder / ("." + name + ".tmp"), image);
        !written)
        return with_prefix(kMessageSyncFileWrite, written.error());
    return {};
}

Result<bool> own_file_changed_by_another(const fs::path& data_folder, const fs::path& folder,
                                         std::string_view id) {
    if (auto valid = check_id(id); !valid) return Error{valid.error()};
    const auto path = folder / own_file_name(id);
    std::error_code error;
    // The entry itself is examined, not a link's target, so a link under our name counts as
    // changed without being read.
    const auto type = fs::symlink_status(path, error).type();
    if (type == fs::file_type::not_found) return false;
    // We only ever put a regular file there.
    if (type != fs::file_type::regular) return true;
    auto image = platform::read_file(path);
    if (!image) return with_prefix(kMessageSyncFolderRead, image.error());
    auto record = read_written_record(data_folder);
    if (!record) return Error{record.error()};
    const auto& hashes = record.value();
    // With C and A recorded, a file holding A gives false and one holding the older B gives true.
    // An empty record matches nothing, so the answer is then true.
    return std::find(hashes.begin(), hashes.end(), image_hash(image.value())) == hashes.end();
}

Status remove_conflict_copy(const fs::path& folder, std::string_view name) {
    // This refuses the computers' own vault files as well, and names with a separator, so the path
    // below stays directly inside the folder.
    if (classify(name).kind != FileKind::conflict_copy)
        return Error{std::string(kMessageNotAConflictCopy) + std::string(name)};
    if (auto removed = platform::remove_file(folder / fs::path(std::string(name))); !removed)
        return with_prefix(kMessageSyncFileRemove, removed.error());
    return {};
}

// The id is not checked here: read_base() and write_base() run check_id() first, and any other
// caller must do the same.
fs::path base_path(const fs::path& data_folder, std::string_view peer_id) {
    return data_folder / kBasesFolder / (std::string(peer_id) + std::string(kBaseSuffix));
}

Result<std::optional<std::string>> read_base(const fs::path& data_folder,
                                             std::string_view peer_id) {
    if (auto valid = check_id(peer_id); !valid) return Error{valid.error()};
    const auto path = base_path(data_folder, peer_id);
    // An empty optional means that no base was kept; an existing but empty file gives an optional
    // holding an empty string.
    if (!platform::exists(path)) return std::optional<std::string>();
    auto bytes = platform::read_file(path);
    if (!bytes) return with_prefix(kMessageSyncRecordRead, bytes.error());
    return std::optional<std::string>(std::move(bytes.value()));
}

Status write_base(const fs::path& data_folder, std::string_view peer_id, std::string_view bytes) {
    if (auto valid = check_id(peer_id); !valid) return valid;
    const auto path = base_path(data_folder, peer_id);
    // The folder has to exist before the temporary file can be staged in it.
    if (auto made = platform::ensure_folder(path.parent_path()); !made)
        return with_prefix(kMessageSyncRecordWrite, made.error());
    auto temporary = path;
    // += appends to the file name without a separator, giving <peer id>.base.tmp beside the
    // target.
    temporary += ".tmp";
    if (auto written = platform::replace_durably(path, temporary, bytes); !written)
        return with_prefix(kMessageSyncRecordWrite, written.error());
    return {};
}

}  // namespace kuredora::sync_folder
