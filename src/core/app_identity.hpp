#pragma once

namespace kuredora::app {

// The one place that names the application. The identifier is also the name of the per-user
// data folder, so changing it would strand every existing vault.
inline constexpr const char* kProductName = "kuredora";
inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kIdentifier = "jp.kozokura.kuredora";

}  // namespace kuredora::app
