#include "net/vault.hpp"

#include <utility>

#include "config/app_config.hpp"
#include "core/runtime.hpp"
#include "shell/log.hpp"

namespace net {
namespace {

using platform::CredentialError;

ApiError storage_error(const CredentialError& e) { return ApiError::storage(e.text); }

const platform::CredentialStore* store_of(const VaultHandle& handle) { return handle.store.get(); }

ApiError no_store() { return ApiError::storage("Couldn't access platform secure storage: no credential store"); }

bool keeps_signed_in(const VaultHandle& handle) {
  return !handle.keep_signed_in || handle.keep_signed_in->load(std::memory_order_acquire);
}

}  // namespace

std::string_view entry_name(VaultEntry entry) {
  switch (entry) {
    case VaultEntry::refresh_token:
      return kRefreshTokenEntry;
    case VaultEntry::recording_grant:
      return kRecordingGrantEntry;
  }
  return kRefreshTokenEntry;
}

std::shared_ptr<const platform::CredentialStore> system_credential_store() {
  static const std::shared_ptr<const platform::CredentialStore> store =
      platform::make_credential_store(config::build_app_config().identifier);
  return store;
}

VaultHandle make_vault_handle(std::shared_ptr<std::atomic<bool>> keep_signed_in) {
  return VaultHandle{std::move(keep_signed_in), system_credential_store()};
}

VaultValue vault_get(const VaultHandle& handle, VaultEntry entry) {
  const auto* store = store_of(handle);
  if (!store) return std::unexpected(no_store());
  auto value = store->get(entry_name(entry));
  if (!value) {
    if (value.error().kind == CredentialError::Kind::no_service) {
      // A desktop without a keyring: nothing was ever kept, and saying so at every start
      // would only alarm the student. Saving still reports its failure.
      shell::log_line("keyring", "no credential store answered; reading as nothing stored: " + value.error().text);
      return std::optional<std::string>();
    }
    return std::unexpected(storage_error(value.error()));
  }
  if (!*value || (*value)->empty()) return std::optional<std::string>();
  return std::move(*value);
}

VaultWritten vault_set(const VaultHandle& handle, VaultEntry entry, std::string value) {
  if (entry == VaultEntry::refresh_token && !keeps_signed_in(handle)) return false;
  const auto* store = store_of(handle);
  if (!store) return std::unexpected(no_store());
  if (auto written = store->set(entry_name(entry), value); !written)
    return std::unexpected(storage_error(written.error()));
  return true;
}

VaultDone vault_delete(const VaultHandle& handle, VaultEntry entry) {
  const auto* store = store_of(handle);
  if (!store) return std::unexpected(no_store());
  if (auto erased = store->erase(entry_name(entry)); !erased) return std::unexpected(storage_error(erased.error()));
  return {};
}

VaultClear vault_erase(const VaultHandle& handle, VaultEntry entry) {
  VaultClear outcome;
  const auto* store = store_of(handle);
  if (!store) {
    outcome.result = VaultClear::Result::unreachable;
    outcome.delete_error = no_store();
    return outcome;
  }
  auto erased = store->erase(entry_name(entry));
  if (erased) {
    outcome.result = VaultClear::Result::deleted;
    return outcome;
  }
  outcome.delete_error = storage_error(erased.error());
  switch (erased.error().kind) {
    case CredentialError::Kind::no_service:
      outcome.result = VaultClear::Result::unreachable;
      return outcome;
    // A write needs the same unlock the student just refused; asking again would only
    // put up a second prompt.
    case CredentialError::Kind::locked:
      outcome.result = VaultClear::Result::kept;
      return outcome;
    case CredentialError::Kind::other:
      break;
  }
  if (auto emptied = store->set(entry_name(entry), ""); !emptied) {
    outcome.result = VaultClear::Result::kept;
    outcome.empty_error = storage_error(emptied.error());
    return outcome;
  }
  outcome.result = VaultClear::Result::emptied;
  return outcome;
}

boost::asio::awaitable<VaultValue> vault_read(VaultHandle handle, VaultEntry entry) {
  auto job = [handle = std::move(handle), entry] { return vault_get(handle, entry); };
  auto joined = co_await core::spawn_blocking(std::move(job));
  if (!joined) co_return std::unexpected(ApiError::storage(joined.error().message));
  co_return std::move(*joined);
}

boost::asio::awaitable<VaultWritten> vault_write(VaultHandle handle, VaultEntry entry, std::string value) {
  auto job = [handle = std::move(handle), entry, value = std::move(value)]() mutable {
    return vault_set(handle, entry, std::move(value));
  };
  auto joined = co_await core::spawn_blocking(std::move(job));
  if (!joined) co_return std::unexpected(ApiError::storage(joined.error().message));
  co_return *joined;
}

boost::asio::awaitable<VaultDone> vault_remove(VaultHandle handle, VaultEntry entry) {
  auto job = [handle = std::move(handle), entry] { return vault_delete(handle, entry); };
  auto joined = co_await core::spawn_blocking(std::move(job));
  if (!joined) co_return std::unexpected(ApiError::storage(joined.error().message));
  co_return std::move(*joined);
}

boost::asio::awaitable<VaultClear> vault_clear(VaultHandle handle, VaultEntry entry) {
  auto job = [handle = std::move(handle), entry] { return vault_erase(handle, entry); };
  auto joined = co_await core::spawn_blocking(std::move(job));
  if (!joined) {
    VaultClear outcome;
    outcome.result = VaultClear::Result::kept;
    outcome.delete_error = ApiError::storage(joined.error().message);
    co_return outcome;
  }
  co_return std::move(*joined);
}

}  // namespace net
