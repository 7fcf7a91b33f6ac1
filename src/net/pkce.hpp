#pragma once

// The secrets of a browser sign-in: PKCE verifiers with their S256 challenges (RFC 7636) and
// the random state and nonce texts. Everything comes from the system's cryptographic random
// source (core/random.hpp); a failure of that source stops the program.

#include <string>
#include <string_view>

namespace net {

struct PkcePair {
  std::string verifier;
  std::string challenge;  // pkce_challenge(verifier)
};

// base64url without padding of the SHA-256 digest of the verifier's bytes: 43 characters.
std::string pkce_challenge(std::string_view verifier);

// The link pair: the verifier is base64url (no padding) of the 32 bytes of two fresh v4 UUIDs
// (43 characters); the challenge goes to the sign-in service as `linkChallenge`, the verifier
// confirms a later identity link.
PkcePair pkce_pair();

// The verifier of one browser exchange: the hexadecimal forms of three fresh v4 UUIDs, 96
// characters "0"-"9" and "a"-"f", with its challenge.
PkcePair sign_in_verifier();

// 32 lower-case hexadecimal characters of one fresh v4 UUID (the Google state and nonce).
std::string oauth_nonce();

}  // namespace net
