#include "backup_rotation.hpp"

#include <algorithm>
#include <cerrno>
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
    auto copy = platform::read_file_from_disk(to);
    if (!copy || copy.value() != content.value()) {
        platform::remove_file(to);  // one that resists is still told about
        return with_prefix(kMessageBackupCheck,
                           copy ? std::string(kMessageBackupCopyDiffers) : copy.error());
    }
    return {};
}

struct Candidate {
    std::string name;
    BackupStamp stamp;
};

// The regular files in the folder that are backups of the given kind: our name, and a size a
// vault image can have.
std::vector<Candidate> backup_candidates(const std::vector<platform::FolderEntry>& entries,
                                         BackupKind kind) {
    std::vector<Candidate> candidates;
    for (const auto& entry : entries)
        if (entry.is_regular_file && could_be_vault_image(entry.size) &&
            backup_kind(entry.name) == kind)
            candidates.push_back({entry.name, *backup_stamp(entry.name)});
    return candidates;
}

// The copies an interrupted backup left at its temporary name (ours: a backup's name and
// ".tmp"); each is a whole vault image nobody will finish, so the next backup clears them away.
void remove_leftover_copies(const fs::path& folder,
                            const std::vector<platform::FolderEntry>& entries) {
    constexpr std::string_view kTemporary = ".tmp";
    for (const auto& entry : entries) {
        const std::string_view name = entry.name;
        if (entry.is_regular_file && name.ends_with(kTemporary) &&
            backup_kind(name.substr(0, name.size() - kTemporary.size())))
            platform::remove_file(folder / entry.name);  // one that resists harms nothing
    }
}

// A clock set back makes the newest backup look as if it came from the future. Nothing is
// deleted for that (pruning goes by count, and a future daily is never old), but the user, or
// whoever reads the log, should hear that the dates may be wrong. No name or path is written.
void tell_if_ahead_of_clock(const std::vector<Candidate>& candidates, const std::string& now,
                            const char* kind) {
    for (const auto& candidate : candidates)
        if (candidate.stamp.time > now) {
            std::fprintf(stderr,
                         "kuredora: the newest %s backup is dated after the system clock; the "
                         "clock may be wrong\n",
                         kind);
            return;
        }
}

bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view digits) {
    int value = 0;
    for (const char c : digits) value = value * 10 + (c - '0');
    return value;
}

// YYYYMMDD as a real calendar day.
std::optional<LocalDay> parse_day(std::string_view digits) {
    if (digits.size() != 8 || !all_digits(digits)) return std::nullopt;
    const std::chrono::year_month_day date{
        std::chrono::year{number(digits.substr(0, 4))},
        std::chrono::month{static_cast<unsigned>(number(digits.substr(4, 2)))},
        std::chrono::day{static_cast<unsigned>(number(digits.substr(6, 2)))}};
    if (!date.ok()) return std::nullopt;
    return LocalDay{date};
}

// HHMMSS as a time of day (a leap second's 60 included, as strftime may write it).
bool is_time_of_day(std::string_view digits) {
    return digits.size() == 6 && all_digits(digits) && number(digits.substr(0, 2)) < 24 &&
           number(digits.substr(2, 2)) < 60 && number(digits.substr(4, 2)) <= 60;
}

constexpr std::string_view kRotatingPrefix = "vault_";
constexpr std::string_view kDailyPrefix = "vault-daily_";
constexpr std::string_view kBackupSuffix = ".bak";
// Copies within one second beyond the first; more would mean a runaway, not a user saving.
constexpr unsigned kMostCopiesPerSecond = 999;

// A rotating name's stamp: YYYYMMDD_HHMMSS, then -N with N from 2 and no leading zero.
std::optional<BackupStamp> rotating_stamp(std::string_view name) {
    if (!name.starts_with(kRotatingPrefix) || !name.ends_with(kBackupSuffix)) return std::nullopt;
    name.remove_prefix(kRotatingPrefix.size());
    name.remove_suffix(kBackupSuffix.size());
    if (name.size() < 15 || name[8] != '_' || !parse_day(name.substr(0, 8)) ||
        !is_time_of_day(name.substr(9, 6)))
        return std::nullopt;
    BackupStamp stamp{std::string(name.substr(0, 8)) + std::string(name.substr(9, 6)), 1};
    const std::string_view counter = name.substr(15);
    if (counter.empty()) return stamp;
    if (counter.size() < 2 || counter.size() > 4 || counter[0] != '-' || counter[1] == '0' ||
        !all_digits(counter.substr(1)))
        return std::nullopt;
    stamp.counter = static_cast<unsigned>(number(counter.substr(1)));
    if (stamp.counter < 2) return std::nullopt;
    return stamp;
}

std::string rotating_name(std::string_view time_text, unsigned counter) {
    std::string name = std::string(kRotatingPrefix) + std::string(time_text);
    if (counter > 1) name += "-" + std::to_string(counter);
    return name + std::string(kBackupSuffix);
}

Result<fs::path> chosen_backup_folder(std::optional<std::string_view> backup_path) {
    if (!backup_path) return fs::path();
    const std::string_view chosen = utf8::trim_white_space(*backup_path);
    // A path cannot hold NUL; cutting it there would name another file.
    if (chosen.find('\0') != std::string_view::npos)
        return with_prefix(kMessageCreateBackupFolder, "path contains a NUL character");
    if (chosen.empty()) return fs::path();
    fs::path folder(std::u8string(chosen.begin(), chosen.end()));
    // Resolving a relative path against the current directory would put the backups wherever the
    // program happened to be started from; the user is asked for the whole path instead.
    if (!folder.is_absolute())
        return Error{std::string(kMessageBackupFolderRelative) +
                     std::string(platform::absolute_folder_example()) + "）"};
    return folder;
}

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

std::optional<BackupStamp> backup_stamp(std::string_view name) {
    if (auto stamp = rotating_stamp(name)) return stamp;
    if (daily_backup_day(name)) {
        name.remove_prefix(kDailyPrefix.size());
        return BackupStamp{std::string(name.substr(0, 8)) + "000000", 1};
    }
    return std::nullopt;
}

bool could_be_vault_image(std::uint64_t size) {
    return size >= kMinimumImageBytes && size <= platform::kMaxReadBytes;
}

std::vector<std::string> dailies_to_thin(const std::vector<std::string>& names, LocalDay today) {
    constexpr int kEveryDay = 14;  // days back to which every daily copy is kept
    constexpr int kWeekly = 70;    // days back to which one copy a week is kept
    constexpr int kWeek = 7;
    struct Daily {
        int age;
        std::string name;
    };
    // A date ahead of the clock is never deleted: whether the clock is wrong now or was wrong
    // when the copy was made cannot be told, and deleting by a day that has not come would act on
    // a guess. It does not count among the minimum either, so a copy once dated years ahead never
    // holds the thinning of the others back: they age by today's date as ever, and it takes its
    // place among them once its day comes.
    std::vector<Daily> dated;
    for (const auto& name : names)
        if (const auto day = daily_backup_day(name); day && *day <= today)
            dated.push_back({static_cast<int>((today - *day).count()), name});
    std::sort(dated.begin(), dated.end(),
              [](const Daily& a, const Daily& b) { return a.age < b.age; });

    std::map<int, int> newest_of_week;  // week -> the age of its newest copy
    std::vector<std::string> thinned;   // newest first, as `dated` goes
    for (const auto& [age, name] : dated) {
        if (age <= kEveryDay) continue;
        // The first copy seen of a week is its newest.
        if (age > kWeekly || !newest_of_week.try_emplace((age - kEveryDay - 1) / kWeek, age).second)
            thinned.push_back(name);
    }
    // The newest few stay whatever their age: a clock set months ahead makes every copy look
    // old, and thinning by age alone would leave only the copy made under the wrong date.
    const std::size_t kept = dated.size() - thinned.size();
    const std::size_t spared =
        std::min(thinned.size(), kMinimumDailies - std::min(kMinimumDailies, kept));
    thinned.erase(thinned.begin(), thinned.begin() + static_cast<std::ptrdiff_t>(spared));
    return thinned;
}

bool is_backup_name(std::string_view name) {
    // Only the names made here, to the digit: anything else in a shared folder (a user's
    // vault_notes.bak, a copy named in another encoding) is neither listed, restored nor pruned.
    return rotating_stamp(name).has_value();
}

Result<fs::path> backup_folder_path(std::optional<std::string_view> backup_path) {
    auto chosen = chosen_backup_folder(backup_path);
    if (!chosen) return chosen;
    if (!chosen.value().empty()) return chosen;
    auto data = data_folder();
    // The underlying description, under this operation's own prefix.
    if (!data) return with_prefix(kMessageDataPath, data.error_description());
    return data.value() / "backups";
}

Result<fs::path> resolve_backup_folder(std::optional<std::string_view> backup_path) {
    auto folder = backup_folder_path(backup_path);
    if (!folder) return folder;
    if (chosen_backup_folder(backup_path).value().empty()) {
        if (auto created = platform::ensure_folder(folder.value()); !created)
            return with_prefix(kMessageCreateBackupFolder, created.error());
    }
    return folder;
}

Result<std::string> copy_rotating_backup(const fs::path& vault_path, const fs::path& folder) {
    if (auto created = platform::ensure_folder(folder); !created)
        return with_prefix(kMessageCreateBackupFolder, created.error());
    // Two saves within one second keep two copies: the second takes the next free counter.
    // Anything at a name (a file, a folder, a link) makes it taken; nothing is overwritten.
    const std::string now = platform::local_time_text("%Y%m%d_%H%M%S");
    std::string name;
    for (unsigned counter = 1; counter <= kMostCopiesPerSecond + 1 && name.empty(); ++counter) {
        std::error_code error;
        const auto taken = fs::symlink_status(folder / rotating_name(now, counter), error);
        if (!fs::exists(taken)) name = rotating_name(now, counter);
    }
    if (name.empty()) return with_prefix(kMessageCopy, platform::describe_os_error(EEXIST));
    if (auto copied = copy_keeping_time(vault_path, folder / name); !copied)
        return Error{copied.error()};
    return name;
}

void prune_rotating_backups(const fs::path& folder, std::uint64_t max_backups,
                            const std::vector<std::string>& keep) {
    auto entries = platform::list_folder(folder);
    if (!entries) return;
    remove_leftover_copies(folder, entries.value());
    auto candidates = backup_candidates(entries.value(), BackupKind::rotating);
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.stamp > b.stamp; });
    std::vector<Candidate> others;
    for (const auto& candidate : candidates)
        if (std::find(keep.begin(), keep.end(), candidate.name) == keep.end())
            others.push_back(candidate);
    tell_if_ahead_of_clock(others, platform::local_time_text("%Y%m%d%H%M%S"), "rotating");
    // The kept names take their places among the newest first, so that the count still holds
    // where it can; they are never deleted, whatever their stamp.
    std::uint64_t kept = candidates.size() - others.size();
    for (const auto& candidate : others) {
        if (kept < max_backups) {
            ++kept;
            continue;
        }
        platform::remove_file(folder / candidate.name);  // one that resists is left
    }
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
    auto name = copy_rotating_backup(vault_path, folder.value());
    if (!name) return Error{name.error()};
    prune_rotating_backups(folder.value(), max_backups, {name.value()});
    return folder.value() / name.value();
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
    remove_leftover_copies(folder.value(), entries.value());
    const auto candidates = backup_candidates(entries.value(), BackupKind::daily);
    tell_if_ahead_of_clock(
        candidates, daily_backup_name(today).substr(kDailyPrefix.size(), 8) + "000000", "daily");
    std::vector<std::string> dailies;
    dailies.reserve(candidates.size());
    for (const auto& candidate : candidates) dailies.push_back(candidate.name);
    for (const auto& name : dailies_to_thin(dailies, today))
        platform::remove_file(folder.value() / name);  // one that resists is left
    return {};
}

void purge_backups(std::optional<std::string_view> backup_path, const fs::path& keep) {
    auto folder = resolve_backup_folder(backup_path);
    if (!folder) return;
    auto entries = platform::list_folder(folder.value());
    if (!entries) return;
    for (const auto kind : {BackupKind::rotating, BackupKind::daily})
        for (const auto& candidate : backup_candidates(entries.value(), kind))
            if (keep.empty() || folder.value() / candidate.name != keep)
                platform::remove_file(folder.value() / candidate.name);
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
