// The demo student's account on the fake sign-in service: the facts the account screen shows,
// the places the account is signed in, and a deletion that signs it out everywhere and that a
// later sign-in cancels. Requests are written by hand, as a client would send them.
#include <gtest/gtest.h>

#include "fakes/demo.hpp"

namespace {

using nlohmann::json;

class DemoAccount : public ::testing::Test {
 protected:
  fakes::FakeServices fake;
  fakes::DemoAccess access = fakes::install_demo(fake);

  struct Answer : fakes::RawAnswer {
    json value() const { return json::parse(body, nullptr, false); }
  };
  Answer send(const std::string& method, const std::string& target, const std::string& body = "",
              const std::string& token = "") {
    std::string req =
        method + " " + target + " HTTP/1.1\r\nHost: " + fake.host() +
        "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nx-device-model: Test Laptop\r\nx-os-version: Debian 12\r\nx-app-version: 1.6.8\r\n";
    if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
    return {fakes::split_answer(fakes::send_raw(fake, req + "\r\n" + body))};
  }
  json sign_in(const std::string& password = std::string(fakes::kDemoPassword)) {
    auto a = send("POST", "/api/user/auth/signin/local",
                  json{{"username", fakes::kDemoUsername}, {"password", password}}.dump());
    return a.value();
  }
  json delete_account(const std::string& token, const std::string& password) {
    return send("POST", "/api/user/my/account-deletion",
                json{{"confirm", true}, {"reauth", {{"method", "password"}, {"password", password}}}}.dump(), token)
        .value();
  }
};

TEST_F(DemoAccount, TheAccountScreenReadsTheStudentIdAndEmail) {
  const std::string token = sign_in()["accessToken"];
  auto details = send("GET", "/api/user/my/real-details", "", token);
  ASSERT_EQ(details.status, 200) << details.body;
  EXPECT_EQ(details.value()["username"], fakes::kDemoUsername);
  EXPECT_EQ(details.value()["email"], "demo.student@example.org");
  EXPECT_EQ(send("GET", "/api/user/my/real-details").status, 401);

  ASSERT_EQ(
      send("POST", "/api/user/my/updates", json{{"school", "North School"}, {"city", "Porto"}}.dump(), token).status,
      200);
  EXPECT_EQ(send("GET", "/api/user/my/real-details", "", token).value()["school"], "North School");
  EXPECT_EQ(send("GET", "/api/user/my/sign-in-methods", "", token).value()["password"]["set"], true);
}

TEST_F(DemoAccount, EachSignInIsAPlaceThatCanBeSignedOutFromAnother) {
  const std::string here = sign_in()["accessToken"];
  const json there = sign_in();
  auto rows = send("GET", "/api/user/my/app-sessions", "", here).value()["sessions"];
  ASSERT_EQ(rows.size(), 3u) << "this computer, the other sign-in and the demo phone";
  std::string other;
  int current = 0;
  for (const auto& row : rows) {
    if (row["current"] == true) {
      ++current;
      EXPECT_EQ(row["deviceModel"], "Test Laptop");
      EXPECT_EQ(row["appVersion"], "1.6.8");
    } else if (row["deviceModel"] == "Test Laptop") {
      other = row["id"];
    }
  }
  EXPECT_EQ(current, 1);
  ASSERT_FALSE(other.empty());

  ASSERT_EQ(send("DELETE", "/api/user/my/app-sessions/" + other, "", here).status, 200);
  EXPECT_EQ(send("GET", "/api/user/my/real-details", "", there["accessToken"]).status, 401) << "its session ended";
  EXPECT_EQ(send("POST", "/api/user/auth/signin/refresh", json{{"refreshToken", there["refreshToken"]}}.dump()).status,
            401);
  EXPECT_EQ(send("DELETE", "/api/user/my/app-sessions/" + other, "", here).status, 404);

  EXPECT_EQ(send("DELETE", "/api/user/my/app-sessions/all", "", here).value()["revoked"], 1) << "the phone";
  EXPECT_EQ(send("GET", "/api/user/my/app-sessions", "", here).value()["sessions"].size(), 1u);
}

TEST_F(DemoAccount, ADeletionNeedsThePasswordSignsOutEverywhereAndASignInCancelsIt) {
  const json session = sign_in();
  const std::string token = session["accessToken"];
  auto status = send("GET", "/api/user/my/account-deletion", "", token).value();
  EXPECT_EQ(status["status"], "none");
  EXPECT_EQ(status["reauth"]["methods"], json::array({"password"}));
  ASSERT_TRUE(status["purgeDateIfRequestedNow"].is_string());

  auto refused =
      send("POST", "/api/user/my/account-deletion",
           json{{"confirm", true}, {"reauth", {{"method", "password"}, {"password", "wrong"}}}}.dump(), token);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.value()["code"], "REAUTH_FAILED");
  EXPECT_EQ(send("GET", "/api/user/my/account-deletion", "", token).value()["status"], "none");

  auto done = delete_account(token, std::string(fakes::kDemoPassword));
  EXPECT_EQ(done["status"], "scheduled");
  EXPECT_EQ(done["purgeDate"], status["purgeDateIfRequestedNow"]);
  EXPECT_EQ(done["alreadyScheduled"], false);
  EXPECT_EQ(send("GET", "/api/user/my/account-deletion", "", token).status, 401) << "every session is revoked";
  EXPECT_EQ(
      send("POST", "/api/user/auth/signin/refresh", json{{"refreshToken", session["refreshToken"]}}.dump()).status,
      401);
  EXPECT_EQ(send("GET", "/__fake/account").value()["deletion"]["status"], "scheduled");

  // Signing in again before the purge keeps the account and tells the student once.
  const std::string again = sign_in()["accessToken"];
  auto kept = send("GET", "/api/user/my/account-deletion", "", again).value();
  EXPECT_EQ(kept["status"], "none");
  ASSERT_EQ(kept["notice"]["status"], "cancelled");
  EXPECT_EQ(send("GET", "/api/user/my/real-details", "", again).value()["accountDeletion"], kept["notice"]);
  ASSERT_EQ(send("POST", "/api/user/my/account-deletion/notice/ack",
                 json{{"cancelledAt", kept["notice"]["cancelledAt"]}}.dump(), again)
                .status,
            200);
  EXPECT_FALSE(send("GET", "/api/user/my/account-deletion", "", again).value().contains("notice"));
}

}  // namespace
