#pragma once
// Checks a minisign signature: the Ed25519 signature of a file (of its BLAKE2b-512 hash for
// the prehashed form "ED", of its bytes for the original form "Ed"), made with the key whose
// id the signature names, and the second signature over it and its trusted comment.
#include <expected>
#include <string>
#include <string_view>

namespace update {

// `public_key` is the key line of a minisign public key (base64 of "Ed", the 8-byte key id and
// the 32-byte key), or the whole key file with its comment line; `signature` is the text of
// the signature file. Answers the trusted comment when both signatures hold, else why not.
std::expected<std::string, std::string> minisign_verify(std::string_view public_key, std::string_view signature,
                                                        std::string_view file);

// Whether the text is a minisign public key this check can use (see above).
std::expected<void, std::string> minisign_key_check(std::string_view public_key);

}  // namespace update
