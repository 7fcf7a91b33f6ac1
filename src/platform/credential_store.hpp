#pragma once
// The operating system's credential store: named text entries kept under one service name
// (the application identifier), outside every file of ours. On Linux it is the Secret Service
// (gnome-keyring, KWallet, KeePassXC…) reached through libsecret.
//
// Every call blocks, possibly for as long as the student takes to answer an unlock prompt of
// a locked keyring, so callers run them as blocking jobs (core::spawn_blocking), never on a
// runtime worker or the main thread. The store keeps no state between calls and may be used
// from several threads at once.
//
// Failure texts are the store's own, ready to be carried by an error for the log or the
// pages; a stored secret never appears in them.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct CredentialError {
  enum class Kind {
    no_service,  // no credential store answers (no session bus, or nothing on it provides one)
    locked,      // the store is locked and was not unlocked (prompt dismissed or impossible)
    other,       // any other failure of the store or of the stored data
  };
  Kind kind = Kind::other;
  // "Couldn't access platform secure storage: …" for the first two kinds,
  // "Platform secure storage failure: …" or "Data is not UTF-8 encoded" for the third.
  std::string text;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The entry's text exactly as stored (which may be empty), or none when there is no such
  // entry. A stored secret that is not UTF-8 text is a failure ("Data is not UTF-8 encoded").
  virtual std::expected<std::optional<std::string>, CredentialError> get(std::string_view entry) const = 0;

  // Replaces the entry's text, creating the entry when it does not exist. A value that is not
  // UTF-8 text (or holds a NUL byte) is refused and nothing is written.
  virtual std::expected<void, CredentialError> set(std::string_view entry, std::string_view value) const = 0;

  // Removes the entry. An entry that does not exist counts as removed.
  virtual std::expected<void, CredentialError> erase(std::string_view entry) const = 0;
};

// The store of the system this runs on, keeping its entries under `service`.
std::shared_ptr<const CredentialStore> make_credential_store(std::string service);

}  // namespace platform
