#pragma once

// The recording service and object storage are both the in-process fake: presigned addresses
// point back at it (or, under the radosgw fixture, at the gateway for the tests that ask). A started runtime runs the
// tasks; a Net and a storage client of their own trust the fake's certificate authority.

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/runtime.hpp"
#include "fakes/fake_services.hpp"
#include "fakes/store_under_test.hpp"
#include "net/api_client.hpp"
#include "net/http.hpp"
#include "net/keyring/vault_fixture.hpp"
#include "net/net.hpp"
#include "record/upload/session_request.hpp"

namespace uploadtest {

inline std::filesystem::path fresh_dir() {
  static std::atomic<int> counter{0};
  auto d = std::filesystem::temp_directory_path() /
           ("cv-upload-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(d);
  return d;
}

inline constexpr net::Brand kBrand = 1;  // caskene

class UploadTest : public ::testing::Test {
 protected:
  UploadTest() = default;
  // The client's real-time limits (its time-outs) and the fake's delays shortened by one
  // factor, so a test of a long time-out keeps its proportions without its length.
  explicit UploadTest(double scale) : time_scale(scale) {}

  double time_scale = 1.0;
  fakes::FakeServices fake{fakes::FakeOptions{.time_scale = time_scale}};
  core::Runtime rt{core::RuntimeOptions{.workers = 2, .blocking_threads = 2}};
  bool started = (rt.start(), true);
  std::filesystem::path dir = fresh_dir();
  std::shared_ptr<net::Net> net = make_net();
  std::shared_ptr<net::http::Transport> transport = make_transport();
  std::shared_ptr<const net::http::Client> storage_client = std::make_shared<net::http::Client>(make_storage());
  const net::http::Client& storage = *storage_client;
  ~UploadTest() override {
    transport->shutdown();
    net->api().shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::shared_ptr<net::Net> make_net() {
    net::NetOptions o;
    const std::string h = fake.host();
    o.hosts = net::HostSettings{h, h, {h, h, h, h, h}};
    o.api = net::ApiClientOptions{.extra_ca_pem = fake.ca_pem() + fakes::outside_store_ca(), .time_scale = time_scale};
    o.credential_store = std::make_shared<vaulttest::FakeStore>();
    auto n = net::Net::create(dir / "data", std::move(o));
    if (!n) throw std::runtime_error(n.error().fmt());
    return *n;
  }
  std::shared_ptr<net::http::Transport> make_transport() {
    auto t = net::http::Transport::create({fake.ca_pem() + fakes::outside_store_ca()});
    if (!t) throw std::runtime_error(t.error());
    return *t;
  }
  net::http::Client make_storage() {
    auto c = net::http_client(transport, "test", 30, false);
    if (!c) throw std::runtime_error(c.error().message);
    return *c;
  }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return rt.spawn(std::move(task), boost::asio::use_future).get();
  }

  // A tenant session of the test's brand.
  void sign_in(const std::string& token = "tenant-token") {
    run([](std::shared_ptr<net::Net> n, std::string t) -> boost::asio::awaitable<int> {
      auto guard = co_await n->session_lock.write();
      n->session.tenants["org-c"] = net::TenantSession{"org-c", t, "", "u-1", kBrand};
      co_return 0;
    }(net, token));
  }

  record::upload::SessionContext context(std::optional<std::string> credential = std::nullopt) {
    return record::upload::SessionContext{"app-1", std::move(credential), net, kBrand};
  }
  std::shared_ptr<const record::upload::SessionContext> shared_context() {
    return std::make_shared<const record::upload::SessionContext>(context());
  }

  std::string storage_url(const std::string& path) { return "https://" + fake.host() + path; }
};

}  // namespace uploadtest
