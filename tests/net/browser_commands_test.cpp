// The command rows: the pages' argument keys reach the feature functions, and answers and
// failures come back in their JSON forms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/table_caller.hpp"
#include "net/browser_fixture.hpp"

namespace {

using browsertest::SignInTest;

// The base class has already started the runtime and created the Net when these members are
// initialised, so the caller can be built from both. Each test gets its own table and its own fake
// service.
class SignInRows : public SignInTest {
 protected:
  platform::IpcAnswer call(std::string command, std::string body) {
    return table.call(std::move(command), std::move(body));
  }
  fakes::TableCaller table{runtime, net};
  // The link command takes the program's slot from the registry, where set-up puts it.
  bool slot_registered = core::register_object(std::make_shared<net::PendingLink>());
};

// Names are matched with their case: "Google" and "Link" are refused although "google" is a
// provider. A missing key comes back as a bare JSON string, while a refusal by the feature itself
// is an object with kind and message.
TEST_F(SignInRows, ArgumentsAndAnswers) {
  struct Case {
    std::string command, body;
    int status;
    // The beginning of the body, not the whole of it: a row can stop after the message and leave
    // the record's later keys unchecked.
    std::string answer;
  } cases[] = {
      {"link_identity", R"({"provider":"google","confirm":true})", 400,
       R"("command link_identity missing required key linkToken")"},
      {"link_identity", R"({"provider":"google","linkToken":"lt","confirm":true})", 400,
       R"({"code":"LINK_TOKEN_INVALID","kind":"server","message":"This request has expired. Continue with Google again to link your account.")"},
      {"remove_sign_in_method", R"({"provider":"Google"})", 400,
       R"({"kind":"client","message":"Google is not a sign-in provider",)"},
      {"request_password_link", R"({"email":" "})", 400,
       R"({"kind":"client","message":"There is no email address on this account to send the link to.",)"},
      {"apple_sign_in", R"({"remember":false})", 400, R"("command apple_sign_in missing required key mode")"},
      {"apple_sign_in", R"({"remember":false,"mode":"Link"})", 400,
       R"({"kind":"client","message":"Link is not an Apple sign-in mode",)"},
      {"google_sign_in", R"({"intent":"reauth"})", 400, R"("command google_sign_in missing required key remember")"},
      {"google_sign_in", R"({"remember":true,"intent":"reauth","nonce":null})", 400,
       R"({"kind":"client","message":"A Google re-authentication needs the server's challenge.",)"},
      {"auth_providers", "{}", 200,
       R"({"apple":{"desktop":true,"ios":true},"google":{"desktop":true},"password":true})"},
  };
  for (const auto& c : cases) {
    // The rows share one Net and run in order, signed out throughout. The body is printed with a
    // mismatch because several rows use the same command.
    auto a = call(c.command, c.body);
    EXPECT_EQ(a.status, c.status) << c.command << " " << c.body;
    EXPECT_THAT(a.body, testing::StartsWith(c.answer)) << c.command << " " << c.body;
  }
}

}  // namespace
