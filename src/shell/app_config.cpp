#include "app_config.hpp"

#include <cstdint>
#include <cstdio>

#include "app_identity.hpp"

namespace kuredora::shell {

std::string instance_id(const std::filesystem::path& data_folder,
                        const std::filesystem::path& default_data_folder) {
    const std::string folder = data_folder.lexically_normal().string();
    std::string id = app::kIdentifier;
    if (folder == default_data_folder.lexically_normal().string()) return id;
    // FNV-1a: stable across runs and builds, which std::hash is not required to be. This only
    // keeps folders apart; it guards nothing.
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const unsigned char byte : folder) hash = (hash ^ byte) * 0x100000001b3u;
    char suffix[20];
    // A bus name's element may not begin with a digit.
    std::snprintf(suffix, sizeof suffix, ".d%016llx", static_cast<unsigned long long>(hash));
    return id + suffix;
}

}  // namespace kuredora::shell
