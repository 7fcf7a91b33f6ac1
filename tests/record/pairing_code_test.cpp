// The pairing code for the pages: the typed address and the QR drawing of the claim address,
// decoded back with the system's barcode reader.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "record/pairing_records.hpp"
#include "record/temp_dir.hpp"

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
  for (const auto& c : cases) EXPECT_EQ(pairing_code_address(c.url), c.want) << c.url;
}

constexpr std::string_view kDataPrefix = "data:image/svg+xml;base64,";

// The SVG inside a "qr" data address.
std::string svg_of(const std::string& qr) {
  EXPECT_EQ(qr.rfind(kDataPrefix, 0), 0u) << qr.substr(0, 40);
  auto svg = core::base64_decode(std::string_view(qr).substr(kDataPrefix.size()));
  EXPECT_TRUE(svg) << svg.error();
  return svg ? *svg : std::string();
}

std::string attribute(const std::string& svg, const std::string& name) {
  auto at = svg.find(" " + name + "=\"");
  if (at == std::string::npos) return {};
  at += name.size() + 3;
  return svg.substr(at, svg.find('"', at) - at);
}

TEST(PairingCodeText, Answer) {
  SlotTokenResponse token{"ct-secret", "ABCD1234", "ftp://x/claim", "2026-03-07T12:00:00Z", "2026-03-07T11:10:00Z"};
  auto code = pairing_code(token, "cam-1");
  ASSERT_TRUE(code) << code.error();
  std::string text = core::json::to_text(*code);
  EXPECT_EQ(text.rfind(R"({"humanCode":"ABCD1234","qr":"data:image/svg+xml;base64,)", 0), 0u) << text.substr(0, 80);
  EXPECT_NE(text.find(R"(","codeExpiresAt":"2026-03-07T11:10:00Z","expiresAt":"2026-03-07T12:00:00Z",)"
                      R"("slot":"cam-1","codeAddress":null})"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("ct-secret"), std::string::npos) << "the claim token is not passed on";
  const std::string svg = svg_of(code->qr);
  EXPECT_EQ(svg.rfind(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)", 0), 0u) << svg.substr(0, 80);
  EXPECT_NE(svg.find(R"(fill="#ffffff")"), std::string::npos);
  EXPECT_NE(svg.find(R"(fill="#000000")"), std::string::npos);
  EXPECT_EQ(attribute(svg, "shape-rendering"), "crispEdges");
}

// The picture's side by QR version: 21 + 4 per version modules, 8 more of quiet zone, and the
// fewest whole pixels per module that reach 240.
TEST(QrDrawingSize, NeverUnder240PixelsAtAnyVersion) {
  struct Case {
    const char* name;
    std::string address;
    int side;
  } cases[] = {
      {"version 1 (alphanumeric)", "HTTPS://A.B/C", 261},                       // 29 modules, 9 px
      {"version 2 (26 bytes)", "https://p.example/c/abcdef", 264},              // 33 modules, 8 px
      {"version 40 (2331 bytes)", "https://p/" + std::string(2321, 'z'), 370},  // 185 modules, 2 px
      // Numeric segments: 5000 digits fit (in version 38, 177 modules) only because the encoder
      // splits the text by mode; as bytes they would not fit at all.
      {"digits past the byte capacity", "https://p/" + std::string(5000, '7'), 354},
  };
  for (const auto& c : cases) {
    auto svg = pairing_qr_svg(c.address);
    ASSERT_TRUE(svg) << c.name << ": " << svg.error();
    const std::string side = std::to_string(c.side);
    EXPECT_EQ(attribute(*svg, "width"), side) << c.name;
    EXPECT_EQ(attribute(*svg, "height"), side) << c.name;
    EXPECT_EQ(attribute(*svg, "viewBox"), "0 0 " + side + " " + side) << c.name;
  }
  for (int version = 1; version <= 40; ++version) {
    const int modules = 17 + 4 * version;
    const int unit = qr_unit(modules);
    EXPECT_GE(unit * (modules + 8), 240) << version;
    EXPECT_LT((unit - 1) * (modules + 8), 240) << version;
  }
}

TEST(QrDrawingSize, EveryModuleIsOneSquareOfTheUnit) {
  auto svg = pairing_qr_svg("HTTPS://A.B/C");
  ASSERT_TRUE(svg) << svg.error();
  const std::string d = attribute(*svg, "d");
  // The top-left finder pattern: its first dark module sits right inside the quiet zone.
  EXPECT_EQ(d.rfind("M36 36h9v9h-9v-9M45 36h9v9h-9v-9", 0), 0u) << d.substr(0, 60);
}

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

class QrDrawing : public testing::TempDir {};

// Decoded back with the system's SVG renderer and barcode reader (librsvg2-bin and
// zbar-tools, both installed by scripts/setup for the tests).
TEST_F(QrDrawing, DecodesBackToTheClaimAddress) {
  ASSERT_TRUE(have("rsvg-convert") && have("zbarimg")) << "needs rsvg-convert (librsvg2-bin) and zbarimg (zbar-tools)";
  for (std::string url :
       {std::string("https://pair.example.com:8443/claim/3f9a?code=ABCD1234&x=\"<y>\""), std::string("HTTPS://A.B/C"),
        "https://p.example/c/" + std::string(600, 'z'), "https://p/" + std::string(1200, '7') + "/ab"}) {
    auto qr = draw_pairing_qr(url);
    ASSERT_TRUE(qr) << qr.error();
    put(dir_ / "qr.svg", svg_of(*qr));
    std::string cmd = "rsvg-convert -b white -o '" + (dir_ / "qr.png").string() + "' '" + (dir_ / "qr.svg").string() +
                      "' && zbarimg --quiet --raw '" + (dir_ / "qr.png").string() + "' 2>/dev/null";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    EXPECT_EQ(::pclose(pipe), 0) << cmd;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(out, url) << url.size();
  }
}

TEST(QrDrawingLimits, TooLongFailsWithTheEncodersReason) {
  auto qr = draw_pairing_qr("https://p/" + std::string(2322, 'z'));
  ASSERT_FALSE(qr);
  EXPECT_EQ(qr.error(), "the pairing code could not be drawn: " + std::string(std::strerror(ERANGE))) << qr.error();
  SlotTokenResponse token{"ct", "ABCD1234", std::string(5000, 'a'), "e", "c"};
  auto code = pairing_code(token, "cam-2");
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().rfind("the pairing code could not be drawn: ", 0), 0u);
}

}  // namespace
}  // namespace record
