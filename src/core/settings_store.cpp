#include "settings_store.hpp"

#include "data_paths.hpp"
#include "platform.hpp"
#include "utf8.hpp"

namespace kuredora {

namespace {
constexpr const char* kMessageRead = "設定ファイルの読み込みに失敗しました: ";
constexpr const char* kMessageWrite = "設定ファイルの保存に失敗しました: ";
}  // namespace

Result<std::string> load_settings() {
    auto path = settings_file_path();
    if (!path) return Error{path.error()};
    if (!platform::exists(path.value())) return std::string("{}");
    auto text = platform::read_file(path.value());
    if (!text) return with_prefix(kMessageRead, text.error());
    if (!utf8::is_valid(text.value()))
        return with_prefix(kMessageRead, "stream did not contain valid UTF-8");
    return text;
}

Status save_settings(std::string_view settings_json) {
    auto path = settings_file_path();
    if (!path) return Error{path.error()};
    // Written beside the file and renamed over it, so a failed write never leaves the
    // settings cut short.
    auto temporary = path.value();
    temporary += ".tmp";
    if (auto written = platform::write_file(temporary, settings_json); !written) {
        platform::remove_file(temporary);
        return with_prefix(kMessageWrite, written.error());
    }
    if (auto replaced = platform::replace_file(temporary, path.value()); !replaced) {
        platform::remove_file(temporary);
        return with_prefix(kMessageWrite, replaced.error());
    }
    return {};
}

}  // namespace kuredora
