/*
 * Runs the CSV import reader and the plain-text export against real files in the fixture's folder.
 * The import tests write raw bytes, pass the path to read_import_file and compare the UTF-8 text
 * or the exact refusal. The export tests first store entries with save_passwords, since
 * export_passwords opens the vault with the master password, and then check the written file or
 * the refusal. The formula test goes past the vault and hands an entry straight to entries_to_csv.
 * Expected bytes are spelled out in full, so a change of column order, quoting, line ends or
 * byte-order mark has to be made here too.
 */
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

// Text in UTF-16 as Windows programs write it: little or big endian, with a mark or without.
std::string utf16(std::u16string_view text, bool big_endian, bool mark) {
    std::string bytes;
    // Splits one 16-bit unit into two bytes in the wanted order: a comma, 0x002C, becomes 00 2C in
    // big endian and 2C 00 in little endian.
    const auto put = [&](char16_t unit) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        // The braces make a string of exactly two chars, so a zero byte is kept; built from a C
        // string, the text would end at the first NUL.
        bytes += big_endian ? std::string{high, low} : std::string{low, high};
    };
    // Sent through put like any other unit, the mark takes the right byte order by itself: FF FE
    // for little endian, FE FF for big.
    if (mark) put(u'\uFEFF');
    // Runs over code units, not characters: 😀 is the pair D83D DE00, and each half is split into
    // bytes on its own.
    for (const char16_t unit : text) put(unit);
    return bytes;
}

// The expected texts fix what the reader may change: a leading byte-order mark and a closing 0x1A
// go, while CR LF line ends stay as they were, and an empty file is a success with empty text.
TEST_F(ImportExport, ImportFilesAreReadAsUtf8WhateverEncodingTheyCameIn) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    };
    // A hex escape in a literal takes every hex digit that follows it, so a text starting with a
    // digit or with a to f must not come right after one. In \xBFname the n ends the escape.
    const Case cases[] = {
        {"UTF-8", "name,password\r\nメール,p\r\n", "name,password\r\nメール,p\r\n"},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBFname\n銀行\n", "name\n銀行\n"},
        {"Shift_JIS from a Japanese Windows",
         "\x83\x70\x83\x58\x83\x8F\x81\x5B\x83\x68,\x8A\xBF\x8E\x9A", "パスワード,漢字"},
        // NEC special characters, an NEC-selected IBM extension and the IBM extension proper.
        {"code page 932 extensions", "\x87\x40\x87\x8A\xEE\xE0\xFB\xFC", "①㈱髙髙"},
        {"plain ASCII", "a,b\n", "a,b\n"},
        {"an empty file", "", ""},
        {"UTF-16 little endian with a mark", utf16(u"name,password\r\nメール,p", false, true),
         "name,password\r\nメール,p"},
        {"UTF-16 big endian with a mark", utf16(u"name\n銀行😀", true, true), "name\n銀行😀"},
        // ASCII alone in UTF-16 is also valid UTF-8, with a NUL beside every letter.
        {"UTF-16 little endian, ASCII only, no mark", utf16(u"name,url\r\na,b\r\n", false, false),
         "name,url\r\na,b\r\n"},
        {"UTF-16 big endian, no mark", utf16(u"name,password\nゆうちょ,p\n", true, false),
         "name,password\nゆうちょ,p\n"},
        // パスワード,漢字 in EUC-JP; read as code page 932 it would be half-width katakana.
        {"EUC-JP", "\xA5\xD1\xA5\xB9\xA5\xEF\xA1\xBC\xA5\xC9,\xB4\xC1\xBB\xFA", "パスワード,漢字"},
        {"a DOS end-of-file mark", "a,b\r\n\x1A", "a,b\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = root() / "import.csv";
        // The path is the same in each round, so a case relies on write_bytes replacing what the
        // round before left there.
        testing::write_bytes(file, c.bytes);
        auto text = read_import_file(file.string());
        ASSERT_TRUE(text.ok()) << text.error();
        EXPECT_EQ(text.value(), c.text);
    }
}

// Refusals differ by cause: too large, wrong encoding, control characters, or the read message
// followed by a reason. The comparison is exact, so a file refused for the wrong reason fails the
// test too.
TEST_F(ImportExport, ImportFilesThatCannotBeReadAreRefusedWithTheirMessage) {
    const fs::path huge = root() / "huge.csv";
    {
        // ftruncate sets the length without any data being written. The file is one byte past
        // kMaxImportBytes and holds nothing but NULs, yet the expected message is the one about
        // size.
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxImportBytes + 1)), 0);  // sparse
        ::close(fd);
    }
    const fs::path garbled = root() / "garbled.csv";
    // FF FE stands at the end here; at the start of the file it would be a UTF-16 little-endian
    // mark.
    testing::write_bytes(garbled, "\x81\x20\xFF\xFE");  // neither UTF-8 nor code page 932
    const fs::path utf32 = root() / "utf32.csv";
    // The length is passed because the literal holds NULs: four characters of four bytes make 16,
    // and without the count the string would stop after the n.
    testing::write_bytes(utf32, std::string("n\0\0\0a\0\0\0,\0\0\0b\0\0\0", 16));
    const fs::path binary = root() / "binary.csv";
    // All twelve bytes are below 0x80 and so form valid UTF-8. An encoding check alone would let
    // them through; the control characters are what gets the file refused.
    testing::write_bytes(binary, std::string("PK\x03\x04\x14\0\0\0name", 12));
    const fs::path odd_utf16 = root() / "odd.csv";
    // The mark and three units make 8 bytes, and the added x makes 9, so the last unit is half
    // missing. That counts as a wrong encoding, not as text with a stray character.
    testing::write_bytes(odd_utf16, utf16(u"a,b", false, true) + "x");
    // The table below holds string_views, and string() returns a temporary. These named strings
    // keep the bytes alive until the loop is done.
    const std::string utf32_path = utf32.string(), binary_path = binary.string(),
                      odd_utf16_path = odd_utf16.string();
    // with_nul is the path of garbled.csv with a NUL behind it. A system call would stop at the
    // NUL and open garbled.csv, which gives the encoding message; the expected "invalid path"
    // shows that the name was refused before that.
    const std::string huge_path = huge.string(), garbled_path = garbled.string(),
                      missing = (root() / "none.csv").string(), folder = root().string(),
                      with_nul = garbled_path + std::string(1, '\0');
    const std::pair<std::string_view, std::string> cases[] = {
        {huge_path, kMessageImportTooLarge},
        {garbled_path, kMessageImportEncoding},
        {missing, std::string(kMessageImportRead) + "No such file or directory (os error 2)"},
        {folder, std::string(kMessageImportRead) + "not a regular file"},
        {with_nul, std::string(kMessageImportRead) + "invalid path"},
        {utf32_path, kMessageImportControlCharacters},
        {binary_path, kMessageImportControlCharacters},
        {odd_utf16_path, kMessageImportEncoding},
    };
    for (const auto& [path, message] : cases) {
        auto text = read_import_file(path);
        ASSERT_FALSE(text.ok()) << path;
        EXPECT_EQ(text.error(), message);
    }
}

TEST_F(ImportExport, ExportWritesEveryEntryAsChromeDoesPrivateToTheUser) {
    // The second entry needs each kind of CSV quoting: a comma in the title, quotes in the
    // account, a line break in the password. The third is empty throughout and still counts as a
    // row, written as four commas between five empty columns.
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
    // With an older file in place, the byte comparison below also shows that the export replaces
    // it whole.
    testing::write_bytes(target, "an older export");

    auto count = export_passwords("pw", target.string());
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(count.value(), 3u);
    // Quotes inside a cell are doubled and the cell is quoted: t"q" has two of them, so it is
    // written as an opening quote, t, two quotes, q, two quotes and the closing quote.
    EXPECT_EQ(testing::read_bytes(target),
              "\xEF\xBB\xBFname,url,username,password,note\r\n"
              "メール,,taro@example.jp,hunter2,\r\n"
              "\"銀行, 本店\",,\"t\"\"q\"\"\",\"line1\nline2\",\r\n"
              ",,,,\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask keeps the permission bits along with set-user-ID, set-group-ID and sticky, and
    // drops the file type, which would otherwise make the comparison with 0600 fail.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1)
        << "no temporary file is left beside the export";
}

// A cell a spreadsheet would run as a formula gets an apostrophe in front, whichever column it
// is in (a password too); one that begins with apostrophes before such a character gets one more,
// so that taking one off these cells on import gives every value back.
TEST(CsvExport, MarksCellsASpreadsheetWouldRunAsFormulas) {
    // The mark depends on the first character after any leading apostrophes: = + - @, tab or CR.
    // So ''-x gets a third apostrophe, while 'quoted, a lone apostrophe and a value that begins
    // with a space stay as they are. A cell that needs quoting has the mark inside its quotes.
    const struct {
        std::string value;
        std::string written;
    } cases[] = {
        {"=1+1", "'=1+1"},
        {"+81 90", "'+81 90"},
        {"-5", "'-5"},
        {"@home", "'@home"},
        {"\tindented", "'\tindented"},
        {"\rline", "\"'\rline\""},
        {"=a,\"b\"", "\"'=a,\"\"b\"\"\""},
        {"'=SUM(1)", "''=SUM(1)"},
        {"''-x", "'''-x"},
        {"'quoted", "'quoted"},
        {"'", "'"},
        {"a=b", "a=b"},
        {" =x", " =x"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // The value goes into title, password and, below, notes, while account and address stay
        // empty. One row thus checks three columns.
        PasswordItem item{"1", c.value, "", c.value};
        item.notes = c.value;
        const PasswordItem* rows[] = {&item};
        const SecretBytes csv = entries_to_csv(rows);
        const std::string text(csv.view());
        // Cuts off the mark and the header, which end at the first CR LF. The value with a CR does
        // not disturb this, as its CR is followed by a letter and comes later.
        const std::string row = text.substr(text.find("\r\n") + 2);
        EXPECT_EQ(row, c.written + ",,," + c.written + "," + c.written + "\r\n") << c.value;
    }
}

// Chrome's columns take the address and the memo; what they cannot hold follows in columns of
// our own, present only when some entry has it.
TEST_F(ImportExport, ExportKeepsEveryMemberInChromesColumnsAndOurOwn) {
    PasswordItem bank{"1", "銀行", "taro", "pw1"};
    bank.url = "https://bank.example.jp/";
    bank.notes = "支店: 本店\n\"普通\"";
    // Extra fields become a JSON list inside one CSV cell, so each quote of the JSON is doubled
    // once more by the CSV quoting.
    bank.fields = {{"取引暗証番号", "1234", true}, {"お客さま番号", "9,8", false}};
    bank.updated_at = "1765432100000";
    bank.tags = {"銀行", "給与,振込"};
    PasswordItem plain{"2", "メール", "a@example.jp", "pw2"};
    // This entry has no fields, time or tags, but its row must still fill the columns the other
    // entry brought in. It therefore ends in four commas: the empty memo and three empty cells.
    plain.url = "https://mail.example.jp";
    ASSERT_TRUE(save_passwords(
                    {.master_password = "pw", .items = {bank, plain}, .backup_path = std::nullopt})
                    .ok());
    const fs::path target = root() / "passwords.csv";
    auto count = export_passwords("pw", target.string());
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(
        testing::read_bytes(target),
        "\xEF\xBB\xBFname,url,username,password,note,kuredora:fields,kuredora:updatedAt,"
        "kuredora:tags\r\n"
        "銀行,https://bank.example.jp/,taro,pw1,\"支店: 本店\n\"\"普通\"\"\","
        "\"[{\"\"label\"\":\"\"取引暗証番号\"\",\"\"value\"\":\"\"1234\"\",\"\"secret\"\":true},"
        "{\"\"label\"\":\"\"お客さま番号\"\",\"\"value\"\":\"\"9,8\"\",\"\"secret\"\":false}]\","
        "1765432100000,\"[\"\"銀行\"\",\"\"給与,振込\"\"]\"\r\n"
        "メール,https://mail.example.jp,a@example.jp,pw2,,,,\r\n");
}

// An entry with the carrier's id but no trash is a live entry (an earlier version's edit of the
// carrier): exported like any other.
TEST_F(ImportExport, ExportKeepsALiveEntryWithTheCarriersId) {
    const PasswordItem live{std::string(kTrashCarrierId), "ゴミ箱", "taro", "pw1"};
    ASSERT_TRUE(
        save_passwords({.master_password = "pw", .items = {live}, .backup_path = std::nullopt})
            .ok());
    const fs::path target = root() / "passwords.csv";
    // The trash is asked for here, so the single row and the missing kuredora:deletedAt column
    // show that the id alone makes no trash carrier.
    auto count = export_passwords("pw", target.string(), std::nullopt, true);
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(count.value(), 1u);
    EXPECT_EQ(testing::read_bytes(target),
              "\xEF\xBB\xBFname,url,username,password,note\r\nゴミ箱,,taro,pw1,\r\n");
}

// The trash carrier is no row of its own. Asked for, the deleted entries follow the live ones with
// their deletion time; an entry's past is never a column.
TEST_F(ImportExport, ExportLeavesOutTheTrashCarrierAndAddsTheTrashWhenAsked) {
    PasswordItem live{"1", "銀行", "taro", "new"};
    live.url = "https://bank.example.jp";
    // Both the live and the deleted entry have a past, so an old password turning up in either
    // export would break the byte comparison.
    live.history = {{"1765000000000", "taro", "old"}};
    PasswordItem deleted{"2", "メール", "hanako", "p2"};
    deleted.fields = {{"PIN", "99", true}};
    deleted.history = {{"1764000000000", "hanako", "p1"}};
    deleted.deleted_at = "1766000000000";
    PasswordItem carrier{std::string(kTrashCarrierId), "ゴミ箱", "", ""};
    carrier.trash = {deleted};
    ASSERT_TRUE(
        save_passwords(
            {.master_password = "pw", .items = {live, carrier}, .backup_path = std::nullopt})
            .ok());

    struct Case {
        bool include_trash;
        std::uint64_t rows;
        std::string csv;
    };
    // The columns follow the rows that are written: only the deleted entry has an extra field, so
    // kuredora:fields appears just when the trash is included. The live row then ends in three
    // commas for memo, fields and deletion time.
    const Case cases[] = {
        {false, 1,
         "\xEF\xBB\xBFname,url,username,password,note\r\n"
         "銀行,https://bank.example.jp,taro,new,\r\n"},
        {true, 2,
         "\xEF\xBB\xBFname,url,username,password,note,kuredora:fields,kuredora:deletedAt\r\n"
         "銀行,https://bank.example.jp,taro,new,,,\r\n"
         "メール,,hanako,p2,,\"[{\"\"label\"\":\"\"PIN\"\",\"\"value\"\":\"\"99\"\",\"\"secret\"\":"
         "true}]\","
         "1766000000000\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.include_trash);
        const fs::path target = root() / "passwords.csv";
        auto count = export_passwords("pw", target.string(), std::nullopt, c.include_trash);
        ASSERT_TRUE(count.ok()) << count.error();
        EXPECT_EQ(count.value(), c.rows);
        EXPECT_EQ(testing::read_bytes(target), c.csv);
    }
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
    // Has to be checked before write_bytes puts a file at this path further down.
    EXPECT_FALSE(fs::exists(target));

    // The parent of this path is made a regular file on the next line, so writing below it fails
    // with ENOTDIR, error 20 on Linux. The password is right this time, which leaves the path as
    // the cause.
    const std::string inside_a_file = (root() / "passwords.csv" / "x.csv").string();
    testing::write_bytes(target, "x");
    count = export_passwords("pw", inside_a_file);
    ASSERT_FALSE(count.ok());
    EXPECT_EQ(count.error(), std::string(kMessageExport) + "Not a directory (os error 20)");
}

// A plain-text export over the vault or a backup loses it. Paths into the data folder or the
// backup folder are refused, however they are spelled: directly, through a link to the vault, or
// through a link to the folder.
TEST_F(ImportExport, ExportNeverWritesIntoTheDataOrBackupFolder) {
    const EntryList items = {{"1", "t", "a", "p"}};
    ASSERT_TRUE(save_passwords({.master_password = "pw", .items = items, .backup_path = {}}).ok());
    // The first save finds no vault to back up. This second one does, and so gives the backup
    // folder the file that is used as a target below.
    ASSERT_TRUE(save_passwords({.master_password = "pw", .items = items, .backup_path = {}}).ok());
    const fs::path chosen_backups = root() / "chosen-backups";
    fs::create_directories(chosen_backups);
    const std::string chosen_text = chosen_backups.string();
    // Needs at least one backup: on an empty folder the iterator is already at its end and must
    // not be dereferenced.
    const std::string backup = fs::directory_iterator(backups())->path().string();
    const fs::path link_to_vault = root() / "looks-harmless.csv";
    fs::create_symlink(vault(), link_to_vault);
    const fs::path link_to_folder = root() / "elsewhere";
    fs::create_symlink(app_folder(), link_to_folder);
    const std::string vault_before = testing::read_bytes(vault());
    const std::string backup_before = testing::read_bytes(backup);

    // Each target goes with the backup folder passed for it. settings.json and new.csv do not
    // exist, so a refusal cannot depend on finding a file there. The last case lies outside the
    // data folder and is refused only because the chosen backup folder is passed along.
    const std::pair<std::string, std::optional<std::string_view>> refused[] = {
        {vault().string(), std::nullopt},
        {(app_folder() / "settings.json").string(), std::nullopt},
        {backup, std::nullopt},
        {link_to_vault.string(), std::nullopt},
        {(link_to_folder / "vault.enc").string(), std::nullopt},
        {(link_to_folder / "new.csv").string(), std::nullopt},
        {(chosen_backups / "passwords.csv").string(), chosen_text},
    };
    for (const auto& [path, backup_path] : refused) {
        SCOPED_TRACE(path);
        auto count = export_passwords("pw", path, backup_path);
        ASSERT_FALSE(count.ok());
        EXPECT_EQ(count.error(), kMessageExportIntoVaultFolder);
    }
    // A refusal must come before the target is opened for writing, since even truncating the file
    // would lose the vault or the backup.
    EXPECT_EQ(testing::read_bytes(vault()), vault_before);
    EXPECT_EQ(testing::read_bytes(backup), backup_before);
    EXPECT_EQ(load_passwords("pw").value(), items);
    EXPECT_FALSE(fs::exists(chosen_backups / "passwords.csv"));

    // Beside them, in a folder of the user's own, the export goes ahead.
    auto count = export_passwords("pw", (root() / "passwords.csv").string(), chosen_text);
    // The backup folder passed is the one from the last refusal. Its parent, where this export
    // goes, does not count as being inside it.
    ASSERT_TRUE(count.ok()) << count.error();
}

}  // namespace
}  // namespace kuredora
