// The pairing code for the pages: the typed address and the QR drawing of the claim address,
// decoded back with the system's barcode reader.

#include "record/pairing_records.hpp"

#include "record/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace record {
namespace {

TEST(CodeAddress, FromTheClaimAddress) {
  struct Case {
    const char* url;
    std::optional<std::string> want;
  } cases[] = {
      {"https://Pair.Example.com:8443/claim/abc?x=1#f", "pair.example.com:8443/hop-in"},
      {"https://pair.example.com/claim/abc", "pair.example.com/hop-in"},
      {"https://pair.example.com:443/claim", "pair.example.com/hop-in"},
      {"http://pair.example.com:80/claim", "pair.example.com/hop-in"},
      {"http://pair.example.com:443/claim", "pair.example.com:443/hop-in"},
      {"HTTPS://user:pw@pair.example.com/claim", "pair.example.com/hop-in"},
      {"https://127.0.0.1:9000", "127.0.0.1:9000/hop-in"},
      {"https://[::1]:9000/c", "[::1]:9000/hop-in"},
      {"https://pair.example.com:/c", "pair.example.com/hop-in"},
      {"ftp://pair.example.com/c", std::nullopt},
      {"pair.example.com/claim", std::nullopt},
      {"https:///claim", "claim/hop-in"},  // extra slashes are skipped, as browsers do
      {"https://", std::nullopt},
      {"https://?q", std::nullopt},
      {"https://pair.example.com:99999/c", std::nullopt},
      {"https://pair.example.com:8x/c", std::nullopt},
      {"https://pa ir.example.com/c", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(code_address(c.url), c.want) << c.url;
}

TEST(PairingCodeText, Answer) {
  SlotTokenResponse token{"ct", "ABCD1234", "ftp://x/claim", "2026-03-07T12:00:00Z", "2026-03-07T11:10:00Z"};
  auto code = pairing_code(token, "cam-1");
  ASSERT_TRUE(code) << code.error();
  std::string text = core::json::to_text(*code);
  EXPECT_EQ(text.substr(0, 36), R"({"humanCode":"ABCD1234","qr":"<svg x)");
  EXPECT_NE(text.find(R"(</svg>","codeExpiresAt":"2026-03-07T11:10:00Z","expiresAt":"2026-03-07T12:00:00Z",)"
                      R"("slot":"cam-1","codeAddress":null})"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("claim"), std::string::npos) << "the claim address itself is not passed on";
  EXPECT_NE(code->qr.find(R"(fill="#ffffff")"), std::string::npos);
  EXPECT_NE(code->qr.find(R"(fill="#000000")"), std::string::npos);
}

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

class QrDrawing : public testing::TempDir {};

TEST_F(QrDrawing, DecodesBackToTheClaimAddress) {
  if (!have("rsvg-convert") || !have("zbarimg")) GTEST_SKIP() << "needs rsvg-convert (librsvg2-bin) and zbarimg (zbar-tools)";
  for (std::string url : {std::string("https://pair.example.com:8443/claim/3f9a?code=ABCD1234&x=\"<y>\""),
                          "https://p.example/c/" + std::string(600, 'z')}) {
    auto svg = qr_svg(url);
    ASSERT_TRUE(svg) << svg.error();
    put(dir_ / "qr.svg", *svg);
    std::string cmd = "rsvg-convert -w 600 -b white -o '" + (dir_ / "qr.png").string() + "' '" +
                      (dir_ / "qr.svg").string() + "' && zbarimg --quiet --raw '" + (dir_ / "qr.png").string() + "' 2>/dev/null";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    EXPECT_EQ(::pclose(pipe), 0) << cmd;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(out, url);
  }
}

TEST(QrDrawingLimits, TooLongFailsWithAText) {
  auto svg = qr_svg(std::string(5000, 'a'));
  ASSERT_FALSE(svg);
  EXPECT_EQ(svg.error().rfind("the address could not be drawn as a QR code: ", 0), 0u) << svg.error();
}

}  // namespace
}  // namespace record
