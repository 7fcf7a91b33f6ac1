#pragma once
// Shared helpers of the vault tests: which keyring the run has (see run-with-keyring.sh),
// secret-tool to look at what the real store holds, a runtime to run the vault's tasks on,
// and stores that fail on command.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "core/runtime.hpp"
#include "net/vault.hpp"
#include "platform/credential_store.hpp"

namespace vaulttest {

inline constexpr std::string_view kAppService = "org.selvane.corvantis.desktop";
inline constexpr std::string_view kTestService = "org.selvane.corvantis.vault-test";

// "unlocked", "locked", "none", or empty when the binary runs outside the wrapper.
inline std::string keyring_mode() {
  const char* mode = std::getenv("CORVANTIS_KEYRING");
  return mode ? mode : "";
}

#define REQUIRE_KEYRING(mode)                                                                        \
  do {                                                                                               \
    if (::vaulttest::keyring_mode() != (mode))                                                       \
      GTEST_SKIP() << "needs the " << (mode) << " keyring of tests/net/keyring/run-with-keyring.sh"; \
  } while (0)

struct Shell {
  int status = -1;
  std::string out;
};

// Runs a command line of fixed test texts through sh and collects its standard output.
inline Shell sh(const std::string& command) {
  Shell r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[256];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int raw = ::pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// What secret-tool finds for (service, account): none when there is no such item.
inline std::optional<std::string> lookup(std::string_view service, std::string_view account) {
  auto r = sh("secret-tool lookup service '" + std::string(service) + "' account '" + std::string(account) +
              "' 2>/dev/null");
  if (r.status != 0) return std::nullopt;
  return r.out;
}

// How many items secret-tool finds for (service, account).
inline int count_items(std::string_view service, std::string_view account) {
  auto r = sh("secret-tool search --all service '" + std::string(service) + "' account '" + std::string(account) +
              "' 2>/dev/null | grep -c '^\\[/' || true");
  return std::atoi(r.out.c_str());
}

// Stores bytes under (service, account) as another program would; printf's escapes allowed.
inline bool store_with_tool(std::string_view service, std::string_view account, std::string_view printf_value) {
  return sh("printf '" + std::string(printf_value) + "' | secret-tool store --label=test service '" +
            std::string(service) + "' account '" + std::string(account) + "'")
             .status == 0;
}

inline void clear_with_tool(std::string_view service) {
  (void)sh("secret-tool clear service '" + std::string(service) + "' 2>/dev/null");
}

// Runs one vault task on a started runtime and waits for its result.
template <typename T>
T run_task(core::Runtime& rt, boost::asio::awaitable<T> task) {
  return rt.spawn(std::move(task), boost::asio::use_future).get();
}

inline core::RuntimeOptions small_runtime() { return {.workers = 2, .blocking_threads = 4}; }

inline platform::CredentialError failure(platform::CredentialError::Kind kind, std::string text) {
  return {kind, std::move(text)};
}

// An in-memory store: each operation can be told to fail or to throw, and every call notes
// whether it ran on a worker of the runtime it was given.
class FakeStore final : public platform::CredentialStore {
 public:
  explicit FakeStore(core::Runtime* runtime = nullptr) : runtime_(runtime) {}

  std::optional<platform::CredentialError> fail_get, fail_set, fail_erase;
  bool throw_inside = false;

  std::expected<std::optional<std::string>, platform::CredentialError> get(std::string_view entry) const override {
    note("get");
    std::lock_guard lock(mutex_);
    if (fail_get) return std::unexpected(*fail_get);
    auto it = entries_.find(std::string(entry));
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  std::expected<void, platform::CredentialError> set(std::string_view entry, std::string_view value) const override {
    note("set");
    std::lock_guard lock(mutex_);
    if (fail_set) return std::unexpected(*fail_set);
    entries_[std::string(entry)] = std::string(value);
    return {};
  }
  std::expected<void, platform::CredentialError> erase(std::string_view entry) const override {
    note("erase");
    std::lock_guard lock(mutex_);
    if (fail_erase) return std::unexpected(*fail_erase);
    entries_.erase(std::string(entry));
    return {};
  }

  void put(std::string entry, std::string value) {
    std::lock_guard lock(mutex_);
    entries_[std::move(entry)] = std::move(value);
  }
  std::optional<std::string> held(const std::string& entry) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(entry);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  std::string calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool ran_on_worker() const { return on_worker_.load(); }

 private:
  void note(const char* op) const {
    if (runtime_ && runtime_->get_executor().running_in_this_thread()) on_worker_ = true;
    {
      std::lock_guard lock(mutex_);
      if (!calls_.empty()) calls_ += ",";
      calls_ += op;
    }
    if (throw_inside) throw std::runtime_error("the store fell over");
  }

  core::Runtime* runtime_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::string> entries_;
  mutable std::string calls_;
  mutable std::atomic<bool> on_worker_{false};
};

// The real store with deleting refused, as some Secret Service providers can be set up to do.
class RefusingErase final : public platform::CredentialStore {
 public:
  explicit RefusingErase(std::shared_ptr<const platform::CredentialStore> inner) : inner_(std::move(inner)) {}
  std::expected<std::optional<std::string>, platform::CredentialError> get(std::string_view entry) const override {
    return inner_->get(entry);
  }
  std::expected<void, platform::CredentialError> set(std::string_view entry, std::string_view value) const override {
    return inner_->set(entry, value);
  }
  std::expected<void, platform::CredentialError> erase(std::string_view) const override {
    return std::unexpected(failure(platform::CredentialError::Kind::other,
                                   "Platform secure storage failure: deleting items is not allowed"));
  }

 private:
  std::shared_ptr<const platform::CredentialStore> inner_;
};

inline std::shared_ptr<std::atomic<bool>> switch_set_to(bool on) { return std::make_shared<std::atomic<bool>>(on); }

}  // namespace vaulttest
