/*
 * Compares the page files built into the program with the folder they come from and checks how
 * they are looked up. embedded_assets lists compressed records, find_asset and find_start_page
 * point at a single record, and decompress turns a record back into bytes or into nothing. The
 * folder is read when the test runs, so it must still match what was embedded.
 */
#include "assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <tuple>

#include "test_support.hpp"

namespace kuredora::shell {
namespace {

TEST(EmbeddedAssets, HoldEveryFileOfThePageByteForByte) {
    const fs::path dist = KUREDORA_UI_DIST;
    std::set<std::string> on_disk;
    // A file assets/a.js under the folder becomes /assets/a.js, the form that asset.path has.
    for (const auto& entry : fs::recursive_directory_iterator(dist))
        if (entry.is_regular_file())
            on_disk.insert("/" + fs::relative(entry.path(), dist).generic_string());
    std::set<std::string> embedded;
    for (const auto& asset : embedded_assets()) embedded.insert(std::string(asset.path));
    EXPECT_EQ(embedded, on_disk);

    for (const auto& asset : embedded_assets()) {
        auto bytes = decompress(asset);
        ASSERT_TRUE(bytes) << asset.path;
        // relative_path drops the leading slash; joined as it stands, an absolute path would
        // replace dist.
        EXPECT_EQ(*bytes, testing::read_bytes(dist / fs::path(asset.path).relative_path()))
            << asset.path;
        EXPECT_LT(asset.compressed_size, asset.size) << asset.path;
    }
}

TEST(EmbeddedAssets, ThePageIsItsStartDocumentsOneStyleSheetAndItsScripts) {
    std::multiset<std::string> types;
    for (const auto& asset : embedded_assets()) types.insert(std::string(asset.content_type));
    // index.html, and the same pre-rendered for a vault present and for none.
    EXPECT_EQ(types.count("text/html; charset=utf-8"), 3u);
    EXPECT_GE(types.count("text/javascript; charset=utf-8"), 1u);
    EXPECT_EQ(types.count("text/css; charset=utf-8"), 1u);
    // With two scripts the total must be 3 + 1 + 2 = 6, so an asset of another type fails here.
    EXPECT_EQ(types.size(), 3u + 1u + types.count("text/javascript; charset=utf-8"));
    ASSERT_NE(find_asset("/index.html"), nullptr);
    // Lookup is by exact path: no default document, no tidying of dots and no case folding.
    for (const char* path : {"/", "", "index.html", "/missing.js", "/../index.html", "/INDEX.HTML"})
        EXPECT_EQ(find_asset(path), nullptr) << path;
}

TEST(EmbeddedAssets, TheStartPageIsTheOnePreRenderedForTheVaultThatIsThere) {
    for (const auto& [present, path, attribute] :
         {std::tuple{true, "/index.vault-present.html", "data-vault=\"present\""},
          std::tuple{false, "/index.vault-absent.html", "data-vault=\"absent\""}}) {
        const EmbeddedAsset* page = find_start_page(present);
        ASSERT_NE(page, nullptr) << path;
        EXPECT_EQ(page->path, path);
        const auto html = decompress(*page);
        ASSERT_TRUE(html);
        EXPECT_NE(html->find(attribute), std::string::npos) << path;
        EXPECT_NE(html->find("id=\"unlock-title\""), std::string::npos) << path;
    }
}

TEST(EmbeddedAssets, DamagedDataIsNotServed) {
    const EmbeddedAsset* page = find_asset("/index.html");
    ASSERT_NE(page, nullptr);
    EmbeddedAsset cut = *page;
    // Only the copy's length shrinks, so the compressed data ends halfway.
    cut.compressed_size /= 2;
    EXPECT_FALSE(decompress(cut));
}

}  // namespace
}  // namespace kuredora::shell
