#pragma once

// A fresh exam log per test over a temporary data folder, a Net beside it whose sessions the
// test writes directly, and helpers to run a coroutine and read back what reached the queues.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "exam/log/telemetry.hpp"
#include "exam/log/telemetry_lines.hpp"
#include "exam/log/telemetry_queue.hpp"
#include "net/keyring/vault_fixture.hpp"
#include "net/net.hpp"
#include "net/net_fixture.hpp"

namespace linestest {

using nettest::run;

// A runtime that is never started: hand-over tasks spawned on it wait forever, so a test
// settles handed lines itself with the monotonic time it chooses.
inline void register_idle_runtime() {
  if (!core::find_object<core::Runtime>())
    core::register_object(std::make_shared<core::Runtime>(core::RuntimeOptions{.workers = 1, .blocking_threads = 1}));
}

// A new empty folder under the system's temporary folder.
inline std::filesystem::path fresh_dir() {
  static std::atomic<int> counter{0};
  auto d = std::filesystem::temp_directory_path() /
           ("cv-lines-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(d);
  return d;
}

class LinesTest : public ::testing::Test {
 protected:
  std::filesystem::path dir = fresh_dir();
  std::shared_ptr<net::Net> net = make_net();
  std::shared_ptr<exam::ExamLog> log =
      exam::ExamLog::create(dir / "data" / "telemetry", net, "0f1e2d3c-4b5a-4697-8877-665544332211");

  LinesTest() { register_idle_runtime(); }
  ~LinesTest() override {
    net->api().shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::shared_ptr<net::Net> make_net() {
    net::NetOptions o;
    o.credential_store = std::make_shared<vaulttest::FakeStore>();
    auto n = net::Net::create(dir / "data", std::move(o));
    if (!n) throw std::runtime_error(n.error().fmt());
    return *n;
  }

  // Enters an olympiad of the brand with a tenant session for the user.
  void enter(net::Brand brand, const std::string& user) {
    run([](std::shared_ptr<net::Net> n, net::Brand b, std::string u) -> boost::asio::awaitable<int> {
      auto guard = co_await n->session_lock.write();
      std::string org = "org-" + std::string(net::brand_slug(b));
      n->session.tenants[org] = net::TenantSession{org, "tok", "", u, b};
      n->session.entered_olympiad = org;
      co_return 0;
    }(net, brand, user));
  }

  void set_context(std::string application, std::optional<net::Brand> brand, std::optional<std::string> user,
                   std::optional<std::int64_t> q = std::nullopt) {
    log->context.with([&](auto& c) {
      c = exam::TelemetryContext{q, std::move(application), "tab-page", std::move(user), brand};
    });
  }

  // Every line on disk or in memory once the queued jobs ran, by monotonic stamp, then sequence.
  std::vector<exam::Row> queued() {
    std::promise<void> done;
    auto fut = done.get_future();
    log->submit([&done] { done.set_value(); });
    EXPECT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::vector<exam::Row> rows;
    for (auto& q : exam::scan_queues(log->root)) rows.push_back(std::move(q.row));
    for (auto& r : log->memory_rows.copy()) rows.push_back(std::move(r));
    std::stable_sort(rows.begin(), rows.end(), [](const exam::Row& a, const exam::Row& b) {
      return std::tie(a.mono_at, a.seq) < std::tie(b.mono_at, b.seq);
    });
    return rows;
  }
};

}  // namespace linestest
