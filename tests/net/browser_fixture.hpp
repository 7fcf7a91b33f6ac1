#pragma once
// The browser sign-in tests' world: the local fake with Google's endpoints and the sign-in
// service's provider routes, a Net pointed at it, a runtime with its blocking pool, and a
// stand-in browser that the real opener starts.
//
// The stand-in browser is a desktop entry registered as the default handler of http and https
// addresses under a private XDG data and config home (set up once per process, before GLib
// reads the environment). Its script follows the address with curl, redirects included, just
// as a browser would, and leaves each visit (address, headers, page) for the test.
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "fakes/fake_services.hpp"
#include "net/apple.hpp"
#include "net/google.hpp"
#include "net/identity.hpp"
#include "net/net.hpp"
#include "platform/credential_store.hpp"

namespace browsertest {

// The private desktop of this process.
const std::filesystem::path& sandbox_dir();

// One visit of the stand-in browser, once it has ended.
struct Visit {
  std::string address;  // as the opener handed it over
  std::string final_address;
  std::string head;  // every answer's status line and headers, one after the other
  std::string body;  // the last answer's body
  int exit_code = -1;
};

// A credential store in memory, so that no test reaches this computer's keyring.
class MemoryStore : public platform::CredentialStore {
 public:
  std::expected<std::optional<std::string>, platform::CredentialError> get(std::string_view entry) const override;
  std::expected<void, platform::CredentialError> set(std::string_view entry, std::string_view value) const override;
  std::expected<void, platform::CredentialError> erase(std::string_view entry) const override;
  std::optional<std::string> value(std::string_view entry) const;

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::string, std::less<>> entries_;
};

// Access tokens of the fake's sign-in answers: their claims carry the account id.
std::string access_token_for(const std::string& account_id);
nlohmann::json signed_in_answer(const std::string& account_id);

class SignInTest : public ::testing::Test {
 protected:
  SignInTest();
  ~SignInTest() override;

  fakes::FakeServices fake;
  fakes::FakeGoogle google{fake};
  fakes::FakeProviderSignIn service{fake, &google};
  core::Runtime runtime;
  std::filesystem::path data_dir;
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::shared_ptr<net::Net> net;
  net::PendingLink pending;

  // Google's side pointed at the fake; a wait long enough that only a test of the time-out meets it.
  net::GoogleSignInOptions google_options(std::chrono::milliseconds wait = std::chrono::seconds(30));
  net::AppleSignInOptions apple_options(std::chrono::milliseconds wait = std::chrono::seconds(30));

  template <typename T>
  std::future<T> start(boost::asio::awaitable<T> task) {
    return runtime.spawn(std::move(task), boost::asio::use_future);
  }
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    auto f = start(std::move(task));
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) throw std::runtime_error("never ended");
    return f.get();
  }

  // The visits that have ended, oldest first; waits (up to 20 s) until there are `count`.
  std::vector<Visit> visits(std::size_t count);
  std::size_t visits_started() const;
};

}  // namespace browsertest
