/*
 * Checks how the settings text travels to settings.json and back, and what a caller sees when the
 * disk refuses. The fixture points XDG_DATA_HOME at a temporary root, so the store calls and the
 * paths built here meet at the same file. Failures come from real file system states, such as a
 * folder in the file's place, or from an injected error armed just before the call. Messages are
 * compared whole, so rewording the prefix or the system's part fails a test.
 */
#include "settings_store.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command_dispatch.hpp"
#include "data_paths.hpp"
#include "test_support.hpp"
#include "vault_store.hpp"

namespace kuredora {
namespace {

using platform::fault_injection::Operation;

class SettingsStore : public testing::DataFolderTest {
protected:
    fs::path settings() const { return app_folder() / "settings.json"; }
};

TEST_F(SettingsStore, FirstStartCreatesTheFolderButNoFile) {
    // A missing file is a normal first start and loads as an empty JSON object; the load must not
    // write that default back.
    auto text = load_settings();
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text.value(), "{}");
    EXPECT_TRUE(fs::is_directory(app_folder()));
    EXPECT_FALSE(fs::exists(settings()));
}

TEST_F(SettingsStore, StoresAndReturnsTheTextByteForByte) {
    // Broken JSON, a byte order mark and an empty text must all survive, so the store may neither
    // parse nor tidy. The empty case also shows that an empty file loads as "", unlike a missing
    // one, which loads as "{}".
    const std::string texts[] = {"{}", "not json at all", R"({"autoLockMinutes":15,"x":[1]})",
                                 "",   "\xEF\xBB\xBF{}",  "{\n  \"a\": \"日本語\"\n}\n"};
    for (const auto& text : texts) {
        ASSERT_TRUE(save_settings(text).ok());
        EXPECT_EQ(testing::read_bytes(settings()), text);
        auto loaded = load_settings();
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        EXPECT_EQ(loaded.value(), text);
    }
    EXPECT_FALSE(fs::exists(app_folder() / "settings.json.tmp"));
}

TEST_F(SettingsStore, TextThatIsNotUtf8IsRefused) {
    // The byte 0xFF never occurs in UTF-8. Only the encoding is checked on loading, not the JSON.
    testing::write_bytes(settings(), "{\"a\":\"\xff\"}");
    auto loaded = load_settings();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(),
              "設定ファイルの読み込みに失敗しました: stream did not contain valid UTF-8");
}

TEST_F(SettingsStore, AFolderInThePlaceOfTheFileFailsBothWays) {
    fs::create_directories(settings());
    auto loaded = load_settings();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "設定ファイルの読み込みに失敗しました: Is a directory (os error 21)");
    auto saved = save_settings("{}");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "設定ファイルの保存に失敗しました: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(settings()));
    EXPECT_FALSE(fs::exists(app_folder() / "settings.json.tmp"));
}

TEST_F(SettingsStore, AFailedWriteKeepsThePreviousSettingsWhole) {
    ASSERT_TRUE(save_settings(R"({"autoLock":false})").ok());
    // Fails each step of a save in turn: writing the temporary file, then moving it over the old
    // one. The second round can expect the same old text because the first changed nothing.
    for (auto operation : {Operation::write_file, Operation::replace_file}) {
        platform::fault_injection::fail_next(operation, 28);  // ENOSPC
        auto saved = save_settings(R"({"autoLock":true})");
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(),
                  "設定ファイルの保存に失敗しました: No space left on device (os error 28)");
        EXPECT_EQ(testing::read_bytes(settings()), R"({"autoLock":false})");
        EXPECT_FALSE(fs::exists(app_folder() / "settings.json.tmp"));
    }
}

TEST_F(SettingsStore, EveryCommandRecreatesADeletedDataFolder) {
    const std::pair<const char*, const char*> calls[] = {
        {"is_vault_initialized", "{}"},
        {"load_passwords", R"({"masterPassword":"x"})"},
        {"load_settings", "{}"},
        {"save_settings", R"({"settingsJson":"{}"})"},
        {"save_passwords", R"({"masterPassword":"x","items":[]})"}};
    for (const auto& [name, args] : calls) {
        // Removed before every call, since otherwise the first command would recreate the folder
        // and hide one that does not.
        fs::remove_all(app_folder());
        auto parsed = nlohmann::json::parse(args);
        EXPECT_TRUE(dispatch_command(name, parsed).ok) << name;
        EXPECT_TRUE(fs::is_directory(app_folder())) << name;
    }
}

TEST_F(SettingsStore, AnUncreatableDataFolderIsReported) {
    // The data folder's parent is a file, so the folder cannot be made.
    testing::write_bytes(root() / "file", "x");
    ::setenv("XDG_DATA_HOME", (root() / "file").c_str(), 1);
    const std::string expected = "ディレクトリ作成に失敗しました: Not a directory (os error 20)";
    EXPECT_EQ(load_settings().error(), expected);
    EXPECT_EQ(save_settings("{}").error(), expected);
    EXPECT_EQ(load_passwords("x").error(), expected);
    // A plain bool has no room for an error, so an unusable folder reads as no vault.
    EXPECT_FALSE(is_vault_initialized());
}

// The default folder names the desktop's single instance: a run with its own XDG_DATA_HOME must
// not take it for the user's own.
TEST_F(SettingsStore, TheDefaultDataFolderIsTheHomeFoldersWhateverXdgDataHomeSays) {
    const char* old_home = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer getenv returned. The fixture restores only
    // XDG_DATA_HOME, so HOME is put back below; the checks between are EXPECT, as a failing ASSERT
    // would return before that.
    const std::optional<std::string> previous =
        old_home != nullptr ? std::optional<std::string>(old_home) : std::nullopt;
    ::setenv("HOME", (root() / "home").c_str(), 1);
    EXPECT_EQ(data_folder().value(), app_folder());
    EXPECT_EQ(default_data_folder(), root() / "home" / ".local" / "share" / "jp.kozokura.kuredora");
    EXPECT_FALSE(fs::exists(root() / "home")) << "only named, never created";
    if (previous)
        ::setenv("HOME", previous->c_str(), 1);
    else
        ::unsetenv("HOME");
}

}  // namespace
}  // namespace kuredora
