#include "backup_rotation.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include "data_paths.hpp"
#include "platform.hpp"
#include "utf8.hpp"

namespace kuredora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMessageDataPath = "データパスの取得に失敗しました: ";
constexpr const char* kMessageCopy = "バックアップファイルの作成に失敗しました: ";

// Copies a file through a temporary sibling, so that a backup is either whole or absent, and
// carries the source's modification time over as a system copy would. The copy is then read back
// from the disk and compared with the bytes it was made from: a backup is what the user falls
// back on when the vault is lost, and a copy the disk did not keep faithfully must not pass for
// one. The source is read once; the copy once more.
Status copy_keeping_time(const fs::path& from, const fs::path& to) {
    auto modified = platform::modification_time(from);
    if (!modified) return with_prefix(kMessageCopy, modified.error());
    auto content = platform::read_file(from);
    if (!content) return with_prefix(kMessageCopy, content.error());
    fs::path temporary = to;
    temporary += ".tmp";
    if (auto written = platform::replace_durably(to, temporary, content.value(), modified.value());
        !written)
        return with_prefix(kMessageCopy, written.error());
    auto copy = platform::read_file(to);
    if (!copy || copy.value() != content.value()) {
        platform::remove_file(to);  // one that resists is still told about
        return with_prefix(kMessageBackupCheck,
                           copy ? std::string(kMessageBackupCopyDiffers) : copy.error());
    }
    return {};
}

struct Candidate {
    fs::path path;
    fs::file_time_type modified;
};

// The regular files in the folder whose names are backups of the given kind.
std::vector<Candidate> backup_candidates(const fs::path& folder,
                                         const std::vector<platform::FolderEntry>& entries,
                                         BackupKind kind) {
    std::vector<Candidate> candidates;
    for (const auto& entry : entries)
        if (entry.is_regular_file && backup_kind(entry.name) == kind)
            candidates.push_back({folder / entry.name, entry.modified});
    return candidates;
}

// YYYYMMDD as a real calendar day.
std::optional<LocalDay> parse_day(std::string_view digits) {
    if (digits.size() != 8 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto number = [&](std::size_t from, std::size_t length) {
        int value = 0;
        for (const char c : digits.substr(from, length)) value = value * 10 + (c - '0');
        return value;
    };
    const std::chrono::year_month_day date{std::chrono::year{number(0, 4)},
                                           std::chrono::month{static_cast<unsigned>(number(4, 2))},
                                           std::chrono::day{static_cast<unsigned>(number(6, 2))}};
    if (!date.ok()) return std::nullopt;
    return LocalDay{date};
}

constexpr std::string_view kDailyPrefix = "vault-daily_";
constexpr std::string_view kBackupSuffix = ".bak";

}  // namespace

LocalDay local_today() {
    if (auto today = parse_day(platform::local_time_text("%Y%m%d"))) return *today;
    // Only a clock outside four-digit years gets here; the UTC day is as good as any then.
    return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
}

std::optional<LocalDay> daily_backup_day(std::string_view name) {
    if (!name.starts_with(kDailyPrefix) || !name.ends_with(kBackupSuffix)) return std::nullopt;
    name.remove_prefix(kDailyPrefix.size());
    name.remove_suffix(kBackupSuffix.size());
    return parse_day(name);
}

std::string daily_backup_name(LocalDay day) {
    const std::chrono::year_month_day date{day};
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d%02u%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return std::string(kDailyPrefix) + digits + std::string(kBackupSuffix);
}

std::optional<BackupKind> backup_kind(std::string_view name) {
    if (is_backup_name(name)) return BackupKind::rotating;
    if (daily_backup_day(name)) return BackupKind::daily;
    return std::nullopt;
}

std::vector<std::string> dailies_to_thin(const std::vector<std::string>& names, LocalDay today) {
    constexpr int kEveryDay = 14;  // days back to which every daily copy is kept
    constexpr int kWeekly = 70;    // days back to which one copy a week is kept
    constexpr int kWeek = 7;
    std::map<int, std::pair<int, std::string>> newest_of_week;  // week -> (age, name)
    std::vector<std::string> thinned;
    for (const auto& name : names) {
        const auto day = daily_backup_day(name);
        if (!day) continue;
        const int age = static_cast<int>((today - *day).count());
        if (age <= kEveryDay) continue;
        if (age > kWeekly) {
            thinned.push_back(name);
            continue;
        }
        const int week = (age - kEveryDay - 1) / kWeek;
        auto [kept, first] = newest_of_week.try_emplace(week, age, name);
        if (first) continue;
        if (age < kept->second.first) {
            thinned.push_back(std::exchange(kept->second, {age, name}).second);
        } else {
            thinned.push_back(name);
        }
    }
    return thinned;
}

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
                     std::uint64_t max_backups) {
    auto made = create_backup_copy(vault_path, backup_path, max_backups);
    if (!made) return Error{made.error()};
    return {};
}

Result<fs::path> create_backup_copy(const fs::path& vault_path,
                                    std::optional<std::string_view> backup_path,
                                    std::uint64_t max_backups) {
    if (!platform::exists(vault_path)) return fs::path{};
    if (max_backups == 0) return fs::path{};
    auto folder = resolve_backup_folder(backup_path);
    if (!folder) return Error{folder.error()};
    if (auto created = platform::ensure_folder(folder.value()); !created)
        return with_prefix(kMessageCreateBackupFolder, created.error());
    const std::string name = "vault_" + platform::local_time_text("%Y%m%d_%H%M%S") + ".bak";
    const fs::path copy = folder.value() / name;
    if (auto copied = copy_keeping_time(vault_path, copy); !copied) return Error{copied.error()};

    auto entries = platform::list_folder(folder.value());
    if (!entries) return copy;
    auto candidates = backup_candidates(folder.value(), entries.value(), BackupKind::rotating);
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
    if (candidates.size() > max_backups) {
        for (auto it = candidates.begin() + static_cast<std::ptrdiff_t>(max_backups);
             it != candidates.end(); ++it)
            platform::remove_file(it->path);  // one that resists is left; the rest still go
    }
    return copy;
}

Status create_daily_backup(const fs::path& vault_path, std::optional<std::string_view> backup_path,
                           LocalDay today) {
    if (!platform::exists(vault_path)) return {};
    auto folder = resolve_backup_folder(backup_path);
    if (!folder) return Error{folder.error()};
    if (auto created = platform::ensure_folder(folder.value()); !created)
        return with_prefix(kMessageCreateBackupFolder, created.error());
    // The day's first save wins: later saves that day leave its copy as it is.
    const fs::path target = folder.value() / daily_backup_name(today);
    if (!platform::exists(target)) {
        if (auto copied = copy_keeping_time(vault_path, target); !copied) return copied;
    }

    auto entries = platform::list_folder(folder.value());
    if (!entries) return {};
    std::vector<std::string> dailies;
    for (const auto& entry : entries.value())
        if (entry.is_regular_file && backup_kind(entry.name) == BackupKind::daily)
            dailies.push_back(entry.name);
    for (const auto& name : dailies_to_thin(dailies, today))
        platform::remove_file(folder.value() /
                              name);  // one that resists is left; the rest still go
    return {};
}

void purge_backups(std::optional<std::string_view> backup_path, const fs::path& keep) {
    auto folder = resolve_backup_folder(backup_path);
    if (!folder) return;
    auto entries = platform::list_folder(folder.value());
    if (!entries) return;
    for (const auto kind : {BackupKind::rotating, BackupKind::daily})
        for (const auto& candidate : backup_candidates(folder.value(), entries.value(), kind))
            if (keep.empty() || candidate.path != keep) platform::remove_file(candidate.path);
}

Status check_backup_folder(std::optional<std::string_view> backup_path) {
    auto folder = resolve_backup_folder(backup_path);
    if (!folder) return Error{folder.error()};
    if (auto created = platform::ensure_folder(folder.value()); !created)
        return with_prefix(kMessageCreateBackupFolder, created.error());
    // A name no backup has, unique enough that two checks at once do not meet.
    std::random_device seed;
    const fs::path probe =
        folder.value() / ("kuredora-write-check-" + std::to_string(seed()) + ".tmp");
    if (auto written = platform::write_new_file(probe, "kuredora"); !written)
        return with_prefix(kMessageBackupFolderUnwritable, written.error());
    platform::remove_file(probe);  // a probe that stays behind harms nothing
    return {};
}

}  // namespace kuredora
