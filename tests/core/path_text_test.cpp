#include "core/path_text.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Utf16, PairsJoinAndLoneSurrogatesBecomeReplacementCharacters) {
  struct Case {
    const char* name;
    std::u16string in;
    std::string want;
    bool valid;
  };
  const Case cases[] = {
      {"ascii and two-byte", u"a\u00e9", "a\xc3\xa9", true},
      {"three-byte", u"\u20ac", "\xe2\x82\xac", true},
      {"a pair", u"\xd83d\xde00", "\xf0\x9f\x98\x80", true},
      {"a high surrogate at the end", u"x\xd83d", "x\xef\xbf\xbd", false},
      {"a low surrogate alone", u"\xde00y", "\xef\xbf\xbdy", false},
      {"two highs, then a low", u"\xd83d\xd83d\xde00", "\xef\xbf\xbd\xf0\x9f\x98\x80", false},
      {"empty", u"", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool valid = !c.valid;
    EXPECT_EQ(core::utf16_lossy(c.in, &valid), c.want);
    EXPECT_EQ(valid, c.valid);
  }
}

TEST(PathText, BrokenBytesAreReplacedOrRefused) {
  // Built from UTF-8 as such: a plain char string is read in the ANSI code page on Windows.
  const std::filesystem::path good(u8"/data/\u00e9t\u00e9");
  // A path that is no text: stray bytes on Linux, an unpaired surrogate on Windows, whose
  // paths are UTF-16.
#ifdef _WIN32
  const std::filesystem::path broken(std::wstring(L"/data/") + wchar_t(0xD800) + L"x");
#else
  const std::filesystem::path broken(
      "/data/\xff"
      "x");
#endif
  EXPECT_EQ(core::path_utf8(good), std::optional<std::string>("/data/\xc3\xa9t\xc3\xa9"));
  EXPECT_EQ(core::path_utf8_lossy(good), "/data/\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(core::path_utf8(broken), std::nullopt);
  EXPECT_EQ(core::path_utf8_lossy(broken), "/data/\xef\xbf\xbdx");
}

}  // namespace
