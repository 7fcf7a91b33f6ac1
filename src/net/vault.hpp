#pragma once
// The vault: the only code that touches the operating system's credential store. It keeps
// the student's refresh token (so a student who asked to stay signed in is signed in again at
// the next start) and the camera-slot grant's credential, each in an entry of its own under
// the application identifier as the service.
//
// Two layers. The blocking operations (vault_get, vault_set, vault_delete, vault_erase) call
// the store and run only inside jobs of the runtime's blocking pool. The asynchronous ones
// (vault_read, vault_write, vault_remove, vault_clear) start such a job with their own share
// of the handle and wait for it without blocking their task; a job that cannot finish gives a
// "storage" error carrying the runtime's description. Every failure is one ApiError of kind
// "storage" with the store's own text; nothing is retried and nothing is logged here except
// the one note below, so callers decide.
//
// A missing entry is never an error: reading gives none, deleting counts as done. A stored
// empty text reads as none. With no credential store on the session bus at all, reading gives
// none (a computer without a keyring simply remembers nothing) while writing and deleting fail.
//
// The vault has no lock and keeps no state; callers never hold the session lock of Net while
// they wait for it.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/api_error.hpp"
#include "platform/credential_store.hpp"

namespace net {

enum class VaultEntry : std::uint8_t {
  refresh_token = 0,    // the main session's refresh token
  recording_grant = 1,  // the camera-slot grant's credential
};

inline constexpr std::string_view kRefreshTokenEntry = "svo-refresh-token";
inline constexpr std::string_view kRecordingGrantEntry = "recording-slot-grant";

std::string_view entry_name(VaultEntry entry);

// What every vault call is given. Cheap to copy: each job gets its own share.
struct VaultHandle {
  // Net's keep-signed-in switch: while it is off, the refresh-token entry is not written.
  std::shared_ptr<std::atomic<bool>> keep_signed_in;
  // The credential store; make_vault_handle puts this computer's in.
  std::shared_ptr<const platform::CredentialStore> store;
};

// This computer's credential store under the application identifier, made once per process.
std::shared_ptr<const platform::CredentialStore> system_credential_store();

// A handle over this computer's credential store with the given switch (Net::keep_signed_in).
VaultHandle make_vault_handle(std::shared_ptr<std::atomic<bool>> keep_signed_in);

using VaultValue = std::expected<std::optional<std::string>, ApiError>;
using VaultWritten = std::expected<bool, ApiError>;
using VaultDone = std::expected<void, ApiError>;

// What clearing an entry achieved. The store may refuse to delete an entry while still letting
// it be written; the entry is then overwritten with an empty text, which reads as nothing
// stored, so the next start does not silently sign the student back in.
struct VaultClear {
  enum class Result {
    deleted,      // the entry is gone (or never existed)
    emptied,      // the delete was refused; the entry now holds an empty text
    kept,         // neither worked: the old value may still be read back
    unreachable,  // no credential store answered; nothing can be read back through it now
  };
  Result result = Result::kept;
  std::optional<ApiError> delete_error;  // why the delete failed (every result but deleted)
  std::optional<ApiError> empty_error;   // why the overwrite failed too, when it was tried

  // Whether a credential may still be stored, for the session status the caller answers.
  bool still_stored() const { return result == Result::kept; }
};

// --- blocking: run only on the blocking pool ----------------------------------------------

// The entry's text; none when it does not exist, is empty, or no store is running.
VaultValue vault_get(const VaultHandle& handle, VaultEntry entry);

// Writes the value and answers true; answers false without touching the store when the entry
// is the refresh token and keep-signed-in is off (the switch is read once, now).
VaultWritten vault_set(const VaultHandle& handle, VaultEntry entry, std::string value);

// Deletes the entry; an entry that does not exist counts as deleted.
VaultDone vault_delete(const VaultHandle& handle, VaultEntry entry);

// Deletes the entry, and when the store refuses, overwrites it with an empty text. The
// overwrite is not a save: it happens whatever keep-signed-in says. A locked store or no
// store at all is not asked twice: the overwrite would fail the same way.
VaultClear vault_erase(const VaultHandle& handle, VaultEntry entry);

// --- asynchronous: call from any task of the runtime ----------------------------------------

boost::asio::awaitable<VaultValue> vault_read(VaultHandle handle, VaultEntry entry);
boost::asio::awaitable<VaultWritten> vault_write(VaultHandle handle, VaultEntry entry, std::string value);
boost::asio::awaitable<VaultDone> vault_remove(VaultHandle handle, VaultEntry entry);
// A job that could not finish counts as kept: nothing says the entry went away.
boost::asio::awaitable<VaultClear> vault_clear(VaultHandle handle, VaultEntry entry);

}  // namespace net
