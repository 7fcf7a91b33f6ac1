#pragma once
// A student signed in and inside the caskene olympiad (tenant token "ta-1"), and a saver that
// saves into a given folder and records what it was asked to open.
#include <filesystem>
#include <vector>

#include "docs/document_access.hpp"
#include "net/session_fixture.hpp"
#include "net/tenant.hpp"

namespace docstest {

class EnteredOlympiad : public sessiontest::SessionTest {
 protected:
  // The fake's record of requests starts empty after it.
  void enter() {
    adopt("acc-1", "r-0");
    fake.on(
        "POST", "/api/user/oauth/tenant-session",
        fakes::Reply::json(200, {{"accessToken", "ta-1"}, {"tenantRefreshToken", "tr-1"}, {"tenantUserId", "tu-1"}}));
    ASSERT_TRUE(run(net::enter_olympiad(net, "caskene")));
    fake.clear_requests();
  }

  docs::Saving recording_saving(std::filesystem::path folder) {
    docs::Saving s;
    s.folder = [folder]() -> std::expected<std::filesystem::path, std::string> { return folder; };
    s.open = [this](std::filesystem::path p) -> boost::asio::awaitable<std::expected<void, std::string>> {
      opened.push_back(p);
      co_return std::expected<void, std::string>{};
    };
    return s;
  }
  std::vector<std::filesystem::path> opened;
};

}  // namespace docstest
