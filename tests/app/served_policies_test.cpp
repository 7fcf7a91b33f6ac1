// The content policies the core serves its own pages with, and the log lines of the satellite
// windows' navigation filters; tests/app/golden/served_policies.json is what the
// pages' browser harness serves the built pages with.

#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "docs/checkout.hpp"
#include "docs/checkout_gf.hpp"
#include "docs/viewer.hpp"
#include "platform/windows.hpp"

namespace {

nlohmann::json golden_policies() {
  std::ifstream in(std::string(CORVANTIS_SOURCE_DIR) + "/tests/app/golden/served_policies.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return nlohmann::json::parse(ss.str());
}

// The policy a window's page hook leaves on the answer the shell prepared with the main
// window's policy (no script hashes: the harness injects its fake by the browser's own means).
std::string served(const std::function<void(std::string_view, platform::PageResponse&)>& hook, const char* address,
                   const std::string& prepared) {
  platform::PageResponse response;
  response.headers = {{"Content-Security-Policy", prepared}, {"X-Other", "kept"}};
  hook(address, response);
  std::string found;
  int count = 0;
  for (const auto& [name, value] : response.headers)
    if (name == "Content-Security-Policy") {
      found = value;
      ++count;
    }
  EXPECT_EQ(count, 1) << address;
  return found;
}

TEST(ServedPolicies, AreTheFileThePageHarnessServes) {
  const std::string app = config::build_app_config().content_policy;
  const nlohmann::json want = golden_policies();
  EXPECT_EQ(want.at("app").get<std::string>(), app);
  EXPECT_EQ(want.at("viewer").get<std::string>(),
            served(docs::viewer_page, "corvantis://localhost/viewer.html?k=a&title=t&name=n", app));
  EXPECT_EQ(want.at("checkout-gf").get<std::string>(),
            served(docs::checkout_gf_page, "corvantis://localhost/checkout-gf.html?cs=x", app));
  // Other pages of those windows keep what the shell prepared.
  EXPECT_EQ(served(docs::viewer_page, "corvantis://localhost/index.html", app), app);
  EXPECT_EQ(served(docs::checkout_gf_page, "corvantis://localhost/index.html", app), app);
}

TEST(NavigationFilters, AllowAndLogByWindow) {
  using Filter = bool (*)(std::string_view);
  struct Case {
    const char* window;
    Filter filter;
    const char* address;
    bool allowed;
    const char* line;  // the log line a refusal writes; "" when none
  } cases[] = {
      {"viewer", docs::viewer_navigation, "corvantis://localhost/viewer.html?k=a", true, ""},
      {"viewer", docs::viewer_navigation, "https://evil.example/x?y=1", false,
       "[viewer] refused navigation to https://evil.example"},
      {"viewer", docs::viewer_navigation, "data:text/html,<p>x</p>", false, "[viewer] refused navigation to data://?"},
      {"viewer", docs::viewer_navigation, "about:blank", false, "[viewer] refused navigation to about://?"},
      {"viewer", docs::viewer_navigation, "file:///etc/passwd", false, "[viewer] refused navigation to file://?"},
      {"checkout", docs::checkout_navigation, "data:text/html,x", false, "[checkout] refused navigation to data://?"},
      {"checkout", docs::checkout_navigation, "file:///home/ana/a.pdf", false,
       "[checkout] refused navigation to file://?"},
      {"checkout-gf", docs::checkout_gf_navigation, "corvantis://localhost/checkout-gf.html", true, ""},
      {"checkout-gf", docs::checkout_gf_navigation, "https://js.stripe.com/v3", true, ""},
      {"checkout-gf", docs::checkout_gf_navigation, "http://js.stripe.com/v3", false,
       "[checkout-gf] refused navigation to http://js.stripe.com"},
      {"checkout-gf", docs::checkout_gf_navigation, "about:blank", false,
       "[checkout-gf] refused navigation to about://?"},
      {"checkout-gf", docs::checkout_gf_navigation, "data:,x", false, "[checkout-gf] refused navigation to data://?"},
      {"checkout-gf", docs::checkout_gf_navigation, "file:///tmp/x", false,
       "[checkout-gf] refused navigation to file://?"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    const bool allowed = c.filter(c.address);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(allowed, c.allowed) << c.window << " " << c.address;
    if (*c.line == '\0') {
      EXPECT_EQ(err, "") << c.window << " " << c.address;
    } else {
      EXPECT_NE(err.find(std::string(c.line) + "\n"), std::string::npos) << c.window << " " << c.address << ": " << err;
      // The line names no path or query of the address.
      EXPECT_EQ(err.find("passwd"), std::string::npos) << err;
      EXPECT_EQ(err.find("y=1"), std::string::npos) << err;
    }
  }
}

}  // namespace
