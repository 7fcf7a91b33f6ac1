// The parts report: when it is sent, which parts it carries, and what its answer does to them.

#include <gtest/gtest.h>

#include "record/upload/report_parts.hpp"
#include "stretch_fixture.hpp"

namespace {

using uploadtest::StretchTest;

constexpr std::string_view kReportPath = "/api/file/recording/v1/session/parts/report";

class ReportTest : public StretchTest {
 protected:
  // Success means only that nothing failed. It is also the result when too few parts are waiting
  // and no request is sent, so the tests look at the requests as well.
  std::expected<void, net::RecordingCallError> report(bool force) {
    sign_in();
    auto c = context();
    return run(record::upload::report_parts(*stretch, c, force));
  }
};

// A batch is 25 parts. With 24 waiting, an unforced call sends nothing; the 25th sets off one
// report that carries them all.
TEST_F(ReportTest, WithoutForceOnlyAFullBatchGoes) {
  reports_accepted();
  for (std::uint32_t n = 1; n <= 24; ++n) add_uploaded(n);
  EXPECT_TRUE(report(false));
  EXPECT_TRUE(fake.requests_to(kReportPath).empty());

  add_uploaded(25);
  EXPECT_TRUE(report(false));
  auto sent = bodies_to(kReportPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at("parts").size(), 25u);
  EXPECT_EQ(sent[0].at("parts")[0], (nlohmann::json{{"bytes", 4}, {"etag", "\"e1\""}, {"n", 1}}));
  for (const auto& p : manifest().parts) EXPECT_TRUE(p.reported) << p.n;
  EXPECT_FALSE(std::filesystem::exists(part_file(3))) << "a reported part's file goes";
}

// Parts are added from 30 down to 1, so the order in the manifest is the reverse of the order
// expected in the report. One call sends a single batch, and parts 26 to 30 stay unreported for
// the next.
TEST_F(ReportTest, ForcedReportTakesTheLowest25InNumberOrder) {
  reports_accepted();
  for (std::uint32_t n = 30; n >= 1; --n) add_uploaded(n);
  EXPECT_TRUE(report(true));
  auto sent = bodies_to(kReportPath);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].at("parts").size(), 25u);
  EXPECT_EQ(sent[0].at("parts")[0].at("n"), 1);
  EXPECT_EQ(sent[0].at("parts")[24].at("n"), 25);
  for (const auto& p : manifest().parts) EXPECT_EQ(p.reported, p.n <= 25) << p.n;
}

// Part 3 still has its file, so it loses its ETag and becomes due for upload again, with the
// resend counted. Part 7 has no file to send from. Number 99 is not in the manifest and is
// ignored, which is why the log names only 3 and 7.
TEST_F(ReportTest, MismatchedPartsAreQueuedAgainOrGivenUp) {
  add_uploaded(3);
  add_uploaded(7, 4, false);  // its file is gone
  add_uploaded(8);
  fake.on(
      "POST", std::string(kReportPath),
      fakes::Reply::json(200, {{"accepted", 1}, {"bytes", 4}, {"mismatched", {{{"n", 3}}, {{"n", 7}}, {{"n", 99}}}}}));
  ::testing::internal::CaptureStderr();
  // Mismatched parts do not make the call fail: the answer was readable, and the manifest is
  // changed to deal with them.
  EXPECT_TRUE(report(true));
  const std::string err = ::testing::internal::GetCapturedStderr();
  auto m = manifest();
  EXPECT_FALSE(m.parts[0].etag) << "3 goes again";
  EXPECT_FALSE(m.parts[0].reported);
  EXPECT_EQ(m.parts[0].resends, 1u);
  // 7 is a hole: it and 8 after it (reported already) are reported again as missing, so that
  // the recording ends before 7 instead of going on garbled after it.
  for (const auto* p : {&m.parts[1], &m.parts[2]}) {
    EXPECT_EQ(p->etag, record::kMissingPartEtag) << p->n;
    EXPECT_FALSE(p->reported) << p->n;
  }
  EXPECT_NE(err.find("sess-1: S3 holds part(s) [3, 7] at another size than was sent; sending them again"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("sess-1: part(s) [7] arrived short 3 times or are gone from disk; the video is cut there, 2 "
                     "part(s) left out"),
            std::string::npos)
      << err;
}

// A part's file may go only after an answer that could be read. After a 503 or a 200 of the wrong
// shape, the part stays unreported and its file stays on disk, so that a later mismatch can still
// be answered by sending it again.
TEST_F(ReportTest, FailedOrGarbledAnswersKeepThePartsAndTheirFiles) {
  add_uploaded(1);
  fake.on("POST", std::string(kReportPath), fakes::Reply::json(503, {{"message", "later"}}));
  auto failed = report(true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, net::RecordingCallError::Kind::retryable);

  fake.on("POST", std::string(kReportPath), fakes::Reply::json(200, {{"mismatched", "not a list"}}));
  auto garbled = report(true);
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().kind, net::RecordingCallError::Kind::fatal);
  EXPECT_FALSE(manifest().parts[0].reported);
  EXPECT_TRUE(std::filesystem::exists(part_file(1)));
}

// The marker goes to the service in the place of a real ETag, and having no file on disk does not
// keep the part out of the report.
TEST_F(ReportTest, MissingPartMarkerIsReportedLikeAnyOther) {
  reports_accepted();
  add_part(1, "x", false);
  with_stretch([](record::store::Stretch& s) {
    s.manifest.parts[0].etag = "\"missing\"";
    return 0;
  });
  EXPECT_TRUE(report(true));
  auto sent = bodies_to(kReportPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at("parts")[0].at("etag"), "\"missing\"");
}

}  // namespace
