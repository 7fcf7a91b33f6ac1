// Whole uploads against the fake group-challenge service and presigned storage: a new file,
// the engine's answers to the service's codes, a restart that resumes from the ledger, an
// upload killed half way, cancels, the quit and sign-out paths and the commands around them.
#include <boost/asio/this_coro.hpp>

#include "fakes/fake_storage.hpp"
#include "fakes/fake_uploads.hpp"
#include "fakes/store_under_test.hpp"
#include "ogc/cancel.hpp"
#include "ogc/commands.hpp"
#include "ogc/engine.hpp"
#include "ogc/job.hpp"
#include "ogc/rows.hpp"
#include "ogc_fixture.hpp"
#include "shell/exit_guards.hpp"

namespace ogctest {
namespace {

using ogc::UploadState;

class Upload : public OgcTest {
 protected:
  boost::asio::any_io_executor ex() { return rt.get_executor(); }

  // The defaults give a valid start of a step file, so a test names just what it changes. An empty
  // step asks for the consent form instead.
  std::expected<ogc::UploadRow, net::ApiError> start(const std::string& handle, std::string challenge = kChallenge,
                                                     std::optional<std::string> step = kStep,
                                                     bool rules_retry = false) {
    ogc::StartArgs a{handle, std::move(challenge), kGroup, std::move(step), std::nullopt, rules_retry};
    return run(ogc::ogc_start(ex(), state, net, std::move(a)));
  }
  // Picks and starts in one go. A refusal is recorded as a test failure and gives an empty id, so
  // the caller runs on and its lookups find no job.
  std::string started(const std::filesystem::path& p) {
    auto r = start(pick(p));
    EXPECT_TRUE(r) << (r ? "" : r.error().fmt());
    return r ? r->id : "";
  }
  // Progress rows repeat the state, so neighbours with the same state are folded into one and the
  // result is the sequence of changes.
  std::vector<std::string> states_of(const std::string& id) {
    std::vector<std::string> out;
    for (auto& r : noted->rows_of(id))
      if (out.empty() || out.back() != r["state"]) out.push_back(r["state"]);
    return out;
  }
  std::string complete_path(const std::string& f = kFile) { return kBase + "/uploads/" + f + "/complete"; }
  std::string abort_path(const std::string& f = kFile) { return kBase + "/uploads/" + f + "/abort"; }
};

// Against the faithful group-challenge service and storage (the fake's, or radosgw under its
// fixture).
TEST_F(Upload, ANewFileGoesUpInPartsAndEndsDone) {
  // Storage comes first because the service is built on it. It is also destroyed last, so the
  // service never outlives what it refers to.
  fakes::StoreUnderTest storage(fake);
  fakes::FakeOgcService service(fake, storage);  // parts of 5 MiB
  // With 5 MiB parts this makes three, of 5, 5 and 2 MiB, so a full part and a short last part are
  // both sent.
  auto p = source("essay.pdf", 12 * kMiB);
  auto id = started(p);
  auto end = ended(id);

  EXPECT_EQ(end.state, UploadState::done);
  EXPECT_EQ(end.sent, 12 * kMiB);
  ASSERT_TRUE(end.file_id);
  EXPECT_FALSE(end.waiting);
  // The last row goes out just after the state it tells of.
  const std::vector<std::string> rows{"queued", "starting", "uploading", "completing", "done"};
  EXPECT_TRUE(eventually([&] { return states_of(id) == rows; })) << testing::PrintToString(states_of(id));

  auto create = fake.requests_to(kBase + "/student/groups/" + kGroup + "/steps/" + kStep + "/uploads");
  ASSERT_EQ(create.size(), 1u);
  // The request gives the name and the size and nothing else; the part plan comes from the
  // service's answer.
  EXPECT_EQ(json::parse(create[0].body), json({{"fileName", "essay.pdf"}, {"size", 12 * kMiB}}));
  EXPECT_EQ(create[0].header("Authorization"), "Bearer ta-1");
  EXPECT_EQ(service.file(*end.file_id)->status, "submitted");
  auto object = storage.object(service.object_key(*end.file_id));
  ASSERT_TRUE(object);
  EXPECT_EQ(fakes::md5_hex(*object), fakes::md5_hex(slice(p, 0, 12 * kMiB))) << "the assembled object is the file";
  EXPECT_EQ(requests_to(complete_path(*end.file_id)), 1u);
  EXPECT_EQ(requests_to(abort_path(*end.file_id)), 0u);
  EXPECT_TRUE(ogc::ogc_ledger_load(data).empty()) << "the entry leaves the ledger at the end";
  EXPECT_TRUE(eventually([&] { return log.count("upload " + *end.file_id + " done (submitted)") == 1; }));
}

TEST_F(Upload, TwoJobsRunAtOnceAndAThirdWaitsQueued) {
  // The three creates are answered in this order, whichever job asks. The first two ids therefore
  // belong to the two jobs that run at once, and the third to the one that waited.
  const std::string ids[] = {"e00000000000000000000001", "e00000000000000000000002", "e00000000000000000000003"};
  auto p = source("a.pdf", 100);
  fake.on_sequence("POST", kBase + "/student/groups/" + kGroup + "/steps/" + kStep + "/uploads",
                   {Reply::json(200, {{"fileId", ids[0]}, {"partSize", 5'242'880}, {"partCount", 1}}),
                    Reply::json(200, {{"fileId", ids[1]}, {"partSize", 5'242'880}, {"partCount", 1}}),
                    Reply::json(200, {{"fileId", ids[2]}, {"partSize", 5'242'880}, {"partCount", 1}})});
  for (auto& f : ids) {
    script_presign(f);
    auto r = Reply::json(200, json::object());
    // Keeps the first two PUTs open long enough for the third job to be seen still queued.
    r.delay = 400ms;
    script_storage(f, 1, r);
    fake.on("POST", complete_path(f), Reply::json(200, {{"file", {{"status", "ready"}}}}));
  }
  std::vector<std::string> keys;
  for (int i = 0; i < 3; ++i) keys.push_back(started(p));
  // Both PUTs must have reached storage before the queued state means anything; earlier, the third
  // job might merely not have had its turn yet.
  ASSERT_TRUE(eventually([&] {
    return fake.requests_to(storage_path(ids[0], 1)).size() + fake.requests_to(storage_path(ids[1], 1)).size() == 2;
  }));
  EXPECT_EQ(row(keys[2])->state, UploadState::queued);
  for (auto& k : keys) EXPECT_EQ(ended(k).state, UploadState::done);
  // Index 0 is queued, so index 1 shows that the job went on by the normal path once a place was
  // free.
  EXPECT_EQ(states_of(keys[2]).at(1), "starting");
}

TEST_F(Upload, TheServiceCodesOfCompleteAndTheFollowUp) {
  auto p = source("a.pdf", 100);
  const std::string view = kBase + "/student/challenges/" + kChallenge;
  // A challenge view that lists the upload with the given status. The engine asks for it when the
  // complete call answers OGC_UPLOAD_STATE, and the status decides how the job ends.
  auto listed = [](std::string status) {
    return Reply::json(200, {{"group", {{"steps", {{{"files", {{{"_id", kFile}, {"status", status}}}}}}}}}});
  };
  // The count in each case fixes how long the engine goes on: 4 completes while parts are
  // incomplete, 6 while the service is busy or the file stays in completing, 1 where the answer
  // settles the matter. A closed connection and a 502 are tried again as well.
  struct Case {
    std::string name;
    std::vector<Reply> complete;
    // Without a value the view answers 500, so a case that needs no follow-up would not get a
    // usable status from it.
    std::optional<Reply> follow_up;
    // An object is compared whole, a plain string with the failure's kind only, and null stands
    // for an upload that ends done.
    json failure;  // null: done
    std::size_t completes;
  } cases[] = {
      {"incomplete four times",
       {Reply::json(409, {{"code", "OGC_UPLOAD_INCOMPLETE"}})},
       std::nullopt,
       {{"kind", "client"}, {"reason", "incomplete"}},
       4},
      {"busy six times",
       {Reply::json(429, {{"code", "OGC_BUSY_RETRY"}})},
       std::nullopt,
       {{"kind", "code"}, {"code", "OGC_BUSY_RETRY"}},
       6},
      {"stuck completing",
       {Reply::json(409, {{"code", "OGC_UPLOAD_STATE"}})},
       listed("completing"),
       {{"kind", "client"}, {"reason", "stuck"}},
       6},
      {"state, then submitted", {Reply::json(409, {{"code", "OGC_UPLOAD_STATE"}})}, listed("submitted"), nullptr, 1},
      {"rejected",
       {Reply::json(409, {{"code", "OGC_UPLOAD_STATE"}})},
       listed("rejected"),
       {{"kind", "rejected"}, {"reason", "unknown"}},
       1},
      {"not listed",
       {Reply::json(409, {{"code", "OGC_UPLOAD_STATE"}})},
       Reply::json(200, {{"group", json::object()}}),
       {{"kind", "client"}, {"reason", "gone"}},
       1},
      {"expired",
       {Reply::json(410, {{"message", "Gone."}})},
       std::nullopt,
       {{"kind", "client"}, {"reason", "expired"}},
       1},
      {"offline then 502 then done",
       {Reply::close(), Reply::json(502, {{"message", "bad gateway"}}), Reply::json(200, {{"file", nullptr}})},
       std::nullopt,
       nullptr,
       3},
      {"404 without a code", {Reply::json(404, {{"message", "Nope."}})}, std::nullopt, json("api"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Paths are the same in all the cases, so the recorded requests must go before the counts
    // below can belong to one case.
    fake.clear_requests();
    script_service(kFile, 5'242'880, 1);
    // A single listed reply has to serve every repeat: six busy answers come from one entry in the
    // list.
    fake.on_sequence("POST", complete_path(), c.complete);
    fake.on("GET", view, c.follow_up.value_or(Reply::json(500, json::object())));
    // Lists part 1 at its full planned length of 100 bytes, so a parts query during the incomplete
    // case finds nothing left to send again.
    fake.on("GET", kBase + "/uploads/" + kFile + "/parts",
            Reply::json(200, {{"parts", {{{"partNumber", 1}, {"size", 100}}}}}));
    auto end = ended(started(p));
    if (c.failure.is_null()) {
      EXPECT_EQ(end.state, UploadState::done);
      EXPECT_EQ(requests_to(abort_path()), 0u);
    } else {
      EXPECT_EQ(end.state, UploadState::failed);
      auto f = failure_json(end);
      if (c.failure.is_string())
        EXPECT_EQ(f["kind"], c.failure);
      else
        EXPECT_EQ(f, c.failure);
      EXPECT_EQ(requests_to(abort_path()), 1u) << "a failed upload is aborted once";
    }
    EXPECT_EQ(requests_to(complete_path()), c.completes);
  }
}

// The picked handle is spent by the first start, so the failed row has to carry a new one for the
// same file. Otherwise the user would have to pick the file again after accepting the rules.
TEST_F(Upload, RulesRequiredGivesAFreshHandleForTheRetry) {
  auto p = source("a.pdf", 100);
  fake.on("POST", kBase + "/student/groups/" + kGroup + "/steps/" + kStep + "/uploads",
          Reply::json(403, {{"code", "OGC_RULES_REQUIRED"}, {"message", "Accept the rules."}}));
  auto end = ended(started(p));
  EXPECT_EQ(end.state, UploadState::failed);
  EXPECT_EQ(failure_json(end)["code"], "OGC_RULES_REQUIRED");
  ASSERT_TRUE(end.rules_handle);
  // The service refused before it named an upload, so there is no fileId under which an entry
  // could be kept.
  EXPECT_TRUE(ogc::ogc_ledger_load(data).empty());
  // The line is written just after the state changes.
  EXPECT_TRUE(eventually([&] { return log.count("upload (not started) failed: OGC_RULES_REQUIRED") == 1; }));

  // The create still answers 403, so the retry fails in the same way; what differs is the flag,
  // and with it no further handle is given.
  auto again = start(*end.rules_handle, kChallenge, kStep, true);
  ASSERT_TRUE(again);
  auto second = ended(again->id);
  EXPECT_TRUE(second.rules_retry);
  EXPECT_FALSE(second.rules_handle) << "no second handle on a retry";
}

// Against the faithful group-challenge service and storage (the fake's, or radosgw under its
// fixture).
TEST_F(Upload, ARestartResumesFromTheLedgerWithWhatTheServiceHolds) {
  fakes::StoreUnderTest storage(fake);
  fakes::FakeOgcService service(fake, storage);  // parts of 5 MiB
  // Part 2 never arrives in the first run: its address reads it, holds on, and closes unanswered.
  storage.stage(2, fakes::Trouble::unanswered);
  auto p = source("essay.pdf", 12 * kMiB);
  auto id = started(p);
  // The fileId exists only after the create was answered, so the row has to be polled for it
  // before the service can be asked about the upload.
  ASSERT_TRUE(eventually([&] { return row(id)->file_id.has_value(); }));
  const std::string file_id = *row(id)->file_id;
  const auto upload = *service.file(file_id);
  // Compares the complete set of stored part numbers, so an unexpected part fails the check as
  // much as a missing one. An upload that storage does not know counts as not holding them.
  auto holds = [&](std::set<std::uint32_t> wanted) {
    auto parts = storage.parts(upload.key, upload.upload_id);
    if (!parts) return false;
    std::set<std::uint32_t> numbers;
    for (const auto& part : *parts) numbers.insert(part.number);
    return numbers == wanted;
  };
  // The interrupted state must be complete before the task is stopped: parts 1 and 3 stored, part
  // 2 still without an answer.
  ASSERT_TRUE(eventually([&] { return holds({1, 3}); }));

  // The ledger already holds everything a later start needs.
  auto ledger = ogc::ogc_ledger_load(data);
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].file_id, file_id);
  EXPECT_EQ(ledger[0].source.path, p.string());
  EXPECT_EQ(ledger[0].source.size, 12 * kMiB);
  EXPECT_EQ(ledger[0].part_count, 3u);

  // The process dies: its task stops where it stands and does nothing more.
  auto task = state->with_jobs([&](ogc::OgcState::Jobs& j) { return ogc::OgcState::find(j, id)->task; });
  task->stop();
  // Gives a task that was not really stopped the time to send an abort or touch the ledger, which
  // the next two checks would then notice.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(requests_to(abort_path(file_id)), 0u);
  EXPECT_EQ(ogc::ogc_ledger_load(data).size(), 1u) << "a killed upload loses nothing";
  // Marks where the second run begins in the list of presigned parts, so that the requests of the
  // first run can be cut off below.
  const std::size_t presigned_before = storage.presigned_parts().size();

  // The next start: a new registry over the same ledger.
  state = make_state(data);
  core::registry_detail::clear_for_tests();
  // The runtime belongs to the fixture, so the shared pointer gets a deleter that does nothing; a
  // normal one would destroy it a second time.
  core::register_object(std::shared_ptr<core::Runtime>(&rt, [](core::Runtime*) {}));
  core::register_object(net);
  ogc::register_ogc(state);
  auto listed = ogc::ogc_uploads(*state, *net);
  ASSERT_EQ(listed.size(), 1u);
  // No job exists in the new state, so the row comes from the ledger and carries the fileId as its
  // id.
  EXPECT_EQ(listed[0].id, file_id);
  EXPECT_EQ(listed[0].state, UploadState::paused);
  EXPECT_TRUE(listed[0].resumable);

  auto resumed = run(ogc::ogc_upload_resume(ex(), state, net, file_id));
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->state, UploadState::queued);
  auto end = ended(resumed->id);
  EXPECT_EQ(end.state, UploadState::done);
  auto presigned = storage.presigned_parts();
  EXPECT_EQ(
      std::vector<std::uint32_t>(presigned.begin() + static_cast<std::ptrdiff_t>(presigned_before), presigned.end()),
      std::vector<std::uint32_t>{2})
      << "only the part storage lacked was sent again";
  // The pointer is null when the storage behind it is not the fake; the count of single PUTs is
  // then left out.
  if (auto* fake_storage = storage.fake_storage()) {
    std::map<std::uint32_t, int> puts;
    // Counts answered PUTs only. The unanswered one for part 2 from the first run does not have
    // status 200, so each part ends at one.
    for (const auto& r : fake_storage->requests())
      if (r.method == "PUT" && r.part && r.status == 200) ++puts[*r.part];
    EXPECT_EQ(puts, (std::map<std::uint32_t, int>{{1, 1}, {2, 1}, {3, 1}}));
  }
  auto object = storage.object(service.object_key(file_id));
  ASSERT_TRUE(object);
  EXPECT_EQ(fakes::md5_hex(*object), fakes::md5_hex(slice(p, 0, 12 * kMiB)));
  auto states = states_of(resumed->id);
  EXPECT_EQ(states.at(1), "uploading") << "a resume skips starting";
  json first_sent;
  for (auto& r : noted->rows_of(resumed->id))
    if (first_sent.is_null() && r["sent"] != 0) first_sent = r["sent"];
  // Parts 1 and 3 are already stored, 5 MiB and 2 MiB. The first row with a non-zero amount must
  // show both, before part 2 is done.
  EXPECT_EQ(first_sent, 7 * kMiB) << "the parts the service holds count at once";
  EXPECT_TRUE(ogc::ogc_ledger_load(data).empty());
}

TEST_F(Upload, AResumeOfAChangedFileFailsAndAbortsTheUpload) {
  auto p = source("a.pdf", 100);
  auto facts = *ogc::regular_file_facts(p);
  ogc::JobSpec e;
  e.file_id = kFile;
  e.brand = "brevolt";
  e.challenge_id = kChallenge;
  e.group_id = kGroup;
  e.step_id = kStep;
  e.name = "a.pdf";
  e.size = 100;
  e.part_size = 5'242'880;
  e.part_count = 1;
  e.expires_at = ogc::unix_ms(clock->wall_now()) + 3'600'000;
  // The recorded modification time is one second later than the file's, while the size agrees. The
  // entry is otherwise resumable with an hour left, so the time alone makes it fail.
  e.source = {p.string(), 100, facts.mtime_ms + 1000};
  ASSERT_TRUE(ogc::ogc_ledger_add(data, e));
  fake.on("POST", abort_path(), Reply::json(200, json::object()));

  EXPECT_FALSE(ogc::ogc_uploads(*state, *net).at(0).resumable);
  // The resume itself succeeds and returns a row that has already failed, because the file is
  // checked before any job runs. Callers must look at the state and not just for an error.
  auto r = run(ogc::ogc_upload_resume(ex(), state, net, kFile));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, UploadState::failed);
  EXPECT_EQ(failure_json(*r), json({{"kind", "client"}, {"reason", "file_changed"}}));
  EXPECT_EQ(requests_to(abort_path()), 1u);
  EXPECT_TRUE(ogc::ogc_ledger_load(data).empty());
  // The job never passed through queued or uploading, so a single row went out.
  EXPECT_EQ(noted->rows_of(r->id).size(), 1u);

  // Cancelling it later sends no second abort.
  run(ogc::ogc_upload_cancel(state, net, r->id));
  EXPECT_EQ(requests_to(abort_path()), 1u);
  ogc::ogc_upload_forget(*state, r->id);
  // The list is built from jobs and ledger entries. The ledger entry went with the failure, so
  // forgetting the job leaves nothing to show.
  EXPECT_TRUE(ogc::ogc_uploads(*state, *net).empty());

  auto unknown = run(ogc::ogc_upload_resume(ex(), state, net, kFile));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, ogc::kCannotResume);
}

TEST_F(Upload, CancelAbortsOnceAndTheRowEndsCancelled) {
  auto p = source("a.pdf", 12 * kMiB);
  script_service(kFile, 5 * kMiB, 3);
  auto slow = Reply::json(200, json::object());
  // Four seconds keep the parts in flight well past the cancel, so nothing can finish before it.
  slow.delay = 4s;
  for (int n = 1; n <= 3; ++n) fake.on("PUT", storage_path(kFile, n), slow);
  auto id = started(p);
  ASSERT_TRUE(eventually([&] { return requests_to(storage_path(kFile, 1)) == 1; }));
  EXPECT_TRUE(state->uploads_running());
  EXPECT_EQ(state->running_names(), std::vector<std::string>{"a.pdf"});

  run(ogc::ogc_upload_cancel(state, net, kFile));  // by its fileId
  // Read directly after the command without polling: when cancel returns, the state is set, the
  // abort was sent and the ledger entry is gone.
  auto end = row(id);
  EXPECT_EQ(end->state, UploadState::cancelled);
  EXPECT_EQ(requests_to(abort_path()), 1u);
  EXPECT_TRUE(ogc::ogc_ledger_load(data).empty());
  EXPECT_FALSE(state->uploads_running());
  // A leftover of the stopped job, such as its own abort or another row, would show up within this
  // time.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(requests_to(abort_path()), 1u) << "the stopped job sends nothing more";
  EXPECT_EQ(states_of(id).back(), "cancelled");
}

// The cancel arrives before the service has named the upload, so it has no fileId to abort. The
// job has to outlive the cancel, wait for the create answer and send the abort itself.
TEST_F(Upload, CancelWhileStartingLetsTheJobAbortWhatTheServiceCreated) {
  auto p = source("a.pdf", 100);
  script_service(kFile, 5'242'880, 1);
  auto slow = Reply::json(200, {{"fileId", kFile}, {"partSize", 5'242'880}, {"partCount", 1}});
  // Holds the create answer back long enough for the cancel to fall into the starting state.
  slow.delay = 500ms;
  fake.on("POST", kBase + "/student/groups/" + kGroup + "/steps/" + kStep + "/uploads", slow);
  auto id = started(p);
  ASSERT_TRUE(eventually([&] { return row(id)->state == UploadState::starting; }));
  run(ogc::ogc_upload_cancel(state, net, id));
  EXPECT_EQ(row(id)->state, UploadState::cancelled) << "at once";
  EXPECT_EQ(requests_to(abort_path()), 0u);
  ASSERT_TRUE(eventually([&] { return requests_to(abort_path()) == 1; }));
  // The entry may be on disk for a moment after the create answer, so the empty ledger is waited
  // for and not checked at once.
  ASSERT_TRUE(eventually([&] { return ogc::ogc_ledger_load(data).empty(); }));
  // The late answer must not write its fileId into a row that is already cancelled.
  EXPECT_FALSE(row(id)->file_id);
  EXPECT_EQ(requests_to(storage_path(kFile, 1)), 0u);
}

TEST_F(Upload, CancelAllAndQuitConfirmsAndExitsWithinItsBound) {
  auto p = source("a.pdf", 12 * kMiB);
  script_service(kFile, 5 * kMiB, 3);
  // Storage and the abort answer only when the test lets them (at the end).
  auto held = std::make_shared<fakes::Gate>();
  auto slow = Reply::json(200, json::object());
  slow.held = held;
  for (int n = 1; n <= 3; ++n) fake.on("PUT", storage_path(kFile, n), slow);
  auto never = Reply::json(200, json::object());
  never.held = held;
  fake.on("POST", abort_path(), never);
  auto id = started(p);
  ASSERT_TRUE(eventually([&] { return row(id)->state == UploadState::uploading; }));
  EXPECT_TRUE(shell::uploads_unconfirmed());

  // From here on sleeps end only when the test advances the clock. This must come before the quit
  // starts, or its 3,000 ms wait could pass at once.
  clock->hold_sleeps();
  // Spawned and not run to its end here, because it waits for the clock that this thread still has
  // to advance.
  auto quit = rt.spawn(ogc::ogc_cancel_all_and_quit(state), boost::asio::use_future);
  // Makes sure the quit has begun its wait before time moves; an advance made earlier would not
  // count against the 3,000 ms.
  clock->await_held_sleep(3'000ms);
  ASSERT_TRUE(eventually([&] { return requests_to(abort_path()) == 1; }));
  EXPECT_TRUE(state->quit_confirmed());
  EXPECT_FALSE(shell::uploads_unconfirmed());
  clock->advance(2'999ms);
  // After 2,999 ms exactly 1 ms must remain. If the bound were shorter, the log line and the exit
  // would already be there.
  clock->await_held_sleep(1ms);  // the abort still has its last millisecond
  EXPECT_EQ(log.count("left to the server"), 0);
  {
    // The exit may be noted from another thread, so the list is read under its lock.
    std::lock_guard l(noted->m);
    EXPECT_TRUE(noted->exits.empty()) << "the quit waits for the abort's answer or its bound";
  }

  clock->advance(1ms);
  // These 30 seconds are real time. They turn a quit that hangs into a failed test instead of one
  // that never returns.
  ASSERT_EQ(quit.wait_for(30s), std::future_status::ready) << "the bound passed and the quit never ended";
  quit.get();
  // Lets the held replies go, now that the quit has ended without them.
  held->open();
  EXPECT_TRUE(state->quit_confirmed());
  EXPECT_FALSE(shell::uploads_unconfirmed());
  {
    std::lock_guard l(noted->m);
    EXPECT_EQ(noted->exits, std::vector<int>{0});
  }
  EXPECT_EQ(log.count("took longer than 3000 ms; left to the server"), 1);
  EXPECT_EQ(log.count("quit confirmed while uploading; uploads cancelled"), 1);
}

TEST_F(Upload, SignOutAbortsStoredUploadsAndForgetsEverything) {
  auto p = source("a.pdf", 100);
  ogc::JobSpec e;
  // Two stored entries with no job behind them. One has a brand that cannot be resolved to a
  // service, so the sign-out has to get past it and still abort the other.
  e.file_id = kFile;
  e.brand = "nowhere";
  e.source = {p.string(), 100, 0};
  ogc::JobSpec known = e;
  known.file_id = "f00000000000000000000001";
  known.brand = "brevolt";
  ASSERT_TRUE(ogc::ogc_ledger_add(data, e));
  ASSERT_TRUE(ogc::ogc_ledger_add(data, known));
  fake.on("POST", abort_path(known.file_id), Reply::json(200, json::object()));
  (void)pick(p);
  // Registers the uploads' part in the sign-out. Without this step the neighbours fetched on the
  // next line would not reach the upload state.
  ogc::join_sign_out(*net);
  auto steps = net->sign_out_neighbours();
  // The reset comes before the forget, because it needs the stored entries to know which uploads
  // to abort.
  run(steps.reset_group_uploads(std::chrono::milliseconds(5'000), true));
  steps.forget_group_uploads();
  EXPECT_EQ(requests_to(abort_path(known.file_id)), 1u);
  EXPECT_EQ(requests_to(abort_path(kFile)), 0u) << "an unknown brand sends nothing";
  // The whole ledger goes, including the entry for which no abort could be sent.
  EXPECT_FALSE(std::filesystem::exists(data / "ogc-uploads.json"));
  EXPECT_EQ(state->picked().size(), 0u);
}

TEST_F(Upload, StartRefusalsKeepThePickedFile) {
  auto p = source("a.pdf", 100);
  auto handle = pick(p);
  // The id has the right length but is in capital letters. The refusal happens before any request
  // and before the handle is taken.
  auto bad = start(handle, "AAAAAAAAAAAAAAAAAAAAAAAA");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "OGC_NOT_FOUND");
  // The second refusal is of another kind, a missing session. Both checks must come before the
  // handle is spent, or the start further down would fail.
  leave_olympiad();
  auto none = start(handle);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, net::ApiError::Kind::no_olympiad);
  EXPECT_EQ(none.error().user_message(), "no olympiad session for /api/exam/ogc");
  enter("brevolt", "tu-1", "ta-1");
  script_service(kFile, 5'242'880, 1);
  auto ok = start(handle);
  ASSERT_TRUE(ok) << "the handle survived both refusals";
  // The successful start took the handle, so the same one is refused even while that upload may
  // still be running.
  auto twice = start(handle);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, ogc::kHandleGone);
  EXPECT_EQ(ended(ok->id).state, UploadState::done);
  EXPECT_EQ(requests_to(kBase + "/student/groups/" + kGroup + "/steps/" + kStep + "/uploads"), 1u)
      << "only the start that took the handle reached the service";
}

// An upload whose plan cannot be used still exists at the service, so it is aborted whenever the
// answer gives a usable fileId. With an unusable or missing id there is nothing to address, and
// the job just fails.
TEST_F(Upload, ACreateAnswerThatCannotBeFollowedIsAbortedWhenItNamesTheUpload) {
  auto p = source("a.pdf", 100);
  const std::string create = kBase + "/student/groups/" + kGroup + "/steps/" + kStep + "/uploads";
  struct Case {
    std::string name;
    json answer;
    std::size_t aborts;
  } cases[] = {
      {"a part size below zero", {{"fileId", kFile}, {"partSize", -1}, {"partCount", 1}}, 1},
      {"no part size", {{"fileId", kFile}, {"partCount", 1}}, 1},
      {"a part count as text", {{"fileId", kFile}, {"partSize", 5'242'880}, {"partCount", "1"}}, 1},
      {"a fileId that is no ObjectId", {{"fileId", "D00000000000000000000000"}, {"partCount", 1}}, 0},
      {"no fileId", {{"partSize", 5'242'880}, {"partCount", 1}}, 0},
  };
  fake.on("POST", abort_path(), Reply::json(200, json::object()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_requests();
    fake.on("POST", create, Reply::json(200, c.answer));
    auto end = ended(started(p));
    EXPECT_EQ(end.state, UploadState::failed);
    EXPECT_EQ(failure_json(end), json({{"kind", "client"}, {"reason", "client_plan"}}));
    // Counts aborts on any path, so one sent for the malformed id would be noticed; the check
    // after it makes sure that they went to the right upload.
    std::size_t aborts = 0;
    for (const auto& r : fake.requests()) aborts += r.path.ends_with("/abort");
    EXPECT_EQ(aborts, c.aborts);
    EXPECT_EQ(requests_to(abort_path()), c.aborts);
    EXPECT_TRUE(ogc::ogc_ledger_load(data).empty());
  }
}

TEST_F(Upload, TheConsentFormHasNoStep) {
  auto p = source("consent.pdf", 100);
  // The create goes to the group's consent path, without a step in it. Only this path is scripted,
  // so a request to a step path would not get the answer the upload needs.
  script_service(kFile, 5'242'880, 1, kBase + "/student/groups/" + kGroup + "/consent/uploads");
  auto r = start(pick(p), kChallenge, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->consent);
  // The row uses an empty string for the absent step, and the consent flag is what tells such a
  // row apart.
  EXPECT_EQ(r->step_id, "");
  EXPECT_EQ(ended(r->id).state, UploadState::done);
}

// Against the faithful group-challenge service and storage: the service plans 5 MiB parts,
// storage holds part 1 back for a while, and the completed object is the file.
TEST_F(Upload, ForgetDropsOnlyEndedJobs) {
  fakes::FakeStorage storage(fake);
  fakes::FakeOgcService service(fake, storage, {.part_size = 5 * kMiB});
  auto p = source("a.pdf", 12 * kMiB);
  auto held = std::make_shared<fakes::Gate>();  // the first part is stored once the test lets it
  // Part 1 cannot be stored until the gate opens, so the job is certain to be unfinished when the
  // first forget is called.
  storage.add_fault({.part = 1, .fault = {.held = held}});
  auto id = started(p);
  // Forgetting a running job does nothing and reports nothing, so the row has to be looked up to
  // see that it is still there.
  ogc::ogc_upload_forget(*state, id);
  EXPECT_TRUE(row(id)) << "a running job stays";
  held->open();
  auto end = ended(id);
  EXPECT_EQ(end.state, UploadState::done);
  ogc::ogc_upload_forget(*state, id);
  EXPECT_FALSE(row(id));

  ASSERT_TRUE(end.file_id);
  auto file = service.file(*end.file_id);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, "submitted");
  // A missing object is read as empty text, which gives a different digest, so it fails this check
  // without an access to an empty value.
  EXPECT_EQ(fakes::md5_hex(storage.object(file->key).value_or("")), fakes::md5_hex(slice(p, 0, 12 * kMiB)));
  EXPECT_EQ(storage.requests().size(), 3u) << "each part once";
}

}  // namespace
}  // namespace ogctest
