// The recording-service requests of a stretch: their bodies, how a failure is classified, and
// the part PUT's reading of storage's answers.

#include <gtest/gtest.h>

#include "record/upload/put_part.hpp"
#include "record/upload/session_request.hpp"
#include "upload_fixture.hpp"

namespace {

using net::RecordingCallError;
using Kind = RecordingCallError::Kind;
using uploadtest::UploadTest;

TEST_F(UploadTest, BodiesKeepTheirLimitsAndKeyOrder) {
  auto c = context();
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) ids.push_back("s" + std::to_string(i));
  auto hint = record::upload::session_ids_body(c, ids);
  EXPECT_EQ(hint.at("sessionIds").size(), 8u);
  EXPECT_EQ(hint.dump(), R"({"applicationId":"app-1","sessionIds":["s0","s1","s2","s3","s4","s5","s6","s7"]})");

  std::vector<record::upload::ReportEntry> entries;
  for (std::uint32_t n = 1; n <= 60; ++n) entries.push_back({n, "\"e\"", 10});
  auto report = record::upload::report_parts_body(c, "sess", entries);
  EXPECT_EQ(report.at("parts").size(), 50u);
  EXPECT_EQ(report.at("parts")[0].dump(), R"({"bytes":10,"etag":"\"e\"","n":1})");

  auto presign = record::upload::presign_parts_body(c, "sess", {1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(presign.dump(), R"({"applicationId":"app-1","partNumbers":[1,2,3,4,5,6,7,8],"sessionId":"sess"})");

  EXPECT_EQ(record::upload::presign_bundle_body(c, "sess", 7, 300).dump(),
            R"({"applicationId":"app-1","bundleSeq":7,"bytes":300,"sessionId":"sess"})");

  EXPECT_EQ(record::upload::session_close_body(c, "sess", std::nullopt, 5).dump(),
            R"({"applicationId":"app-1","sessionId":"sess"})");
  EXPECT_EQ(record::upload::session_close_body(c, "sess", 1000, 2000).dump(),
            R"({"applicationId":"app-1","capturedUntil":1000,"clientNow":2000,"sessionId":"sess"})");
  EXPECT_EQ(record::upload::session_close_body(c, "sess", 1000, -4).at("clientNow"), 0);
}

TEST_F(UploadTest, GrantRequestsCarryTheRecordingTokenAndA401EndsTheSession) {
  sign_in();
  fake.on("POST", "/api/file/recording/v1/session/parts/presign",
          fakes::Reply::json(401, {{"message", "The grant has ended."}}));
  auto c = context("grant-secret");
  auto r = run(
      record::upload::session_request(c, "POST", record::upload::recording_path("/session/parts/presign"), {{"a", 1}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::session_gone);
  EXPECT_EQ(r.error().text.rfind("the recording grant is no longer valid: ", 0), 0u) << r.error().text;
  auto sent = fake.requests_to("/api/file/recording/v1/session/parts/presign");
  ASSERT_EQ(sent.size(), 1u) << "a grant is never renewed";
  EXPECT_EQ(sent[0].header("x-recording-token"), "grant-secret");
  EXPECT_FALSE(sent[0].header("Authorization"));
  EXPECT_EQ(nlohmann::json::parse(sent[0].body), (nlohmann::json{{"a", 1}}));
}

TEST_F(UploadTest, BearerRequestAnswersTheJsonAsItCame) {
  sign_in();
  fake.on("POST", "/api/file/recording/v1/session/close-hint", fakes::Reply::json(200, {{"ok", true}}));
  auto r = run(
      record::upload::session_request(context(), "POST", record::upload::recording_path("/session/close-hint"), {}));
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(*r, (nlohmann::json{{"ok", true}}));
  auto sent = fake.requests_to("/api/file/recording/v1/session/close-hint");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tenant-token");
}

TEST_F(UploadTest, FinalizeReadsItsAnswerOrFailsFatally) {
  sign_in();
  fake.on_sequence("POST", "/api/file/recording/v1/session/finalize",
                   {fakes::Reply::json(200, {{"status", "completed"}, {"bytes", 9}, {"parts", 2}, {"droppedParts", 1}}),
                    fakes::Reply::json(200, {{"status", "completed"}})});
  auto c = context();
  auto ok = run(record::upload::finalize_session(c, record::upload::session_close_body(c, "s", std::nullopt)));
  ASSERT_TRUE(ok) << ok.error().fmt();
  EXPECT_EQ(ok->status, "completed");
  EXPECT_EQ(ok->dropped, 1u);
  auto bad = run(record::upload::finalize_session(c, record::upload::session_close_body(c, "s", std::nullopt)));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Kind::fatal);
}

// Time-outs and the fake's delays a tenth as long: the general 30 s and the finalize's 120 s
// keep their distance to a reply the service sends after 95 s (9.5 s here). A time-out also
// covers the handshake, so the finalize keeps 2.5 s of real time for it.
class SlowFinalize : public UploadTest {
 protected:
  SlowFinalize() : UploadTest(1.0 / 10) {}
};

TEST_F(SlowFinalize, AFinalizeTheServiceTakesLongOverIsWaitedFor) {
  using namespace std::chrono_literals;
  sign_in();
  auto slow = [](nlohmann::json answer) {
    auto r = fakes::Reply::json(200, std::move(answer));
    r.delay = 95s;  // counted from the request's arrival
    return r;
  };
  fake.on("POST", "/api/file/recording/v1/session/finalize",
          slow({{"status", "completed"}, {"bytes", 9}, {"parts", 2}, {"dropped", 0}}));
  fake.on("POST", "/api/file/recording/v1/session/parts/report", slow({{"ok", true}}));
  auto c = context();
  // Another request of the stretch as slow keeps the general time-out.
  auto report = rt.spawn(
      record::upload::session_request(c, "POST", record::upload::recording_path("/session/parts/report"), {{"a", 1}}),
      boost::asio::use_future);
  auto finalized = run(record::upload::finalize_session(c, record::upload::session_close_body(c, "s", std::nullopt)));
  ASSERT_TRUE(finalized) << finalized.error().fmt();
  EXPECT_EQ(finalized->status, "completed");
  EXPECT_EQ(fake.requests_to("/api/file/recording/v1/session/finalize").size(), 1u);
  auto cut = report.get();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, Kind::offline);
}

TEST(PutTimeout, GrowsOneSecondPerWhole16KiB) {
  EXPECT_EQ(record::upload::put_timeout(0), std::chrono::seconds(120));
  EXPECT_EQ(record::upload::put_timeout(16'383), std::chrono::seconds(120));
  EXPECT_EQ(record::upload::put_timeout(16'384), std::chrono::seconds(121));
  EXPECT_EQ(record::upload::put_timeout(8'388'608), std::chrono::seconds(632));
}

struct PutCase {
  const char* name;
  fakes::Reply reply;
  std::optional<std::string> etag;
  Kind kind;
  std::string text;
};

TEST_F(UploadTest, PutAnswersAreClassified) {
  auto with_etag = [](int status, std::string value) {
    auto r = fakes::Reply::text(status, "", "");
    r.headers.push_back({"ETag", std::move(value)});
    return r;
  };
  const PutCase cases[] = {
      {"etag with quotes", with_etag(200, "\"abc\""), "\"abc\"", Kind::other, ""},
      {"empty etag", with_etag(200, ""), "", Kind::other, ""},
      {"no etag", fakes::Reply::text(200, "", ""), std::nullopt, Kind::retryable,
       "the part uploaded but returned no ETag"},
      {"non-ascii etag", with_etag(200, "\"\xc3\xa9\""), std::nullopt, Kind::retryable,
       "the part uploaded but returned no ETag"},
      {"403", fakes::Reply::text(403, "<Error>NoSuchUpload</Error>", "text/xml"), std::nullopt, Kind::retryable,
       "the presigned URL expired"},
      {"404 empty", fakes::Reply::text(404, "", ""), std::nullopt, Kind::session_gone, "the upload no longer exists"},
      {"500 NoSuchUpload", fakes::Reply::text(500, "<Code>NoSuchUpload</Code>", "text/xml"), std::nullopt,
       Kind::session_gone, "the upload no longer exists"},
      {"500", fakes::Reply::text(500, "busy", "text/plain"), std::nullopt, Kind::retryable, "busy"},
      {"400", fakes::Reply::text(400, "bad", "text/plain"), std::nullopt, Kind::fatal, "bad"},
      {"409", fakes::Reply::text(409, "conflict", "text/plain"), std::nullopt, Kind::session_gone, "conflict"},
      {"410", fakes::Reply::text(410, "used", "text/plain"), std::nullopt, Kind::session_gone,
       "this code has already been used: used"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.on("PUT", "/bucket/part", c.reply);
    auto r = run(record::upload::put_part(storage, storage_url("/bucket/part?X-Sig=1"), "bytes"));
    if (c.etag) {
      ASSERT_TRUE(r) << r.error().fmt();
      EXPECT_EQ(*r, *c.etag);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, c.kind);
      EXPECT_EQ(r.error().text, c.text);
    }
  }
  auto sent = fake.requests_to("/bucket/part");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(sent[0].query, "X-Sig=1");
  EXPECT_EQ(sent[0].body, "bytes");
}

TEST_F(UploadTest, PutWithoutAnAnswerIsOffline) {
  auto r = run(record::upload::put_part(storage, "https://127.0.0.1:1/part", "x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::offline);
  EXPECT_FALSE(r.error().text.empty());
}

}  // namespace
