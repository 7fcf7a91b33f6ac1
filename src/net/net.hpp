#pragma once

// Net: the one shared state of the service client, created once at start-up in the
// application data directory and looked up by every command and task that talks to the
// services. It holds the API client, the device identity and the student's sessions, with the
// locks that order the work on them:
//   - the renewal lock (one permit) before the session lock, never while holding it;
//   - the session lock before the device-identity lock;
//   - the mutex of `pending_refresh` only for a few field reads or writes.
// No lock is held across a network exchange or a credential-store call.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "config/build_settings.hpp"
#include "core/clock.hpp"
#include "core/sync.hpp"
#include "net/api_client.hpp"
#include "net/api_error.hpp"
#include "net/device_identity.hpp"
#include "net/exam_log_sink.hpp"
#include "net/hosts.hpp"
#include "net/session_state.hpp"
#include "net/sign_out_neighbours.hpp"
#include "net/vault.hpp"

namespace platform {
class PathResolver;
}

namespace net {

// The client's version text: the product version with the build suffix.
inline constexpr std::string_view kVersionText = config::build::version_text;

struct NetOptions {
  HostSettings hosts = HostSettings::from_build();
  // Settings of the HTTP side; none takes this build's (ApiClientOptions::from_build).
  std::optional<ApiClientOptions> api;
  // The credential store; none takes this computer's (system_credential_store).
  std::shared_ptr<const platform::CredentialStore> credential_store;
  // The clocks of the renewals and of the connections' idle age; none takes this computer's.
  std::shared_ptr<const core::Clock> clock;
};

class Net {
 public:
  // Loads (or makes) the device identity and builds the API client. Nothing is sent.
  static std::expected<std::shared_ptr<Net>, ApiError> create(std::filesystem::path data_dir, NetOptions options = {});

  const ApiClient& api() const { return *api_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const HostSettings& hosts() const { return hosts_; }

  // Host and token for a target and path; the caller holds `session_lock` for reading.
  std::expected<HostChoice, ApiError> host_for(const SessionState& state, Target target, std::string_view path) const {
    return net::host_for(hosts_, state, target, path);
  }

  // The credential store with this Net's keep-signed-in switch.
  VaultHandle vault() const { return VaultHandle{keep_signed_in, store_}; }
  // The clocks and the wait of the renewals.
  const core::Clock& clock() const { return *clock_; }

  // The exam log once it runs; until then a sink that drops everything. Never null.
  std::shared_ptr<ExamLogSink> exam_log() const;
  void set_exam_log(std::shared_ptr<ExamLogSink> sink);

  // The steps of sign-out that belong to other subsystems (a copy, taken under a lock).
  SignOutNeighbours sign_out_neighbours() const;
  // Lets a subsystem set its steps at set-up.
  void edit_sign_out_neighbours(const std::function<void(SignOutNeighbours&)>& edit);

  // Whether this computer may keep the refresh token in the credential store; shared with the vault.
  std::shared_ptr<std::atomic<bool>> keep_signed_in = std::make_shared<std::atomic<bool>>(true);

  core::AsyncRwLock session_lock;
  SessionState session;  // behind session_lock

  core::AsyncSemaphore renewal_lock{1};

  std::mutex pending_refresh_mutex;
  std::optional<PendingRefresh> pending_refresh;  // behind pending_refresh_mutex

  core::AsyncRwLock identity_lock;
  DeviceIdentity identity;  // behind identity_lock; written through to device.json

 private:
  Net() = default;
  std::shared_ptr<ApiClient> api_;
  std::filesystem::path data_dir_;
  HostSettings hosts_;
  std::shared_ptr<const platform::CredentialStore> store_;
  std::shared_ptr<const core::Clock> clock_;

  mutable std::mutex hooks_mutex_;  // guards the two below; held only to copy or replace
  std::shared_ptr<ExamLogSink> exam_log_;
  SignOutNeighbours sign_out_neighbours_;
};

// The set-up step's entry: the application data directory from the shell, then Net::create.
// Kind "storage" with the shell's text when there is no data directory.
std::expected<std::shared_ptr<Net>, ApiError> net_state_setup(const platform::PathResolver& paths,
                                                              NetOptions options = {});

// The answer of `clock_offset_ms`: the services' clock minus this computer's, and whether an
// answer has been measured yet.
struct ClockOffset {
  std::int64_t offset_ms = 0;
  bool synced = false;
  std::string serialize() const;  // {"offsetMs":…,"synced":…}
  nlohmann::json to_json() const;
  friend bool operator==(const ClockOffset&, const ClockOffset&) = default;
};

// The feature function of the command `clock_offset_ms`. Never fails; takes no lock.
ClockOffset clock_offset_ms(const Net& net);

}  // namespace net
