#pragma once

// The files of a sync folder: a folder that a file synchroniser (Syncthing, a cloud drive's
// folder, a share) carries between the user's computers. Each computer writes only its own file
// there, kuredora-<device id>.vault, a vault image exactly like vault.enc, so that no two
// computers ever write the same file and the synchroniser never has to choose between them. What
// a synchroniser makes of our files on a conflict is recognised; everything else in the folder
// is left alone. Beside it, in the data folder: this computer's device id, the base last merged
// from each other computer, and a record of what this computer last wrote to its own file.
//
// Nothing here takes the data folder's write lock: the caller (a sync) holds it for its whole run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace kuredora::sync_folder {

namespace fs = std::filesystem;

inline constexpr const char* kMessageSyncFolderRelative =
    "同期フォルダーは絶対パスで指定してください（例: ";
inline constexpr const char* kMessageSyncFolderMissing =
    "同期フォルダーが見つかりません。フォルダーがあるか確認して、選び直してください: ";
inline constexpr const char* kMessageSyncFolderRead = "同期フォルダーの読み込みに失敗しました: ";
inline constexpr const char* kMessageSyncFileWrite = "同期フォルダーへの書き込みに失敗しました: ";
inline constexpr const char* kMessageSyncFileRemove =
    "同期フォルダーの競合コピーの削除に失敗しました: ";
inline constexpr const char* kMessageNotAConflictCopy =
    "このプログラムの競合コピーではないため削除しません: ";
inline constexpr const char* kMessageDeviceIdWrite = "端末IDの保存に失敗しました: ";
inline constexpr const char* kMessageSyncRecordRead = "同期の記録の読み込みに失敗しました: ";
inline constexpr const char* kMessageSyncRecordWrite = "同期の記録の保存に失敗しました: ";
inline constexpr const char* kMessageBadDeviceId = "端末IDの形式が正しくありません: ";

// A device id: 16 bytes from the system's random source, as 32 lowercase hexadecimal digits.
inline constexpr std::size_t kDeviceIdLength = 32;
bool is_device_id(std::string_view text);

// This computer's device id, kept in the data folder's `device-id` file: made (and written
// durably) the first time, read back afterwards. A file that does not hold an id (empty, cut
// short, edited) is replaced by a new id: the id only has to differ from every other computer's.
Result<std::string> device_id(const fs::path& data_folder);

// A new device id in place of the old one, for a computer whose own file turns out to have been
// written by another (its data folder was copied there): from now on the two write different
// files. The record of what was written under the old id goes with it.
Result<std::string> renew_device_id(const fs::path& data_folder);

// kuredora-<id>.vault
std::string own_file_name(std::string_view id);

enum class FileKind {
    own_pattern,    // kuredora-<id>.vault: the file that computer <id> writes
    conflict_copy,  // a synchroniser's conflict copy of such a file: merged, then removed
    temporary,      // a synchroniser's (or our) file being written: left alone
    other,          // anything else (.stfolder, .stignore, desktop.ini, ...): ignored
};

struct NameClass {
    FileKind kind = FileKind::other;
    std::string device_id;  // the computer whose file it is or copies; empty for the others
};

// What a name in the sync folder is. Conflict copies are recognised as Syncthing names them
// (kuredora-<id>.sync-conflict-<date>-<time>-<device>.vault, nested ones too) and as the cloud
// drives do (kuredora-<id> (conflicted copy ...).vault, kuredora-<id> (... conflict ...).vault).
// Temporaries: a name beginning with a dot or a tilde and ending with .tmp (Syncthing's
// .syncthing.*.tmp and ~syncthing~*.tmp, our own .kuredora-<id>.vault.tmp), or beginning with ~.
NameClass classify(std::string_view name);

struct SyncFile {
    std::string name;
    std::string device_id;
    FileKind kind = FileKind::other;  // own_pattern or conflict_copy
    std::uint64_t size = 0;
    fs::file_time_type modified{};
};

struct SyncFolderListing {
    // This computer's own file, when it is there.
    std::optional<SyncFile> own;
    // The other computers' files and every conflict copy (of theirs or of ours), by name.
    std::vector<SyncFile> others;
    // Our kind of file, but larger than any vault is read: told, never read.
    std::vector<SyncFile> too_large;
};

// The folder a sync uses, as the user chose it: it must be an absolute path (as a backup folder
// must) and an existing folder; otherwise a message that says what to do.
Result<fs::path> check_sync_folder(std::string_view chosen);

// The program's files in the folder: regular files only (a link is never followed, so nothing
// outside the folder is read through one), of the names classify() knows as ours.
Result<SyncFolderListing> list_sync_folder(const fs::path& folder, std::string_view own_id);

// Writes this computer's own file atomically: staged under .kuredora-<id>.vault.tmp (a name that
// synchronisers skip), flushed, renamed over the file, the folder flushed. The image's hash is
// recorded in the data folder first, so own_file_changed_by_another knows it as ours even when
// the write is cut short.
Status write_own_file(const fs::path& data_folder, const fs::path& folder, std::string_view id,
                      std::string_view image);

// Whether this computer's own file in the folder holds bytes that this computer did not write:
// another computer wrote under our id (a copied data folder). No file there → false; a file
// there but nothing recorded as written → true.
Result<bool> own_file_changed_by_another(const fs::path& data_folder, const fs::path& folder,
                                         std::string_view id);

// Removes a conflict copy once merged; any name that classify() does not call a conflict copy
// is refused, so nothing else in the user's folder can be deleted through here.
Status remove_conflict_copy(const fs::path& folder, std::string_view name);

// The base last merged from each other computer: sync-bases/<peer id>.base in the data folder.
// The bytes are stored as given (the caller seals them as the vault is sealed).
fs::path base_path(const fs::path& data_folder, std::string_view peer_id);
// Nothing when no base was kept for that computer yet.
Result<std::optional<std::string>> read_base(const fs::path& data_folder, std::string_view peer_id);
Status write_base(const fs::path& data_folder, std::string_view peer_id, std::string_view bytes);

}  // namespace kuredora::sync_folder
