// The command rows of the service client: the pages' argument keys reach the feature
// functions, and answers and failures come back in their JSON forms.
#include <gtest/gtest.h>

#include "fakes/table_caller.hpp"
#include "session_fixture.hpp"

namespace {

using fakes::Reply;
using nlohmann::json;
using namespace sessiontest;

class Rows : public SessionTest {
 protected:
  platform::IpcAnswer call(std::string command, std::string body) {
    return table.call(std::move(command), std::move(body));
  }
  fakes::TableCaller table{rt, net};
};

TEST_F(Rows, ArgumentsReachTheirCommands) {
  const std::string signed_out =
      R"({"signedIn":false,"svoUserId":null,"brand":null,"organization":null,"lastOlympiad":null,)"
      R"("profile":null,"unpersisted":false,"hasStoredCredential":false})";
  struct Case {
    std::string command, body;
    int status;
    std::string answer;  // the whole body, or its beginning when it ends in "…"
  } cases[] = {
      {"api", R"({"target":"portal","method":"GET","path":"/x"})", 400,
       R"("invalid args `target` for command `api`: unknown variant `portal`, expected one of `svo`, `tenant`, `gf`")"},
      {"api", R"({"target":"svo","method":"GET","path":"x","query":null,"body":null,"patient":false})", 400,
       R"({"kind":"client","message":"a path must start with /","retryable":false})"},
      {"api", R"({"target":"tenant","method":"GET","path":"/api/exam/list"})", 400,
       R"({"kind":"no-olympiad","message":"no olympiad session for /api/exam/list","retryable":false})"},
      {"session", "{}", 200, signed_out},
      {"restore", "{}", 200, signed_out},
      {"refresh_session", "{}", 200, signed_out},
      {"sign_out", R"({"localOnly":"yes"})", 400,
       R"("invalid args `localOnly` for command `sign_out`: invalid type: string \"yes\", expected a boolean")"},
      {"sign_out", R"({"localOnly":null})", 200, signed_out},
      {"sign_in", R"({"username":"a","password":"b"})", 400, R"("command sign_in missing required key remember")"},
      {"corvantis", "{}", 400, R"({"kind":"no-session","message":"Sign in first.","retryable":false})"},
      {"enter_olympiad", R"({"organization":"brevolt"})", 400,
       R"({"kind":"no-session","message":"Sign in before entering an olympiad.","retryable":false})"},
      {"instruction_image", R"({"path":"/instructions/../a.png"})", 400,
       R"({"kind":"server","message":"That is not an instruction image.","retryable":false,)"
       R"("serverMessage":"That is not an instruction image.","status":400})"},
      {"exam_image", R"({"fileName":"a","entityType":"","entityId":""})", 400,
       R"({"kind":"no-olympiad","message":"no olympiad session for /api/file/s3/fetch/file","retryable":false})"},
      {"register_student", R"({"remember":true})", 400, R"("command register_student missing required key body")"},
  };
  for (const auto& c : cases) {
    auto a = call(c.command, c.body);
    EXPECT_EQ(a.status, c.status) << c.command << " " << c.body;
    EXPECT_EQ(a.body, c.answer) << c.command << " " << c.body;
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Rows, SignInAnswersInTheRecordsKeyOrder) {
  fake.on("POST", "/api/user/auth/signin/local", Reply::json(200, sign_in_answer("acc-1", "r-1")));
  auto a = call("sign_in", R"({"username":"a","password":"b","remember":false})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body.rfind(R"({"signedIn":true,"svoUserId":"acc-1","brand":null,)", 0), 0u) << a.body;
  auto sig = call("arena_signature", "{}");
  EXPECT_EQ(sig.body, "\"" + net->identity.signature + "\"");
  fake.on("GET", "/api/user/my/x", Reply::json(200, {{"z", 1}, {"a", 2}}));
  EXPECT_EQ(call("api", R"({"target":"svo","method":"get","path":"/api/user/my/x"})").body, R"({"a":2,"z":1})");
}

}  // namespace
