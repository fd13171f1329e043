#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform.hpp"
#include "vault_store.hpp"

namespace kuredora {
namespace fs = std::filesystem;
}

namespace kuredora::testing {

// Gives every test its own empty per-user data folder (XDG_DATA_HOME), removed afterwards, so
// no test ever sees the real one.
class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        root_ = fs::temp_directory_path() /
                ("kuredora-test-" + std::to_string(seed()) + std::to_string(seed()));
        fs::create_directories(root_);
        if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
        reset_faults();
    }

    void TearDown() override {
        reset_faults();
        if (previous_)
            ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
    }

    // The shell's tests link the program's core, which has no fault seam.
    static void reset_faults() {
#ifdef KUREDORA_FAULT_INJECTION
        platform::fault_injection::reset();
#endif
    }

    fs::path root() const {
        return root_;
    }
    fs::path app_folder() const {
        return root_ / "jp.kozokura.kuredora";
    }
    fs::path vault() const {
        return app_folder() / "vault.enc";
    }
    fs::path backups() const {
        return app_folder() / "backups";
    }

private:
    fs::path root_;
    std::optional<std::string> previous_;
};

// A save as the page sends it by default: backups on, the default folder, five kept.
inline SaveRequest save_request(std::string_view password, const EntryList& items) {
    return {.master_password = password,
            .items = items,
            .clear_backups = false,
            .auto_backup = true,
            .backup_path = std::nullopt,
            .max_backups = 5};
}

// The backup names a save made within the next few seconds could use.
inline std::vector<std::string> backup_names_from_now() {
    std::vector<std::string> names;
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now - 1; t <= now + 5; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        char text[32];
        std::strftime(text, sizeof text, "vault_%Y%m%d_%H%M%S.bak", &local);
        names.emplace_back(text);
    }
    return names;
}

inline std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kuredora::testing
