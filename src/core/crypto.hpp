#pragma once

// SHA-256, hexadecimal and base64 (RFC 4648: the standard alphabet with padding, and the
// URL-safe alphabet without padding as PKCE and JWTs use it). Decoders are strict: they
// refuse any character outside the alphabet, misplaced or missing padding, white space and
// leftover bits that are not zero, so every accepted text has exactly one encoding.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace core {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::string_view data);
// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

// Lower-case hexadecimal, two digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// The decoded bytes (held in a string), or a lower-case text saying what is wrong.
std::expected<std::string, std::string> base64_decode(std::string_view text);

std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);
std::expected<std::string, std::string> base64url_decode(std::string_view text);

}  // namespace core
