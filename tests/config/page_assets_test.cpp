#include "config/page_assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "config/app_config.hpp"

namespace {

namespace fs = std::filesystem;

TEST(PageAssets, EveryPackedFileIsExactlyThePageBuild) {
  fs::path dist = fs::path(CORVANTIS_SOURCE_DIR) / "pages" / "dist";
  ASSERT_TRUE(fs::exists(dist / "index.html")) << "the page build is missing";
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), dist).generic_string());
  std::set<std::string> packed;
  for (const auto& asset : config::page_assets()) {
    packed.insert(std::string(asset.path));
    auto bytes = config::decompress(asset);
    ASSERT_TRUE(bytes) << bytes.error();
    std::ifstream in(dist / std::string(asset.path).substr(1), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_TRUE(*bytes == ss.str()) << asset.path;
  }
  EXPECT_EQ(packed, on_disk);
  EXPECT_TRUE(packed.contains("/index.html"));
}

TEST(PageAssets, LookupIgnoresTheQueryAndTypesFollowTheExtension) {
  ASSERT_NE(config::find_page_asset("/index.html?x=1#y"), nullptr);
  EXPECT_EQ(config::find_page_asset("/missing.html"), nullptr);
  EXPECT_EQ(config::find_page_asset("index.html"), nullptr);
  EXPECT_EQ(config::content_type_for("/vendor/pdfjs/pdf.min.mjs"), "text/javascript; charset=utf-8");
  EXPECT_EQ(config::content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(config::content_type_for("/gf-teasers/berlin.jpg"), "image/jpeg");
}

TEST(AppConfig, TheBuiltInIdentityAndMainWindow) {
  auto c = config::build_app_config();
  EXPECT_EQ(c.product_name, "Corvantis");
  EXPECT_EQ(c.version, "1.6.8");
  EXPECT_EQ(c.identifier, "org.selvane.corvantis.desktop");
  EXPECT_EQ(c.content_policy.size(), 229u);
  EXPECT_EQ(c.dev_content_policy.size(), 249u);
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Corvantis");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1120, 720));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(640, 560));
  EXPECT_FALSE(w.centered);
  EXPECT_EQ(c.sidecars, std::vector<std::string>{"binaries/corvantis-ffmpeg"});
}

}  // namespace
