#pragma once
// A signed-in student with two olympiads over the local fake, a data directory of their own,
// and the program's registry holding the service client, the paths and the windows.
#include <fstream>

#include <gmock/gmock.h>

#include "account/seen_deletion.hpp"
#include "core/registry.hpp"
#include "fakes/fake_paths.hpp"
#include "fakes/fake_windows.hpp"
#include "net/session_fixture.hpp"
#include "record/manifest.hpp"
#include "shell/guard_fakes.hpp"

namespace deletiontest {

namespace fs = std::filesystem;

inline constexpr const char* kDeletion = "/api/user/my/account-deletion";
inline constexpr const char* kOverview = "/api/user/my/overview";

class DeletionTest : public sessiontest::SessionTest {
 protected:
  std::shared_ptr<fakes::FakePaths> paths = std::make_shared<fakes::FakePaths>(dir / "data");
  fakes::FakeWindows windows;

  void SetUp() override {
    core::registry_detail::clear_for_tests();
    core::register_object(net);
    core::register_object<platform::PathResolver>(paths);
    core::register_object(std::make_shared<account::SeenDeletionRecord>());
    windows.open = {"main"};
  }
  void TearDown() override { core::registry_detail::clear_for_tests(); }

  // The record the code under test finds, as set-up registers it.
  static account::SeenDeletionRecord& seen_deletion() { return core::object<account::SeenDeletionRecord>(); }

  // Signs `account` in with the olympiads brevolt ("org-b") and caskene ("org-c") and a
  // tenant session of each.
  void sign_in(const std::string& account = "acc1") {
    run([](std::shared_ptr<net::Net> n, std::string account) -> boost::asio::awaitable<void> {
      auto w = co_await n->session_lock.write();
      n->session = {};
      n->session.main = net::SignInTokens{sessiontest::access_for(account), "refresh", account};
      n->session.olympiads = std::vector<net::OlympiadEntry>{{"org-b", "brevolt", "B"}, {"org-c", "caskene", "C"}};
      n->session.tenants["org-b"] = net::TenantSession{"org-b", "tb", "", "tu-b", 0};
      n->session.tenants["org-c"] = net::TenantSession{"org-c", "tc", "", "tu-c", 1};
    }(net, account));
  }
  void sign_out() {
    run([](std::shared_ptr<net::Net> n) -> boost::asio::awaitable<void> {
      auto w = co_await n->session_lock.write();
      n->session = {};
    }(net));
  }

  // The overview of each portal, told apart by its tenant token; "fail" answers 500.
  void overviews(nlohmann::json brevolt, nlohmann::json caskene) {
    fake.on("GET", kOverview, [brevolt, caskene](const fakes::Recorded& r) {
      auto auth = r.header("Authorization").value_or("");
      const nlohmann::json& answer = auth == "Bearer tb" ? brevolt : caskene;
      if (answer == "fail") return fakes::Reply::json(500, {{"message", "down"}});
      return fakes::Reply::json(200, answer);
    });
  }
  std::size_t requests_to(std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : fake.requests())
      if (r.path == path) ++n;
    return n;
  }

  // A stretch folder Recording/<app>/<slot>/<session> with its manifest.
  fs::path stretch(const std::string& app, const std::string& slot, const std::string& session,
                   std::optional<std::string> brand = std::nullopt, std::vector<record::PartRecord> parts = {}) {
    record::Manifest m;
    m.session_id = session;
    m.application_id = app;
    m.slot = slot;
    m.brand = std::move(brand);
    m.parts = std::move(parts);
    auto folder = *paths->data / "Recording" / app / slot / session;
    fs::create_directories(folder);
    std::ofstream(folder / "manifest.json") << core::json::to_text(m, core::json::Layout::indented);
    return folder;
  }
  void folder(const fs::path& rel) { fs::create_directories(*paths->data / rel); }

  // Runs a task, doing the work it posts to the main thread here.
  template <typename T>
  T drive(boost::asio::awaitable<T> task) {
    auto f = rt.spawn(std::move(task), boost::asio::use_future);
    return guard_fakes::pump_until(f);
  }
};

}  // namespace deletiontest
