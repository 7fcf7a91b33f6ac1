/*
 * Hashes with OpenSSL, and turns bytes into hexadecimal or base64 text and base64 back into bytes.
 * The public base64 functions are thin choices of alphabet and padding over one encode and one
 * decode, so both variants share their rules. Decoding checks every character before it converts
 * any and returns an error text on refusal, whereas a failed hash ends the process.
 */
#include "core/crypto.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace core {

namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// A view of the same memory, not a copy: the characters must outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string encode(std::span<const std::uint8_t> in, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // Three bytes form one 24-bit number, cut into four 6-bit indices: "Man" is 0x4d616e, giving
    // 19, 22, 5 and 46, so "TWFu".
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = in.size() - i;
  // One byte left over needs two digits, with the spare low bits zero: "M" gives 19 and 16, so
  // "TQ" or, when padded, "TQ==".
  if (rest == 1) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

int digit_value(char c, std::string_view alphabet) {
  auto pos = alphabet.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

// `padded`: the text must come in whole groups of four, with "=" filling the last; otherwise
// "=" is refused and the last group may be short.
std::expected<std::string, std::string> decode(std::string_view text, std::string_view alphabet, bool padded,
                                               std::string_view name) {
  auto fail = [&](std::string why) { return std::unexpected(fmt::format("not valid {}: {}", name, why)); };

  std::string_view body = text;
  if (padded) {
    if (text.size() % 4 != 0) return fail("its length is not a multiple of 4");
    // At most two "=" are stripped; a third stays in the body and is refused below: "A===" leaves
    // "A=" and fails at position 1.
    std::size_t pads = 0;
    while (pads < 2 && pads < body.size() && body[body.size() - 1 - pads] == '=') ++pads;
    body = body.substr(0, body.size() - pads);
  }
  // Every character is checked here, so digit_value cannot return -1 in the conversions below,
  // where the cast would turn it into a huge number.
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (digit_value(body[i], alphabet) < 0) {
      if (body[i] == '=')
        return fail(padded ? fmt::format("misplaced padding at position {}", i)
                           : std::string("padding is not allowed"));
      return fail(fmt::format("unexpected character at position {}", i));
    }
  }
  // A lone digit holds 6 bits, too few for a byte. Padded text never fails here: a multiple of 4
  // less at most two pads leaves a remainder of 0, 2 or 3.
  if (body.size() % 4 == 1) return fail("it ends with an incomplete group");

  std::string out;
  out.reserve(body.size() / 4 * 3 + 2);
  std::size_t i = 0;
  for (; i + 4 <= body.size(); i += 4) {
    std::uint32_t v = (std::uint32_t(digit_value(body[i], alphabet)) << 18) |
                      (std::uint32_t(digit_value(body[i + 1], alphabet)) << 12) |
                      (std::uint32_t(digit_value(body[i + 2], alphabet)) << 6) |
                      std::uint32_t(digit_value(body[i + 3], alphabet));
    out += static_cast<char>((v >> 16) & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
    out += static_cast<char>(v & 0xff);
  }
  std::size_t rest = body.size() - i;
  if (rest >= 2) {
    std::uint32_t v = (std::uint32_t(digit_value(body[i], alphabet)) << 18) |
                      (std::uint32_t(digit_value(body[i + 1], alphabet)) << 12);
    if (rest == 3) v |= std::uint32_t(digit_value(body[i + 2], alphabet)) << 6;
    // Two digits carry 12 bits for one byte and three carry 18 for two, leaving 4 or 2 spare bits.
    // "TR==" leaves 0x1000 here and is refused; "TQ==" leaves 0 and gives "M".
    std::uint32_t unused = rest == 2 ? (v & 0xffff) : (v & 0xff);
    if (unused != 0) return fail("its last character carries bits that are not zero");
    out += static_cast<char>((v >> 16) & 0xff);
    if (rest == 3) out += static_cast<char>((v >> 8) & 0xff);
  }
  return out;
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    // The return type has no room for an error, so a failure stops the process instead of passing
    // on a digest that is not valid.
    std::fputs("broken invariant: SHA-256 is not available\n", stderr);
    std::abort();
  }
  return digest;
}

Sha256Digest sha256(std::string_view data) { return sha256(as_bytes(data)); }

std::string sha256_hex(std::string_view data) { return to_hex(sha256(data)); }

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kStandard, true); }

std::string base64_encode(std::string_view bytes) { return encode(as_bytes(bytes), kStandard, true); }

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  return decode(text, kStandard, true, "base64");
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kUrl, false); }

std::string base64url_encode(std::string_view bytes) { return encode(as_bytes(bytes), kUrl, false); }

std::expected<std::string, std::string> base64url_decode(std::string_view text) {
  return decode(text, kUrl, false, "base64url");
}

}  // namespace core
