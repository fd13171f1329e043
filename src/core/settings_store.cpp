/*
 * Loads and saves the settings text as plain bytes, checking only on load that it is valid UTF-8.
 * Both directions resolve the same path, and a save takes the data folder's write lock before
 * replacing the file.
 */
#include "settings_store.hpp"

#include "data_paths.hpp"
#include "platform.hpp"
#include "utf8.hpp"

namespace kuredora {

Result<std::string> load_settings() {
    auto path = settings_file_path();
    if (!path) return Error{path.error()};
    // No file yet is not a failure: the caller gets an empty JSON object.
    if (!platform::exists(path.value())) return std::string("{}");
    auto text = platform::read_file(path.value());
    if (!text) return with_prefix(kMessageSettingsRead, text.error());
    if (!utf8::is_valid(text.value()))
        return with_prefix(kMessageSettingsRead, "stream did not contain valid UTF-8");
    return text;
}

Status save_settings(std::string_view settings_json) {
    auto path = settings_file_path();
    if (!path) return Error{path.error()};
    auto lock = lock_data_folder_for_writing(path.value().parent_path());
    if (!lock) return write_lock_failure(kMessageSettingsWrite, lock);
    // Written beside the file and renamed over it, so a failed write never leaves the
    // settings cut short.
    auto temporary = path.value();
    // Appended to the name without a separator, so the temporary stays in the same folder as its
    // target.
    temporary += ".tmp";
    if (auto written = platform::replace_durably(path.value(), temporary, settings_json); !written)
        return with_prefix(kMessageSettingsWrite, written.error());
    return {};
}

}  // namespace kuredora
