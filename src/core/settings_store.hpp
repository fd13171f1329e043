#pragma once

#include <string>
#include <string_view>

#include "result.hpp"

namespace kuredora {

inline constexpr const char* kMessageSettingsRead = "設定ファイルの読み込みに失敗しました: ";
inline constexpr const char* kMessageSettingsWrite = "設定ファイルの保存に失敗しました: ";

// The settings text is the user interface's business: stored and returned byte for byte,
// never parsed here.
Result<std::string> load_settings();
Status save_settings(std::string_view settings_json);

}  // namespace kuredora
