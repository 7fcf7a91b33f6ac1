/*
 * Checks that the pages packed into the program match the page build on disk, that PageCache
 * decodes them no more than needed, and that the built-in app config holds its expected values.
 * The cache tests work on the real packed table, except one that hands the cache a small table
 * with damaged entries. In them ready reports what is at hand without decoding, load decodes on
 * demand, and decodes counts the attempts. The comparison with the disk needs pages/dist to be
 * there when the test runs.
 */
#include "config/page_assets.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "config/build_settings.hpp"
#include "config/page_cache.hpp"

namespace {

namespace fs = std::filesystem;

TEST(PageAssets, EveryPackedFileIsExactlyThePageBuild) {
  fs::path dist = fs::path(CORVANTIS_SOURCE_DIR) / "pages" / "dist";
  // Stops here when the build is absent, as walking a missing folder throws.
  ASSERT_TRUE(fs::exists(dist / "index.html")) << "the page build is missing";
  std::set<std::string> on_disk;
  // Names take the packed table's form, with a leading slash and forward slashes on every system,
  // such as /vendor/pdfjs/pdf.min.mjs.
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), dist).generic_string());
  std::set<std::string> packed;
  for (const auto& asset : config::page_assets()) {
    packed.insert(std::string(asset.path));
    auto bytes = config::decompress(asset);
    ASSERT_TRUE(bytes) << bytes.error();
    // The leading slash is cut off: joined to dist with it, the path would count as rooted and
    // replace dist.
    std::ifstream in(dist / std::string(asset.path).substr(1), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // Compared with == so that a mismatch prints the path and not two whole files.
    EXPECT_TRUE(*bytes == ss.str()) << asset.path;
  }
  // Equal sets catch both a built file that was not packed and a packed one that is no longer in
  // the build.
  EXPECT_EQ(packed, on_disk);
  EXPECT_TRUE(packed.contains("/index.html"));
}

TEST(PageAssets, LookupIgnoresTheQueryAndTypesFollowTheExtension) {
  ASSERT_NE(config::find_page_asset("/index.html?x=1#y"), nullptr);
  EXPECT_EQ(config::find_page_asset("/missing.html"), nullptr);
  // A path without its leading slash matches nothing.
  EXPECT_EQ(config::find_page_asset("index.html"), nullptr);
  EXPECT_EQ(config::content_type_for("/vendor/pdfjs/pdf.min.mjs"), "text/javascript; charset=utf-8");
  EXPECT_EQ(config::content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(config::content_type_for("/gf-teasers/berlin.jpg"), "image/jpeg");
}

// The packed table's largest Brotli entry: the one whose decode costs most. Null when the build
// packed none, which the tests that need one report as their failure.
const config::PageAsset* largest_packed() {
  // Raw entries are passed over, and the first of two equal sizes stays.
  const config::PageAsset* best = nullptr;
  for (const auto& a : config::page_assets())
    if (!a.raw && (!best || a.size > best->size)) best = &a;
  return best;
}

TEST(PageCache, DecodesEachFileOnceWhateverTheNumberOfLoadsOrCallers) {
  config::PageCache cache;
  const config::PageAsset* packed = largest_packed();
  ASSERT_NE(packed, nullptr) << "the page build has no Brotli entry";
  const auto& asset = *packed;
  EXPECT_FALSE(cache.ready(asset)) << "nothing is decoded before it is asked for";
  std::vector<std::thread> callers;
  // Each thread writes its own slot of a vector that no longer grows, so no lock is needed. A
  // failed load leaves null there; should all of them fail, the ready check below catches it.
  std::vector<const char*> seen(6, nullptr);
  for (std::size_t i = 0; i < seen.size(); ++i)
    callers.emplace_back([&, i] {
      auto bytes = cache.load(asset);
      if (bytes) seen[i] = bytes->view.data();
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(cache.decodes(), 1u);
  for (const char* p : seen) EXPECT_EQ(p, seen[0]) << "every caller gets the one decoded copy";
  auto again = cache.ready(asset);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->view.data(), seen[0]);
  EXPECT_EQ(again->view, *config::decompress(asset));
  ASSERT_TRUE(cache.load(asset));
  EXPECT_EQ(cache.decodes(), 1u);
}

TEST(PageCache, WarmingReadiesTheWindowsPagesAndTheBytesOutliveTheCache) {
  const config::PageAsset* packed = largest_packed();
  ASSERT_NE(packed, nullptr) << "the page build has no Brotli entry";
  const config::PageAsset* viewer_library = config::find_page_asset("/vendor/pdfjs/pdf.min.mjs");
  const config::PageAsset* main_page = config::find_page_asset("/index.html");
  ASSERT_NE(viewer_library, nullptr) << "the page build has no viewer library";
  ASSERT_NE(main_page, nullptr) << "the page build has no main page";
  // Declared outside the block so that it outlives the cache, which is destroyed before the last
  // comparison.
  std::optional<core::SharedBytes> kept;
  {
    config::PageCache cache;
    cache.warm();
    std::size_t left = 0;
    for (const auto& a : config::page_assets()) {
      auto bytes = cache.ready(a);
      // A raw entry whose length agrees needs no decoding and is ready even if warm passed it
      // over.
      const bool stored = a.raw && a.packed.size() == a.size;
      // The viewer's library waits for its first request; everything else is at hand.
      if (!config::PageCache::warmed_at_start(a) && !stored) {
        EXPECT_FALSE(bytes) << a.path;
        ++left;
        continue;
      }
      ASSERT_TRUE(bytes) << a.path;
      EXPECT_EQ(bytes->view.size(), a.size) << a.path;
    }
    // Shows that the branch above was taken; otherwise its check would have proved nothing.
    EXPECT_GT(left, 0u);
    EXPECT_FALSE(config::PageCache::warmed_at_start(*viewer_library));
    EXPECT_TRUE(config::PageCache::warmed_at_start(*main_page));
    std::size_t decoded = cache.decodes();
    cache.warm();
    EXPECT_EQ(cache.decodes(), decoded);
    // The largest entry may be one that warm left out, so it is loaded before ready is asked.
    ASSERT_TRUE(cache.load(*packed).has_value());
    kept = cache.ready(*packed);
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->view, *config::decompress(*packed));
}

TEST(PageCache, StoredFilesNeedNoDecodeAndDamagedOnesFailEveryTime) {
  static const unsigned char picture[] = {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10};
  static const unsigned char garbage[] = {0x1b, 0xff, 0x00, 0x42, 0x13};
  // One sound entry and two damaged ones: the second's bytes do not decode to the 100 it states,
  // and the third claims one byte more than it has.
  static const config::PageAsset table[] = {
      {"/a.jpg", {picture, sizeof picture}, sizeof picture, true},
      {"/b.js", {garbage, sizeof garbage}, 100, false},
      {"/c.jpg", {picture, sizeof picture}, sizeof picture + 1, true},
  };
  config::PageCache cache(table);
  auto stored = cache.ready(table[0]);
  ASSERT_TRUE(stored);
  EXPECT_EQ(static_cast<const void*>(stored->view.data()), static_cast<const void*>(picture))
      << "a stored file is served from the program's image, not a copy";
  EXPECT_EQ(stored->view.size(), sizeof picture);
  for (const auto* damaged : {&table[1], &table[2]}) {
    // Four loads, two for each damaged entry, make two decodes in all: the failure is remembered
    // and answered again.
    for (int round = 0; round < 2; ++round) {
      auto r = cache.load(*damaged);
      ASSERT_FALSE(r) << damaged->path;
      EXPECT_EQ(r.error(), "the packaged file " + std::string(damaged->path) + " is damaged");
      EXPECT_FALSE(cache.ready(*damaged));
    }
  }
  EXPECT_EQ(cache.decodes(), 2u) << "a failed decode is not tried again";
}

TEST(AppConfig, TheBuiltInIdentityAndMainWindow) {
  auto c = config::build_app_config();
  EXPECT_EQ(c.product_name, "Corvantis");
  EXPECT_EQ(c.version, "1.6.8");
  EXPECT_EQ(c.identifier, "org.selvane.corvantis.desktop");
  EXPECT_EQ(c.desktop_entry, "org.selvane.Corvantis");
  EXPECT_EQ(c.content_policy.size(), 229u);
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

TEST(AppConfig, TheDevelopmentRunsAddressAndPolicy) {
  auto c = config::build_app_config();
  // A build without a development address must leave all three texts empty; the values below hold
  // for the other builds.
  if (config::build::dev_pages_address.empty()) {
    EXPECT_EQ(c.dev_url, "");
    EXPECT_EQ(c.dev_content_policy, "");
    EXPECT_EQ(config::development_origin(), "");
    return;
  }
  EXPECT_EQ(c.dev_url, "http://localhost:1420/");
  EXPECT_EQ(config::development_origin(), "http://localhost:1420");
  EXPECT_EQ(c.dev_content_policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: asset: http://asset.localhost; font-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.localhost ws://localhost:1420; frame-src 'none'; object-src 'none'");
  EXPECT_EQ(c.dev_content_policy.size(), 249u);
}

}  // namespace
