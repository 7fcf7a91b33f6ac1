#pragma once
// Shared helpers of the service-client tests: running a coroutine to its end, and an
// ApiClient pointed at an in-process fake of the services that trusts the fake's authority.
#include <chrono>
#include <cstdlib>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "fakes/fake_services.hpp"
#include "net/api_client.hpp"

namespace nettest {

// Runs the coroutine on an io_context of its own until it ends and hands back its result.
template <typename T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context ctx;
  auto done = boost::asio::co_spawn(ctx, std::move(task), boost::asio::use_future);
  ctx.run();
  return done.get();
}

// A proxy set in the environment must not stand between the tests and 127.0.0.1.
inline const bool no_proxy_for_loopback = [] {
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  return true;
}();

inline std::shared_ptr<net::ApiClient> client_for(const fakes::FakeServices& fake, std::string device_id = "dev-1") {
  auto c = net::ApiClient::create(std::move(device_id), "1.6.8+1", {.extra_ca_pem = fake.ca_pem()});
  if (!c) throw std::runtime_error(c.error().fmt());
  return *c;
}

class WithFake : public ::testing::Test {
 protected:
  fakes::FakeServices fake;
  std::shared_ptr<net::ApiClient> api = client_for(fake);

  net::ApiRequest get(std::string path) {
    net::ApiRequest r;
    r.host = fake.host();
    r.path = std::move(path);
    return r;
  }
  net::ApiResult send(net::ApiRequest r) { return run(api->read_answer(std::move(r))); }
};

}  // namespace nettest
