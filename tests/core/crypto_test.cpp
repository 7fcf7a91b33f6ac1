/*
 * Holds the hashing and base64 helpers to published vectors and to exact failure texts. Each
 * encoding vector runs through both alphabets and back again, so the encoders and decoders are
 * checked against the same strings. The refusals go to one decoder or the other by a flag, and the
 * position in a failure text counts from zero.
 */
#include "core/crypto.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input, hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::sha256_hex(c.input), c.hex) << c.input;
    // The raw digest must agree with the direct hex helper, so callers may use either route.
    EXPECT_EQ(core::to_hex(core::sha256(c.input)), c.hex);
  }
}

// RFC 7636, appendix B: the S256 challenge of the example verifier.
TEST(Sha256, PkceChallengeOfTheRfcExample) {
  EXPECT_EQ(core::base64url_encode(core::sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
  struct Case {
    std::string bytes, standard, url;
  };
  // The last two rows reach digits 62 and 63, where the alphabets differ: FB FF BF splits into 62,
  // 63, 62, 63. The explicit length 3 keeps the leading zero byte, at which a plain literal would
  // end.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {std::string("\0\x01\xfe", 3), "AAH+", "AAH-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(core::base64_encode(c.bytes), c.standard);
    EXPECT_EQ(core::base64url_encode(c.bytes), c.url);
    EXPECT_EQ(core::base64_decode(c.standard).value(), c.bytes);
    EXPECT_EQ(core::base64url_decode(c.url).value(), c.bytes);
  }
}

TEST(Base64, RefusesBadInput) {
  struct Case {
    bool url;
    std::string text, error;
  };
  // The standard form needs full groups of four with padding in the last group alone, so
  // "Zg==Zm8=" stops at position 2. Leftover bits must be zero, which leaves one spelling per byte
  // string: "Zg==" ends in g, 32 or 100000, while h is 100001 and its low four bits belong to no
  // byte.
  const Case cases[] = {
      {false, "Zg", "not valid base64: its length is not a multiple of 4"},
      {false, "Zg=", "not valid base64: its length is not a multiple of 4"},
      {false, "Z===", "not valid base64: misplaced padding at position 1"},
      {false, "Zg==Zm8=", "not valid base64: misplaced padding at position 2"},
      {false, "Zm9v====", "not valid base64: misplaced padding at position 4"},
      {false, "Zm9v\nYg=", "not valid base64: unexpected character at position 4"},
      {false, "Zm 9", "not valid base64: unexpected character at position 2"},
      {false, "Zm-_", "not valid base64: unexpected character at position 2"},
      {false, "Zh==", "not valid base64: its last character carries bits that are not zero"},
      {false, "Zm9=", "not valid base64: its last character carries bits that are not zero"},
      {true, "Zg==", "not valid base64url: padding is not allowed"},
      {true, "Zm+/", "not valid base64url: unexpected character at position 2"},
      {true, "Zm9vY", "not valid base64url: it ends with an incomplete group"},
      {true, "Zh", "not valid base64url: its last character carries bits that are not zero"},
      {true, "Zm9", "not valid base64url: its last character carries bits that are not zero"},
  };
  for (const auto& c : cases) {
    auto r = c.url ? core::base64url_decode(c.text) : core::base64_decode(c.text);
    // Asserted, because error() may be asked for only when no value is held.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

}  // namespace
