// The service answers, the plan check, the stored parts, the retry wait and the part transfer.
#include "ogc/transfer.hpp"

#include "ogc_fixture.hpp"

namespace ogctest {
namespace {

using ogc::Stop;

// Numbers in the answer are read leniently, identifiers and types strictly. A part size of 7.5 is
// rounded to 8, and the time text becomes Unix milliseconds with its 250 ms kept.
TEST(OgcAnswers, CreateAnswer) {
  const std::int64_t now = 1'000;
  json good = {{"fileId", kFile},
               {"partSize", 7.5},
               {"partCount", 3},
               {"expiresAt", "2026-03-07T10:00:00.250Z"},
               {"maxPresignBatch", 4}};
  auto read = ogc::read_start_response(good, now);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->part_size, 8u);
  EXPECT_EQ(read->expires_at, 1772877600250);
  EXPECT_EQ(read->max_presign_batch, 4u);

  json defaults = {{"fileId", kFile}, {"partSize", 1}, {"partCount", 1}, {"maxPresignBatch", -3}};
  read = ogc::read_start_response(defaults, now);
  ASSERT_TRUE(read);
  // A missing expiry is replaced by the given time plus six hours: 1,000 + 21,600,000 =
  // 21,601,000. A batch size of -3 falls back to 10 instead of refusing the answer.
  EXPECT_EQ(read->expires_at, now + 21'600'000);
  EXPECT_EQ(read->max_presign_batch, 10u);

  // Every pair spoils one key of an otherwise good answer: a negative size, a number sent as text,
  // a count of 2^32 that is one past the 32-bit range, and an id in capital letters.
  for (auto [key, value] : std::vector<std::pair<std::string, json>>{
           {"partSize", -1}, {"partSize", "5"}, {"partCount", 4294967296.0}, {"fileId", "DDDDDDDDDDDDDDDDDDDDDDDD"}}) {
    json bad = good;
    bad[key] = value;
    EXPECT_FALSE(ogc::read_start_response(bad, now)) << key << " " << value;
  }
  // Unlike the expiry and the batch size, the part size has no default, so leaving it out refuses
  // the whole answer.
  json missing = good;
  missing.erase("partSize");
  EXPECT_FALSE(ogc::read_start_response(missing, now));
}

// Of the three items, one has a part number of 2^32 and one has no part number at all. They are
// dropped one by one and the good item is still used.
TEST(OgcAnswers, PresignAnswerSkipsBadItems) {
  auto read = ogc::read_presign_response(
      {{"urls", {{{"partNumber", 2}, {"url", "u2"}}, {{"partNumber", 4294967296.0}, {"url", "x"}}, {{"url", "y"}}}}});
  ASSERT_EQ(read.urls.size(), 1u);
  EXPECT_EQ(read.urls[0].url, "u2");
  // A missing expiry stays unset here; unlike the create answer, no time is derived for it.
  EXPECT_FALSE(read.expires_at);
  EXPECT_TRUE(ogc::read_presign_response(json::object()).urls.empty());
}

// The count must be the size divided by the part size, rounded up, and the last part takes the
// rest: 12 MiB in 5 MiB parts is 5 + 5 + 2, and a count of 2 is refused. Parts of 4,000,000 bytes
// have the right count of 3 for 10,000,000 bytes, so the minimum part size is what refuses them.
TEST(OgcPlan, Check) {
  struct Case {
    std::uint64_t size, part_size, count;
    std::vector<std::uint64_t> lengths;  // empty: refused
  } cases[] = {
      {12 * kMiB, 5 * kMiB, 3, {5 * kMiB, 5 * kMiB, 2 * kMiB}},
      {12 * kMiB, 5 * kMiB, 2, {}},
      {3 * kMiB, 4 * kMiB, 1, {3 * kMiB}},
      {0, 5 * kMiB, 1, {}},
      {10'000'000, 5'242'880, 2, {5'242'880, 10'000'000 - 5'242'880}},
      {10'000'000, 4'000'000, 3, {}},
      {100, 5'242'880, 1, {100}},
      // Parts stream from the file: a long part is followed as planned.
      {128 * kMiB + 2, 64 * kMiB + 1, 2, {64 * kMiB + 1, 64 * kMiB + 1}},
      {8192 * kMiB, 4096 * kMiB, 2, {4096 * kMiB, 4096 * kMiB}},
      {100 * kMiB, 100 * kMiB, 1, {100 * kMiB}},
      {3 * kMiB, 1024 * kMiB, 1, {3 * kMiB}},
  };
  for (const auto& c : cases) {
    auto plan = ogc::check_upload_plan(c.size, c.part_size, c.count, ogc::kMinPartBytes);
    if (c.lengths.empty()) {
      ASSERT_FALSE(plan) << c.size << "/" << c.part_size << "/" << c.count;
      // Whatever is wrong with a plan, the failure is the same client_plan; the reason does not
      // tell a bad count from an empty file or too small a part.
      EXPECT_EQ(failure_json_of(plan.error()), json({{"kind", "client"}, {"reason", "client_plan"}}));
    } else {
      ASSERT_TRUE(plan) << c.size << "/" << c.part_size << "/" << c.count;
      EXPECT_EQ(*plan, c.lengths);
    }
  }
}

TEST(OgcView, FindsStepFilesThenTheConsentFile) {
  // The wanted step file comes second in its list and the consent file sits under a different
  // branch of the group, so the search must go past the first file and then look in both places.
  json view = {{"group",
                {{"steps", {{{"files", {{{"_id", "x"}}, {{"_id", kFile}, {"status", "ready"}}}}}}},
                 {"consent", {{"mine", {{"file", {{"_id", "c1"}, {"status", "draft"}}}}}}}}}};
  EXPECT_EQ(ogc::find_challenge_file(view, kFile)->at("status"), "ready");
  EXPECT_EQ(ogc::find_challenge_file(view, "c1")->at("status"), "draft");
  EXPECT_FALSE(ogc::find_challenge_file(view, "none"));
  // A view without a group gives an empty result rather than an exception.
  EXPECT_FALSE(ogc::find_challenge_file(json::object(), kFile));
}

class Transfer : public OgcTest {
 protected:
  // Shared with the contexts that are built from it, so setting it after a context was made still
  // reaches the calls that use that context.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::vector<ogc::OgcProgress> reported;
  // Taken both where the sink appends and where the reasons are collected, because the sink may
  // run on another thread than the test body.
  std::mutex reported_m;

  // Takes the file's size and modification time at the moment of the call. A later change to the
  // file therefore shows as a mismatch against this context, which the source checks rely on. A
  // file that cannot be read gives zeros for both.
  ogc::OgcEngineContext context(const std::filesystem::path& p, std::int64_t expires_at) {
    ogc::OgcEngineContext c;
    c.file_id = kFile;
    c.net = net;
    c.brand = *net::brand_from_slug("brevolt");
    // The part client gets the same transport as the service client, so part requests reach the
    // fake as well.
    auto client = net::http::Client::create(net->api().transport(), {.user_agent = "t"});
    c.part_client = std::make_shared<const net::http::Client>(std::move(*client));
    auto facts = ogc::regular_file_facts(p);
    c.source = {p.string(), facts ? facts->size : 0, facts ? facts->mtime_ms : 0};
    c.cancel = cancel;
    // The callback captures the fixture itself, so the context must not be used after the fixture
    // is gone.
    c.sink = [this](const ogc::OgcProgress& pr) {
      std::lock_guard l(reported_m);
      reported.push_back(pr);
    };
    c.expires_at = expires_at;
    c.clock = clock;
    return c;
  }
  // One day ahead on the manual clock, far enough that the expiry margin plays no part.
  std::int64_t far() { return ogc::unix_ms(clock->wall_now()) + 86'400'000; }
  // Keeps the order of the reports. An empty entry is a report that clears an earlier reason, so
  // it is kept and not skipped.
  std::vector<std::optional<std::string>> waiting_reasons() {
    std::lock_guard l(reported_m);
    std::vector<std::optional<std::string>> out;
    for (auto& p : reported)
      if (p.kind == ogc::OgcProgress::Kind::waiting) out.push_back(p.reason);
    return out;
  }
  // Without an address the engine has to presign the part itself before the PUT, and most calls
  // here rely on that.
  ogc::Step<std::uint32_t> put(const ogc::OgcEngineContext& c, std::uint32_t part, std::uint64_t offset,
                               std::uint64_t length, std::optional<ogc::PartAddress> a = std::nullopt) {
    return run(ogc::ogc_put_part(c, part, offset, length, std::move(a)));
  }
  static std::string reason(const Stop& s) { return s.failure ? ogc::ogc_error_text(*s.failure) : "(none)"; }
};

// The base wait doubles from 1 s and stops growing at 30 s, and chance moves it by up to a fifth
// either way. That gives 800 to 1,200 ms first, then 1,600 to 2,400 ms, and 24 to 36 s from the
// sixth wait on.
TEST_F(Transfer, RetryWaitsGrowAndStopAtTheExpiryMargin) {
  auto p = source("a.bin", 10);
  auto c = context(p, far());
  // The same counter goes into all the calls; it carries the growth from one wait to the next.
  std::uint64_t waits = 0;
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(run(ogc::ogc_retry_wait(c, "offline", waits)));
  auto sleeps = clock->sleeps();
  ASSERT_EQ(sleeps.size(), 7u);
  EXPECT_GE(sleeps[0], 800ms);
  EXPECT_LE(sleeps[0], 1'200ms);
  EXPECT_GE(sleeps[1], 1'600ms);
  EXPECT_LE(sleeps[1], 2'400ms);
  for (int i = 5; i < 7; ++i) {
    EXPECT_GE(sleeps[i], 24'000ms);
    EXPECT_LE(sleeps[i], 36'000ms);
  }
  EXPECT_EQ(waiting_reasons().front(), "offline");

  // Exactly at the margin it still waits; a millisecond later it is "expired" without a wait.
  auto at_margin = context(p, ogc::unix_ms(clock->wall_now()) + 300'000);
  EXPECT_TRUE(run(ogc::ogc_retry_wait(at_margin, "retrying", waits)));
  auto past = context(p, ogc::unix_ms(clock->wall_now()) + 300'000 - 1);
  // Drops the reasons of the earlier waits, so the empty list below shows that the refused call
  // reported none.
  reported.clear();
  auto r = run(ogc::ogc_retry_wait(past, "retrying", waits));
  ASSERT_FALSE(r);
  EXPECT_EQ(reason(r.error()), "expired");
  EXPECT_TRUE(waiting_reasons().empty());

  // The context still has a distant expiry, so the stop can come only from the flag.
  cancel->store(true);
  auto cancelled = run(ogc::ogc_retry_wait(c, "retrying", waits));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, Stop::Kind::cancelled);
}

TEST_F(Transfer, StoredPartsCountOnlyAtTheirPlannedLength) {
  auto p = source("a.bin", 10);
  fake.on_sequence(
      "GET", kBase + "/uploads/" + kFile + "/parts",
      {Reply::json(503, {{"message", "busy"}}), Reply::json(200, {{"parts",
                                                                   {{{"partNumber", 2}, {"size", 99}},
                                                                    {{"partNumber", 0}, {"size", 100}},
                                                                    {{"partNumber", 7}, {"size", 100}},
                                                                    {{"partNumber", 3}, {"size", 100}},
                                                                    {{"partNumber", 3}, {"size", 100}},
                                                                    {{"partNumber", 1}, {"size", 100.0}}}}})});
  // Five parts of 100 bytes are planned. Part 2 is dropped for its 99 bytes, 0 and 7 lie outside 1
  // to 5, the repeated 3 counts once, and a size of 100.0 is accepted. The result is in ascending
  // order although part 1 is listed last.
  auto held = run(ogc::ogc_fetch_parts(context(p, far()), {100, 100, 100, 100, 100}));
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(waiting_reasons(), (std::vector<std::optional<std::string>>{"retrying"}))
      << "a parts query that succeeds after waiting leaves the reason";
}

// The same answer can mean different things to the two calls: status 410 with OGC_UPLOAD_STATE is
// "expired" for the parts query, while for the presign the code decides and the result is
// "not-uploading".
TEST_F(Transfer, ServiceCodesOfPartsQueryAndPresign) {
  auto p = source("a.bin", 10);
  auto c = context(p, far());
  struct Case {
    Reply reply;
    std::string parts, presign;  // "not-uploading", "cancelled" or the failure text
  } cases[] = {
      {Reply::json(409, {{"code", "OGC_UPLOAD_STATE"}}), "not-uploading", "not-uploading"},
      {Reply::json(410, {{"code", "OGC_UPLOAD_STATE"}}), "expired", "not-uploading"},
      {Reply::json(400, {{"code", "OGC_UPLOAD_EXPIRED"}}), "expired", "expired"},
      {Reply::json(404, {{"message", "gone"}}), "(api)", "(api)"},
      {Reply::json(409, {{"code", "OGC_NOT_FOUND"}}), "OGC_NOT_FOUND", "OGC_NOT_FOUND"},
  };
  // The kind is looked at first, because the failure is optional and is dereferenced only after
  // the two kinds tested above it are ruled out.
  auto text = [](const Stop& s) -> std::string {
    if (s.kind == Stop::Kind::not_uploading) return "not-uploading";
    if (s.kind == Stop::Kind::cancelled) return "cancelled";
    if (std::holds_alternative<ogc::failure::Api>(*s.failure)) return "(api)";
    return ogc::ogc_error_text(*s.failure);
  };
  for (const auto& k : cases) {
    fake.on("GET", kBase + "/uploads/" + kFile + "/parts", k.reply);
    fake.on("POST", kBase + "/uploads/" + kFile + "/presign", k.reply);
    auto parts = run(ogc::ogc_fetch_parts(c, {10}));
    ASSERT_FALSE(parts);
    EXPECT_EQ(text(parts.error()), k.parts) << k.reply.body;
    auto presign = run(ogc::ogc_presign_parts(c, {1}));
    ASSERT_FALSE(presign);
    EXPECT_EQ(text(presign.error()), k.presign) << k.reply.body;
  }
  auto body = json::parse(fake.requests_to(kBase + "/uploads/" + kFile + "/presign").back().body);
  EXPECT_EQ(body, json({{"partNumbers", {1}}}));
}

// A closed connection is reported as "offline", and the success after it reports an empty reason.
// The parts query differs here: it leaves its reason standing.
TEST_F(Transfer, PresignAfterWaitsClearsTheReason) {
  auto p = source("a.bin", 10);
  fake.on_sequence("POST", kBase + "/uploads/" + kFile + "/presign",
                   {Reply::close(), Reply::json(200, {{"urls", json::array()}})});
  auto r = run(ogc::ogc_presign_parts(context(p, far()), {1}));
  ASSERT_TRUE(r);
  EXPECT_EQ(waiting_reasons(), (std::vector<std::optional<std::string>>{"offline", std::nullopt}));
}

TEST_F(Transfer, PartPutsTheRightBytesAndReadsTheAnswer) {
  auto p = source("a.bin", 300);
  auto c = context(p, far());
  script_presign(kFile);
  script_storage(kFile, 2, Reply::no_content());
  // The offset counts from the start of the file, so part 2 must carry bytes 100 to 299; on
  // success the call returns the part number.
  auto r = put(c, 2, 100, 200);
  ASSERT_TRUE(r) << reason(r.error());
  EXPECT_EQ(*r, 2u);
  EXPECT_EQ(stored_part(kFile, 2), slice(p, 100, 200));
  EXPECT_TRUE(waiting_reasons().empty());

  // Four refusals with 403 in a row end as "signature". Another answer between them starts the
  // count again: three, a 503, then one more still ends in success. A 404, or a 400 naming
  // NoSuchUpload, ends the session at once, while another 400 is tried again.
  struct Case {
    std::vector<Reply> replies;
    std::string outcome;
  } cases[] = {
      {{Reply::text(404, "whatever", "text/plain")}, "session_gone"},
      {{Reply::text(400, "<Code>NoSuchUpload</Code>", "application/xml")}, "session_gone"},
      {{Reply::text(403, "", ""), Reply::text(403, "", ""), Reply::text(403, "", ""), Reply::text(403, "", "")},
       "signature"},
      {{Reply::text(403, "", ""), Reply::text(403, "", ""), Reply::text(403, "", ""), Reply::text(503, "", ""),
        Reply::text(403, "", ""), Reply::no_content()},
       "2"},
      {{Reply::text(400, "other", "text/plain"), Reply::json(200, json::object())}, "2"},
  };
  for (const auto& k : cases) {
    fake.clear_requests();
    fake.on_sequence("PUT", storage_path(kFile, 2), k.replies);
    auto got = put(c, 2, 0, 10);
    EXPECT_EQ(got ? std::to_string(*got) : reason(got.error()), k.outcome) << k.replies.size();
  }
  fake.clear_requests();
  fake.on_sequence(
      "PUT", storage_path(kFile, 2),
      {Reply::text(403, "", ""), Reply::text(403, "", ""), Reply::text(403, "", ""), Reply::text(403, "", "")});
  (void)put(c, 2, 0, 10);
  // One presign before the first PUT and one after each of the first three refusals makes four;
  // the fourth refusal ends the part without asking again.
  EXPECT_EQ(requests_to(kBase + "/uploads/" + kFile + "/presign"), 4u)
      << "each of the first three refusals presigns the part alone again";
}

TEST_F(Transfer, TheSourceIsCheckedAtEveryAttempt) {
  auto p = source("a.bin", 100);
  auto c = context(p, far());
  script_presign(kFile);
  // The first answer fails; meanwhile the file is touched.
  fake.on("PUT", storage_path(kFile, 1), [p](const Recorded&) {
    std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) + 5s);
    return Reply::text(500, "", "");
  });
  auto r = put(c, 1, 0, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(reason(r.error()), "file_changed");

  EXPECT_EQ(ogc::ogc_error_text(ogc::open_source_part(p.string(), 100, c.source.mtime_ms, 0, 100).error()),
            "file_changed");
  // Fresh facts make the source check pass, so what remains wrong is the range: offset 50 plus 100
  // bytes ends at 150 in a file of 100.
  auto facts = *ogc::regular_file_facts(p);
  EXPECT_EQ(ogc::ogc_error_text(ogc::open_source_part(p.string(), 100, facts.mtime_ms, 50, 100).error()),
            "staging_failed")
      << "a part past the end";
  // The reader gives the part's bytes from any offset of it, in pieces of the size asked.
  auto reader = ogc::open_source_part(p.string(), 100, facts.mtime_ms, 50, 50).value();
  EXPECT_EQ(reader.length, 50u);
  std::string got;
  // Seven does not divide 50, so the loop also has to ask for a shorter last piece.
  char piece[7];
  while (got.size() < reader.length) {
    // The read offset is relative to the part, not to the file: offset 0 here is byte 50 of the
    // file.
    std::size_t n = reader.read(got.size(), piece, std::min<std::size_t>(sizeof piece, reader.length - got.size()));
    // A read of nothing would leave the loop without progress, so it has to end the test.
    ASSERT_GT(n, 0u);
    got.append(piece, n);
  }
  EXPECT_EQ(got, slice(p, 50, 50));
  // A file cut short meanwhile reads nothing where its bytes are gone, which fails the PUT.
  std::filesystem::resize_file(p, 60);
  // Offset 20 of a part that begins at byte 50 is byte 70, which lies behind the new end at 60.
  EXPECT_EQ(reader.read(20, piece, sizeof piece), 0u);
}

// The request succeeds but names part 9, so there is no address for part 1; the part fails without
// a PUT.
TEST_F(Transfer, APresignThatOmitsThePartIsASignatureFailure) {
  auto p = source("a.bin", 10);
  fake.on("POST", kBase + "/uploads/" + kFile + "/presign",
          Reply::json(200, {{"urls", {{{"partNumber", 9}, {"url", "x"}}}}}));
  auto r = put(context(p, far()), 1, 0, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(reason(r.error()), "signature");
}

TEST(OgcTimes, PutTimeoutAndBusyDelay) {
  // 120 s plus one second for each full 16,384 bytes: 5,242,880 / 16,384 = 320, which gives 440 s.
  // One byte short of the first step adds nothing.
  EXPECT_EQ(ogc::part_put_timeout(5'242'880), 440s);
  EXPECT_EQ(ogc::part_put_timeout(16'383), 120s);
  fakes::ManualClock clock;
  // Without a wait from the service the delay is 500 ms plus up to 100 ms of chance. A given wait
  // is a lower bound.
  auto d = ogc::retry_after_delay(std::nullopt, clock);
  EXPECT_GE(d, 500u);
  EXPECT_LE(d, 600u);
  EXPECT_GE(ogc::retry_after_delay(2'000, clock), 2'000u);
  // The added chance must not wrap around to a short delay when the given wait is already the
  // largest value.
  EXPECT_EQ(ogc::retry_after_delay(std::numeric_limits<std::uint64_t>::max(), clock),
            std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace ogctest
