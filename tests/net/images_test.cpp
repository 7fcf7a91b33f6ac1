// Exam and instruction pictures as data URLs: the path check, what is fetched, content types,
// and the tenant renewal of an exam picture.
#include "net/images.hpp"

#include <gtest/gtest.h>

#include "net/tenant.hpp"
#include "session_fixture.hpp"

namespace {

using fakes::Reply;
using net::ApiError;
using nlohmann::json;
using namespace sessiontest;

// Used to register replies and to look up fetches. It is also the text expected in the error when
// no olympiad has been entered.
constexpr const char* kFetch = "/api/file/s3/fetch/file";

TEST(InstructionImageCheck, Paths) {
  // 14 bytes of prefix, 197 letters and 4 bytes of extension. The table also cuts this to 210
  // bytes and adds ".png", and that 214-byte path passes, so 214 is the longest accepted.
  const std::string long_path = "/instructions/" + std::string(197, 'a') + ".png";  // 215 bytes
  ASSERT_EQ(long_path.size(), 215u);
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"/instructions/guide/step-3.png", true},
      {"/instructions/a/B-1_x.JPEG", true},
      {"/instructions/x.webp", true},
      {"/instructions/.png", true},  // 18 bytes; its one segment is neither "." nor ".."
      {long_path.substr(0, 214 - 4) + ".png", true},
      {long_path, false},
      {"/instructions/a.pn", false},
      {"/instructions/a.gif", false},
      {"/instructions//a.png", false},
      {"/instructions/../a.png", false},
      {"/instructions/a/../../a.png", false},
      {"/instructions/a/./b.png", false},
      {"/instructions/a b.png", false},
      {"/instructions/a%20b.png", false},
      {"/instructions/a\xC3\xA9.png", false},
      {"/Instructions/a.png", false},
      {"/instructions/a.png/", false},
  };
  // The prefix is matched by case but the extension is not, as B-1_x.JPEG shows. Empty, "." and
  // ".." segments are refused wherever they stand, and so is a percent sign, so an escaped
  // character does not get through.
  for (const auto& c : cases) EXPECT_EQ(net::instruction_image_check(c.path), c.ok) << c.path;
}

class Images : public SessionTest {
 protected:
  // Adopts an account session and then enters an olympiad, which brings the tenant token ta-1 that
  // exam pictures are fetched with.
  void entered() {
    adopt("acc-1", "r-0");
    fake.on("POST", "/api/user/oauth/tenant-session",
            Reply::json(200, {{"accessToken", "ta-1"}, {"tenantRefreshToken", "tr-1"}, {"tenantUserId", "tu-1"}}));
    ASSERT_TRUE(run(net::enter_olympiad(net, "caskene")));
    // Drops the tenant-session request, so requests()[0] in a test is the first picture fetch.
    fake.clear_requests();
  }
  std::expected<std::string, ApiError> exam(std::string file, std::string type = "question", std::string id = "q1") {
    return run(net::exam_image(net, std::move(file), std::move(type), std::move(id)));
  }
  std::expected<std::string, ApiError> instruction(std::string path) {
    return run(net::instruction_image(net, std::move(path)));
  }
};

TEST_F(Images, BeforeEnteringNothingIsSent) {
  // An account session alone is not enough. Both commands need an entered olympiad, even though
  // instruction pictures are fetched without its token.
  adopt("acc-1", "r-0");
  auto e = exam("a.png");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), ApiError::no_olympiad(kFetch));
  auto i = instruction("/instructions/a.png");
  ASSERT_FALSE(i);
  // The error names the picture's own path here, while the exam picture's error names the fetch
  // endpoint.
  EXPECT_EQ(i.error().user_message(), "no olympiad session for /instructions/a.png");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Images, InstructionPicturesGoWithoutAToken) {
  entered();
  fake.on("GET", "/instructions/guide/step-3.png", Reply::text(200, "PNG\x01", "image/png"));
  auto url = instruction("/instructions/guide/step-3.png");
  ASSERT_TRUE(url) << url.error().fmt();
  // The four bytes 50 4E 47 01 encode to eight characters, two of them padding, so a byte that is
  // not text survives.
  EXPECT_EQ(*url, "data:image/png;base64,UE5HAQ==");
  auto seen = fake.requests()[0];
  EXPECT_EQ(seen.header("Authorization"), std::nullopt);
  EXPECT_EQ(seen.header("x-device-id"), std::nullopt);
  EXPECT_EQ(seen.query, "");

  fake.on("GET", "/instructions/empty.png", Reply::text(200, "", "image/png"));
  // An empty body is a success and leaves just the prefix of the data URL.
  EXPECT_EQ(instruction("/instructions/empty.png"), "data:image/png;base64,");
  // The path check looks at the name, the type check at the answer: SVG content is accepted under
  // a .webp name.
  fake.on("GET", "/instructions/v.webp", Reply::text(200, "<svg/>", "image/svg+xml"));
  EXPECT_TRUE(instruction("/instructions/v.webp"));
  // The content type is matched by case, so "Image/PNG" is refused. An empty type is refused as
  // well and reported as application/octet-stream.
  for (std::string type : {"Image/PNG", ""}) {
    fake.on("GET", "/instructions/odd.png", Reply::text(200, "x", type));
    auto odd = instruction("/instructions/odd.png");
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error(), ApiError::not_json(type.empty() ? "application/octet-stream" : type, 200));
  }
}

TEST_F(Images, ARefusedInstructionPathIsNotSent) {
  entered();
  for (std::string path : {"/instructions/../secret.png", "/instructions/a.svg", "/other/a.png"}) {
    auto r = instruction(path);
    ASSERT_FALSE(r);
    // The refusal has status 400 like a service answer, although the path was turned down before
    // any request.
    EXPECT_EQ(r.error(), ApiError::server("That is not an instruction image.", std::nullopt, std::nullopt, 400));
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Images, ExamPicturesCarryTheTenantTokenTwice) {
  entered();
  fake.on("GET", kFetch, Reply::text(200, "%PDF", "application/pdf"));
  auto url = exam("pic 1.png", "", "");
  ASSERT_TRUE(url) << url.error().fmt();
  EXPECT_EQ(*url, "data:application/pdf;base64,JVBERg==");
  auto seen = fake.requests()[0];
  // The space in the name becomes a plus sign, and empty parameters are sent, not dropped. The
  // same token goes in the query and in the header.
  EXPECT_EQ(seen.query, "fileName=pic+1.png&entityType=&entityId=&access_token=ta-1");
  EXPECT_EQ(seen.header("Authorization"), "Bearer ta-1");

  // Unlike an instruction picture, an exam picture without a content type is accepted and labelled
  // application/octet-stream.
  fake.on("GET", kFetch, Reply::text(200, "raw", ""));
  EXPECT_EQ(exam("a"), "data:application/octet-stream;base64,cmF3");
  // An HTML page must end as an error, or it would be handed on as a picture.
  fake.on("GET", kFetch, Reply::html());
  auto login = exam("a");
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().kind, ApiError::Kind::not_json);
  fake.on("GET", kFetch, Reply::json(404, {{"message", "gone"}}));
  auto missing = exam("a");
  ASSERT_FALSE(missing);
  // The service's message "gone" is not passed on. The caller gets a fixed text with the status in
  // it.
  EXPECT_EQ(missing.error(), ApiError::server("the image did not load (404)", std::nullopt, std::nullopt, 404));
}

TEST_F(Images, AnExpiredExamPictureSessionIsRenewedOnce) {
  entered();
  // Replies by token: ta-1 gets 401 and any other value gets the picture, so the repeat succeeds
  // only if its header has the renewed token.
  fake.on("GET", kFetch, [](const fakes::Recorded& r) {
    if (r.header("Authorization") == "Bearer ta-1") return Reply::json(401, {});
    return Reply::text(200, "ok", "image/jpeg");
  });
  fake.on("POST", "/api/user/auth/signin/refresh",
          Reply::json(200, {{"accessToken", "ta-2"}, {"tenantRefreshToken", "tr-2"}, {"tenantUserId", "tu-1"}}));
  auto url = exam("a.jpg");
  ASSERT_TRUE(url) << url.error().fmt();
  auto fetches = fake.requests_to(kFetch);
  ASSERT_EQ(fetches.size(), 2u);
  // The query holds the token too, so the repeat must rebuild the address and not just change the
  // header.
  EXPECT_EQ(fetches[1].query, "fileName=a.jpg&entityType=question&entityId=q1&access_token=ta-2");
  EXPECT_EQ(fetches[1].header("Authorization"), "Bearer ta-2");

  // Now each fetch gets 401 whatever the token. The refresh reply is still in place, so only the
  // limit of one repeat ends the call.
  fake.on("GET", kFetch, Reply::json(401, {}));
  auto twice = exam("a.jpg");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().status, 401) << "the second fetch's answer is final";
}

}  // namespace
