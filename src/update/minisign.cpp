/*
 * Verifies a package in memory against a minisign key and returns the trusted comment only after
 * two signatures hold: one over the file or its hash, one over that signature plus the comment.
 * Key and signature texts are split into lines, decoded and checked for exact size before their
 * bytes reach libsodium. The key check on its own uses the same key reader, so both accept the
 * same key texts.
 */
#include "update/minisign.hpp"

#include <array>
#include <vector>

#include <sodium.h>

#include "core/crypto.hpp"

namespace update {
namespace {

constexpr std::size_t kKeyIdBytes = 8;

struct PublicKey {
  std::string key_id;
  std::string key;  // crypto_sign_PUBLICKEYBYTES
};

// The lines of a text, each without its line end; blank lines left out.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the given text, which must outlive them. A line holding only a carriage
  // return counts as blank.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::expected<PublicKey, std::string> read_key(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.empty()) return std::unexpected(std::string("the update key is empty"));
  // A key file: a comment line, then the key line.
  auto decoded = core::base64_decode(lines.back());
  if (!decoded) return std::unexpected("the update key is not base64: " + decoded.error());
  // 2 + 8 + 32 = 42 bytes: the tag at 0, the key id from 2 and the key from 10. The exact size is
  // what lets ed25519_holds take the key without a length.
  if (decoded->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || !decoded->starts_with("Ed"))
    return std::unexpected(std::string("the update key is not a minisign Ed25519 public key"));
  return PublicKey{decoded->substr(2, kKeyIdBytes), decoded->substr(2 + kKeyIdBytes)};
}

bool sodium_ready() {
  // Runs once, even with several threads calling. sodium_init answers 1 when the library was
  // already started, so only a negative result is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// libsodium reads a fixed 64 bytes of signature and 32 of key, so callers must check both sizes
// first.
bool ed25519_holds(std::string_view signature, std::string_view message, std::string_view key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

}  // namespace

// Checks only the form of the key, not whether it belongs to any signature.
std::expected<void, std::string> minisign_key_check(std::string_view public_key) {
  auto key = read_key(public_key);
  if (!key) return std::unexpected(key.error());
  return {};
}

std::expected<std::string, std::string> minisign_verify(std::string_view public_key, std::string_view signature,
                                                        std::string_view file) {
  if (!sodium_ready()) return std::unexpected(std::string("the signature library could not start"));
  auto key = read_key(public_key);
  if (!key) return std::unexpected(key.error());

  // untrusted comment, signature, trusted comment, global signature.
  auto lines = lines_of(signature);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string("the signature is not a minisign signature"));
  auto sig = core::base64_decode(lines[1]);
  // 2 + 8 + 64 = 74 bytes, which leaves exactly one Ed25519 signature after the tag and key id.
  if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES)
    return std::unexpected(std::string("the signature is not a minisign signature"));
  const std::string algorithm = sig->substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed") return std::unexpected("the signature uses an unknown algorithm");
  // Comparing ids first lets a wrong key be told apart from a changed file; the proof itself is
  // the signature check below.
  if (sig->substr(2, kKeyIdBytes) != key->key_id)
    return std::unexpected(std::string("the package was signed with another key"));
  // A view into the decoded bytes, so sig must stay alive and unchanged to the end.
  const std::string_view file_sig = std::string_view(*sig).substr(2 + kKeyIdBytes);

  bool holds = false;
  if (algorithm == "ED") {
    // The full 64 bytes are needed, because a shorter BLAKE2b output is a different hash and not a
    // prefix of this one.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                       nullptr, 0);
    holds =
        ed25519_holds(file_sig, std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()), key->key);
  } else {
    holds = ed25519_holds(file_sig, file, key->key);
  }
  if (!holds) return std::unexpected(std::string("the package's signature does not match"));

  // The trusted comment is signed together with the file's signature.
  auto global = core::base64_decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES)
    return std::unexpected(std::string("the signature's trusted comment is not signed"));
  // The signed message is the 64 raw signature bytes followed by the comment without its "trusted
  // comment: " label. This ties the comment to this one file, so it cannot be moved to another
  // signature.
  std::string signed_comment(file_sig);
  signed_comment += lines[2].substr(kTrusted.size());
  if (!ed25519_holds(*global, signed_comment, key->key))
    return std::unexpected(std::string("the signature's trusted comment does not match"));
  return std::string(lines[2].substr(kTrusted.size()));
}

}  // namespace update
