#include "backup_rotation.hpp"

#include <algorithm>
#include <vector>

#include "data_paths.hpp"
#include "platform.hpp"
#include "utf8.hpp"

namespace kuredora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMessageDataPath = "データパスの取得に失敗しました: ";
constexpr const char* kMessageCreateBackupFolder = "バックアップディレクトリの作成に失敗しました: ";
constexpr const char* kMessageCopy = "バックアップファイルの作成に失敗しました: ";

// Copies a file through a temporary sibling, so that a backup is either whole or absent, and
// carries the source's modification time over as a system copy would.
Status copy_keeping_time(const fs::path& from, const fs::path& to, BackupCheck check) {
    auto modified = platform::modification_time(from);
    if (!modified) return Error{modified.error()};
    auto content = platform::read_file(from);
    if (!content) return Error{content.error()};
    fs::path temporary = to;
    temporary += ".tmp";
    if (auto written = platform::replace_durably(to, temporary, content.value(), modified.value());
        !written)
        return written;
    if (check == BackupCheck::read_back) {
        auto copy = platform::read_file(to);
        if (!copy) return Error{copy.error()};
        if (copy.value() != content.value()) {
            platform::remove_file(to);
            return Error{"the copy read back differs from the vault"};
        }
    }
    return {};
}

struct Candidate {
    fs::path path;
    fs::file_time_type modified;
};

std::vector<Candidate> backup_candidates(const fs::path& folder,
                                         const std::vector<platform::FolderEntry>& entries) {
    std::vector<Candidate> candidates;
    for (const auto& entry : entries)
        if (entry.is_regular_file && is_backup_name(entry.name))
            candidates.push_back({folder / entry.name, entry.modified});
    return candidates;
}

}  // namespace

bool is_backup_name(std::string_view name) {
    const auto dot = name.rfind('.');
    // A name that is not UTF-8 was not made here (a copy named in another encoding on a shared
    // folder, say): it is neither listed, nor restored, nor pruned.
    return name.substr(0, 6) == "vault_" && dot != std::string_view::npos &&
           name.substr(dot + 1) == "bak" && utf8::is_valid(name);
}

Result<fs::path> backup_folder_path(std::optional<std::string_view> backup_path) {
    if (backup_path) {
        const std::string_view chosen = utf8::trim_white_space(*backup_path);
        // A path cannot hold NUL; cutting it there would name another file.
        if (chosen.find('\0') != std::string_view::npos)
            return with_prefix(kMessageCreateBackupFolder, "path contains a NUL character");
        if (!chosen.empty()) return fs::path(std::u8string(chosen.begin(), chosen.end()));
    }
    auto data = data_folder();
    // The underlying description, under this operation's own prefix.
    if (!data) return with_prefix(kMessageDataPath, data.error_description());
    return data.value() / "backups";
}

Result<fs::path> resolve_backup_folder(std::optional<std::string_view> backup_path) {
    auto folder = backup_folder_path(backup_path);
    if (!folder) return folder;
    const bool chosen = backup_path && !utf8::trim_white_space(*backup_path).empty();
    if (!chosen) {
        if (auto created = platform::ensure_folder(folder.value()); !created)
            return with_prefix(kMessageCreateBackupFolder, created.error());
    }
    return folder;
}

Status create_backup(const fs::path& vault_path, std::optional<std::string_view> backup_path,
                     std::uint64_t max_backups, BackupCheck check) {
    if (!platform::exists(vault_path)) return {};
    if (max_backups == 0) return {};
    auto folder = resolve_backup_folder(backup_path);
    if (!folder) return Error{folder.error()};
    if (auto created = platform::ensure_folder(folder.value()); !created)
        return with_prefix(kMessageCreateBackupFolder, created.error());
    const std::string name = "vault_" + platform::local_time_text("%Y%m%d_%H%M%S") + ".bak";
    if (auto copied = copy_keeping_time(vault_path, folder.value() / name, check); !copied)
        return with_prefix(kMessageCopy, copied.error());

    auto entries = platform::list_folder(folder.value());
    if (!entries) return {};
    auto candidates = backup_candidates(folder.value(), entries.value());
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
    if (candidates.size() > max_backups) {
        for (auto it = candidates.begin() + static_cast<std::ptrdiff_t>(max_backups);
             it != candidates.end(); ++it)
            platform::remove_file(it->path);  // one that resists is left; the rest still go
    }
    return {};
}

void purge_backups(std::optional<std::string_view> backup_path) {
    auto folder = resolve_backup_folder(backup_path);
    if (!folder) return;
    auto entries = platform::list_folder(folder.value());
    if (!entries) return;
    for (const auto& candidate : backup_candidates(folder.value(), entries.value()))
        platform::remove_file(candidate.path);
}

}  // namespace kuredora
