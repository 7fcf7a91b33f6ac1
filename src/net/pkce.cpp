#include "net/pkce.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/crypto.hpp"
#include "core/uuid.hpp"

namespace net {

std::string pkce_challenge(std::string_view verifier) {
  auto digest = core::sha256(verifier);
  return core::base64url_encode(std::span<const std::uint8_t>(digest));
}

PkcePair pkce_pair() {
  std::array<std::uint8_t, 32> bytes{};
  auto a = core::Uuid::v4(), b = core::Uuid::v4();
  std::copy(a.bytes.begin(), a.bytes.end(), bytes.begin());
  std::copy(b.bytes.begin(), b.bytes.end(), bytes.begin() + 16);
  PkcePair p;
  p.verifier = core::base64url_encode(std::span<const std::uint8_t>(bytes));
  p.challenge = pkce_challenge(p.verifier);
  return p;
}

PkcePair sign_in_verifier() {
  PkcePair p;
  p.verifier.reserve(96);
  for (int i = 0; i < 3; ++i) p.verifier += core::Uuid::v4().to_hex();
  p.challenge = pkce_challenge(p.verifier);
  return p;
}

std::string oauth_nonce() { return core::Uuid::v4().to_hex(); }

}  // namespace net
