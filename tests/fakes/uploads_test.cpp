// The fake recording and group-challenge services over the fake storage: what each call checks
// and what the finalize and complete assemble. Requests are written by hand, as a client would
// send them.
#include <gtest/gtest.h>

#include "fakes/fake_uploads.hpp"

namespace {

using nlohmann::json;

// Runs both upload services over one fake storage, with sizes so small that bodies of a few bytes
// make several parts. The helpers build raw HTTP requests, so a test decides exactly which headers
// are sent.
class Services : public ::testing::Test {
 protected:
  // Declared first because the members below are built on it; it is then also destroyed last.
  fakes::FakeServices fake;
  fakes::FakeStorage storage{fake, {.min_part_size = 4}};
  fakes::FakeRecordingService recording{fake, storage, {.part_target_bytes = 4, .min_part_bytes = 4}};
  fakes::FakeOgcService ogc{fake, storage, {.part_size = 4, .max_presign_batch = 2}};

  struct Answer : fakes::RawAnswer {
    // Parsing does not throw: a body that is not JSON gives a discarded value, so the test fails
    // on its comparison.
    json value() const { return json::parse(body, nullptr, false); }
    std::optional<std::string> etag() const { return header("ETag"); }
  };
  Answer send(const std::string& method, const std::string& target, const std::string& body,
              const std::vector<std::string>& headers = {"Authorization: Bearer t"}) {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + fake.host() +
                      "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    // Each header ends its own line, and the CRLF added below makes the blank line that must
    // precede the body.
    for (const auto& h : headers) req += h + "\r\n";
    return {fakes::split_answer(fakes::send_raw(fake, req + "\r\n" + body))};
  }
  Answer post(const std::string& path, const json& body) { return send("POST", path, body.dump()); }
  Answer put(const std::string& url, const std::string& body, std::vector<std::string> headers = {}) {
    return send("PUT", url.substr(url.find('/', 8)), body, headers);
  }
  static std::string rec(const std::string& p) { return "/api/file/recording/v1" + p; }
};

TEST_F(Services, ARecordingIsAssembledFromTheReportedParts) {
  auto start = post(rec("/session/start"), {{"applicationId", "app 1"}, {"slot", "screen"}, {"deviceLabel", "Screen"}});
  ASSERT_EQ(start.status, 200) << start.body;
  const std::string id = start.value()["sessionId"];
  EXPECT_EQ(start.value()["minPartBytes"], 4);

  auto presign =
      post(rec("/session/parts/presign"), {{"applicationId", "app 1"}, {"partNumbers", {1, 2}}, {"sessionId", id}});
  ASSERT_EQ(presign.status, 200);
  auto items = presign.value()["items"];
  // Part 1 is 4 bytes, the least allowed here; part 2 has only 2, which passes because it is the
  // last.
  auto e1 = put(items[0]["url"], "abcd").etag();
  auto e2 = put(items[1]["url"], "ef").etag();
  ASSERT_TRUE(e1 && e2);

  // Part 2 is deliberately reported as 3 bytes while storage holds the 2 of "ef", so only part 1
  // is accepted.
  auto report = post(rec("/session/parts/report"),
                     {{"applicationId", "app 1"},
                      {"parts", {{{"bytes", 4}, {"etag", *e1}, {"n", 1}}, {{"bytes", 3}, {"etag", *e2}, {"n", 2}}}},
                      {"sessionId", id}});
  EXPECT_EQ(report.value()["mismatched"], json::array({{{"n", 2}}})) << "storage holds part 2 at 2 bytes";
  EXPECT_EQ(report.value()["accepted"], 1);
  // Reporting part 2 again with its true size mends the mismatch; the finalize below relies on it
  // to count both parts.
  post(rec("/session/parts/report"),
       {{"applicationId", "app 1"}, {"parts", {{{"bytes", 2}, {"etag", *e2}, {"n", 2}}}}, {"sessionId", id}});

  EXPECT_EQ(post(rec("/session/finalize"), {{"applicationId", "other"}, {"sessionId", id}}).status, 404)
      << "another application's session is unknown";
  auto fin = post(rec("/session/finalize"), {{"applicationId", "app 1"}, {"sessionId", id}});
  // 4 + 2 bytes in two parts, none dropped.
  EXPECT_EQ(fin.value(), json({{"status", "completed"}, {"bytes", 6}, {"parts", 2}, {"dropped", 0}}));
  EXPECT_EQ(post(rec("/session/finalize"), {{"applicationId", "app 1"}, {"sessionId", id}}).value(), fin.value())
      << "a finalize asked again answers the same";
  // Three finalizes were sent, but the one naming "other" was answered 404 and is left out of the
  // count.
  EXPECT_EQ(recording.session(id)->finalize_requests, 2u)
      << "every finalize of the session counts, not another application's";
  EXPECT_EQ(storage.object(recording.object_key(id)), "abcdef");
  // A completed session hands out no more addresses.
  EXPECT_EQ(
      post(rec("/session/parts/presign"), {{"applicationId", "app 1"}, {"partNumbers", {3}}, {"sessionId", id}}).status,
      404);
  // The empty list replaces the default headers, so this request goes out without its bearer
  // token.
  EXPECT_EQ(send("POST", rec("/session/heartbeat"), "{}", {}).status, 401) << "no token, no answer";
}

TEST_F(Services, FrameBundlesMustCarryTheHeadersTheirAddressNames) {
  const std::string id = recording.open_session("app-1", "cam-1");
  // `bytes` announces 5, the length of the "still" that is sent below.
  auto a =
      post(rec("/frames/presign"), {{"applicationId", "app-1"}, {"bundleSeq", 7}, {"bytes", 5}, {"sessionId", id}});
  ASSERT_EQ(a.status, 200);
  const json answer = a.value();
  std::vector<std::string> headers;
  // The headers are taken from the answer rather than written out, so the test sends just what the
  // service asked for.
  for (const auto& [n, v] : answer["headers"].items()) headers.push_back(n + ": " + v.get<std::string>());
  // The refused PUT comes first; the same address must still work afterwards with the headers
  // added.
  EXPECT_EQ(put(answer["url"], "still").status, 403) << "without the headers";
  EXPECT_EQ(put(answer["url"], "still", headers).status, 200);
  EXPECT_EQ(storage.object(recording.bundle_key(id, 7)), "still");
}

TEST_F(Services, AGroupChallengeFileCompletesOnlyWithEveryPlannedPart) {
  const std::string group = "bbbbbbbbbbbbbbbbbbbbbbbb", step = "cccccccccccccccccccccccc";
  auto create = post("/api/exam/ogc/student/groups/" + group + "/steps/" + step + "/uploads",
                     {{"fileName", "essay.pdf"}, {"size", 10}});
  ASSERT_EQ(create.status, 200) << create.body;
  // 10 bytes in parts of 4 make three: 4, 4 and 2.
  EXPECT_EQ(create.value()["partCount"], 3);
  const std::string id = create.value()["fileId"];
  const std::string base = "/api/exam/ogc/uploads/" + id;

  EXPECT_EQ(post(base + "/presign", {{"partNumbers", {1, 2, 3}}}).status, 400) << "more than the batch";
  // Part 2 is left out on purpose, so a gap remains in the middle while the last part is already
  // there.
  auto urls = post(base + "/presign", {{"partNumbers", {1, 3}}}).value()["urls"];
  put(urls[0]["url"], "0123");
  put(urls[1]["url"], "89");
  auto incomplete = post(base + "/complete", json::object());
  // The refusal must leave the upload open: the two stored parts are still listed, and part 2 can
  // be added below.
  EXPECT_EQ(incomplete.status, 409);
  EXPECT_EQ(incomplete.value()["code"], "OGC_UPLOAD_INCOMPLETE");
  EXPECT_EQ(send("GET", base + "/parts", "").value()["parts"].size(), 2u);

  put(post(base + "/presign", {{"partNumbers", {2}}}).value()["urls"][0]["url"], "4567");
  auto done = post(base + "/complete", json::object());
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.value()["file"]["status"], "submitted");
  // Part 2 arrived last, yet the object reads in order of part number, not of arrival.
  EXPECT_EQ(storage.object(ogc.object_key(id)), "0123456789");
  // Unlike a recording's finalize, a second complete is refused rather than answered the same.
  EXPECT_EQ(post(base + "/complete", json::object()).value()["code"], "OGC_UPLOAD_STATE");
  EXPECT_EQ(send("GET", "/api/exam/ogc/student/challenges/aaaaaaaaaaaaaaaaaaaaaaaa", "")
                .value()["group"]["steps"][0]["files"][0]["_id"],
            id);

  // A second upload, this time to the group's consent, shows that an aborted file gives out no
  // more addresses.
  auto other = post("/api/exam/ogc/student/groups/" + group + "/consent/uploads", {{"fileName", "c.pdf"}, {"size", 3}});
  const std::string other_id = other.value()["fileId"];
  EXPECT_EQ(post("/api/exam/ogc/uploads/" + other_id + "/abort", json::object()).status, 200);
  EXPECT_EQ(post("/api/exam/ogc/uploads/" + other_id + "/presign", {{"partNumbers", {1}}}).value()["code"],
            "OGC_UPLOAD_STATE");
  EXPECT_EQ(post("/api/exam/ogc/student/groups/not-an-id/consent/uploads", {{"fileName", "c.pdf"}, {"size", 3}}).status,
            404);
}

TEST_F(Services, AChallengeViewOfItsOwnListsTheFilesUploadedToEachOfItsSteps) {
  const std::string challenge = "aaaaaaaaaaaaaaaaaaaaaaaa", group = "bbbbbbbbbbbbbbbbbbbbbbbb";
  const std::string step = "cccccccccccccccccccccccc", other = "dddddddddddddddddddddddd";
  // The first step has no `files` key and the second already has one. This tells apart the list
  // the service fills in from the one it must leave alone.
  ogc.set_challenge_view(
      {{"state", "group_active"},
       {"challenge", {{"_id", challenge}, {"name", "Build a bot"}}},
       {"group",
        {{"_id", group},
         {"steps", {{{"_id", step}, {"maxFiles", 1}}, {{"_id", other}, {"files", {{{"_id", "x"}}}}}}}}}});
  auto create = post("/api/exam/ogc/student/groups/" + group + "/steps/" + step + "/uploads",
                     {{"fileName", "plan.pdf"}, {"size", 3}});
  const std::string id = create.value()["fileId"];
  auto view = send("GET", "/api/exam/ogc/student/challenges/" + challenge, "").value();
  EXPECT_EQ(view["challenge"]["name"], "Build a bot");
  ASSERT_EQ(view["group"]["steps"][0]["files"].size(), 1u);
  EXPECT_EQ(view["group"]["steps"][0]["files"][0]["_id"], id);
  EXPECT_EQ(view["group"]["steps"][0]["files"][0]["originalName"], "plan.pdf");
  // Listed as soon as the upload is created, before a single byte is stored.
  EXPECT_EQ(view["group"]["steps"][0]["files"][0]["status"], "uploading");
  EXPECT_EQ(view["group"]["steps"][1]["files"], json::array({{{"_id", "x"}}})) << "another step keeps its own";

  const std::string base = "/api/exam/ogc/uploads/" + id;
  put(post(base + "/presign", {{"partNumbers", {1}}}).value()["urls"][0]["url"], "abc");
  ASSERT_EQ(post(base + "/complete", json::object()).status, 200);
  // `view` is a parsed copy of an earlier answer, so it has to be fetched again to show the new
  // status.
  view = send("GET", "/api/exam/ogc/student/challenges/" + challenge, "").value();
  EXPECT_EQ(view["group"]["steps"][0]["files"][0]["status"], "submitted");
  EXPECT_EQ(view["group"]["steps"][0]["files"][0]["can"]["download"], true);
  // Another challenge still answers the group's files alone.
  EXPECT_EQ(send("GET", "/api/exam/ogc/student/challenges/eeeeeeeeeeeeeeeeeeeeeeee", "")
                .value()["group"]["steps"][0]["files"][0]["_id"],
            id);
}

}  // namespace
