#include "import_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.hpp"
#include "vault_cipher.hpp"
#include "vault_store.hpp"

namespace kuredora {
namespace {

class ImportExport : public testing::DataFolderTest {};

TEST_F(ImportExport, ImportFilesAreReadAsUtf8WhateverEncodingTheyCameIn) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"UTF-8", "name,password\r\nメール,p\r\n", "name,password\r\nメール,p\r\n"},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBFname\n銀行\n", "name\n銀行\n"},
        {"Shift_JIS from a Japanese Windows",
         "\x83\x70\x83\x58\x83\x8F\x81\x5B\x83\x68,\x8A\xBF\x8E\x9A", "パスワード,漢字"},
        // NEC special characters, an NEC-selected IBM extension and the IBM extension proper.
        {"code page 932 extensions", "\x87\x40\x87\x8A\xEE\xE0\xFB\xFC", "①㈱髙髙"},
        {"plain ASCII", "a,b\n", "a,b\n"},
        {"an empty file", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = root() / "import.csv";
        testing::write_bytes(file, c.bytes);
        auto text = read_import_file(file.string());
        ASSERT_TRUE(text.ok()) << text.error();
        EXPECT_EQ(text.value(), c.text);
    }
}

TEST_F(ImportExport, ImportFilesThatCannotBeReadAreRefusedWithTheirMessage) {
    const fs::path huge = root() / "huge.csv";
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxImportBytes + 1)), 0);  // sparse
        ::close(fd);
    }
    const fs::path garbled = root() / "garbled.csv";
    testing::write_bytes(garbled, "\x81\x20\xFF\xFE");  // neither UTF-8 nor code page 932
    const std::string huge_path = huge.string(), garbled_path = garbled.string(),
                      missing = (root() / "none.csv").string(), folder = root().string(),
                      with_nul = garbled_path + std::string(1, '\0');
    const std::pair<std::string_view, std::string> cases[] = {
        {huge_path, kMessageImportTooLarge},
        {garbled_path, kMessageImportEncoding},
        {missing, std::string(kMessageImportRead) + "No such file or directory (os error 2)"},
        {folder, std::string(kMessageImportRead) + "not a regular file"},
        {with_nul, std::string(kMessageImportRead) + "invalid path"},
    };
    for (const auto& [path, message] : cases) {
        auto text = read_import_file(path);
        ASSERT_FALSE(text.ok()) << path;
        EXPECT_EQ(text.error(), message);
    }
}

TEST_F(ImportExport, ExportWritesEveryEntryAsChromeDoesPrivateToTheUser) {
    const EntryList items = {
        {"1", "メール", "taro@example.jp", "hunter2"},
        {"2", "銀行, 本店", "t\"q\"", "line1\nline2"},
        {"3", "", "", ""},
    };
    ASSERT_TRUE(
        save_passwords({.master_password = "pw", .items = items, .backup_path = std::nullopt})
            .ok());
    const fs::path target = root() / "out" / "passwords.csv";
    fs::create_directories(target.parent_path());
    testing::write_bytes(target, "an older export");

    auto count = export_passwords("pw", target.string());
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(count.value(), 3u);
    EXPECT_EQ(testing::read_bytes(target),
              "\xEF\xBB\xBFname,url,username,password,note\r\n"
              "メール,,taro@example.jp,hunter2,\r\n"
              "\"銀行, 本店\",,\"t\"\"q\"\"\",\"line1\nline2\",\r\n"
              ",,,,\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1)
        << "no temporary file is left beside the export";
}

TEST_F(ImportExport, ExportNeedsTheMasterPasswordAndWritesNothingWithoutIt) {
    ASSERT_TRUE(
        save_passwords(
            {.master_password = "pw", .items = {{"1", "t", "a", "p"}}, .backup_path = std::nullopt})
            .ok());
    const fs::path target = root() / "passwords.csv";
    auto count = export_passwords("not the password", target.string());
    ASSERT_FALSE(count.ok());
    EXPECT_EQ(count.error(), kMessageWrongPassword);
    EXPECT_FALSE(fs::exists(target));

    const std::string inside_a_file = (root() / "passwords.csv" / "x.csv").string();
    testing::write_bytes(target, "x");
    count = export_passwords("pw", inside_a_file);
    ASSERT_FALSE(count.ok());
    EXPECT_EQ(count.error(), std::string(kMessageExport) + "Not a directory (os error 20)");
}

}  // namespace
}  // namespace kuredora
