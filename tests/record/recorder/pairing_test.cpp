// Pairing another device as an extra camera: the exam computer's pairing code and slot status,
// and this computer joining another computer's exam as a camera (claim, start, leave) against
// the fake pairing service and the engine's fake recording service.
#include "record/recorder/pairing.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/crypto.hpp"
#include "core/instant.hpp"
#include "core/time.hpp"
#include "engine_fixture.hpp"
#include "fakes/fake_exam.hpp"
#include "fakes/fake_pairing.hpp"
#include "record/camera_grant.hpp"
#include "record/recorder/finish.hpp"
#include "record/recorder/joincam.hpp"
#include "record/recorder/recorder_commands.hpp"
#include "record/store/grant_file.hpp"

namespace enginetest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using record::DeviceKind;
namespace st = record::slot_state;
namespace fs = std::filesystem;

constexpr const char* kBase = "/api/file/recording/v1";
// Puts the shared prefix before an endpoint, so rec("/slot/token") gives
// "/api/file/recording/v1/slot/token". The fake matches replies and looks up requests by this full
// path.
std::string rec(const char* p) { return std::string(kBase) + p; }

// Reads in binary so the bytes compare exactly as they lie on disk. A file that cannot be opened
// yields an empty string, not an error.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Letters are raised to capitals, spaces and hyphens go, and look-alikes fold to one sign: i and l
// become 1, o becomes 0, u becomes V. So "io1l-0u2v" turns into 1, 0, 1, 1, 0, V, 2, V. Length is
// not judged here; the claim does that on the result.
TEST(PairingCode, WhatATypedCodeBecomes) {
  struct Case {
    const char* typed;
    // Where a literal is split after \x84, the split is needed: a hex escape takes every hex digit
    // that follows, so it would swallow the B, C, D, E and F of the code.
    const char* code;
  } cases[] = {
      {" ab-cd efgh ", "ABCDEFGH"},
      {"io1l-0u2v", "10110V2V"},
      {"\xC3\x84"
       "BCDEFGH",
       "BCDEFGH"},                             // a letter outside ASCII is dropped, not folded
      {"abcd\tefgh\xEF\xBC\x91", "ABCDEFGH"},  // so is a full-width digit
      {"ABCDEFGHJ", "ABCDEFGHJ"},              // never cut to eight
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(record::normalize_pairing_code(c.typed), c.code) << c.typed;
}

// A disclosure is trimmed first and then kept only if it has 1 to 32 characters and passes the
// plain-name test, which an inner space or an underscore fails. Otherwise the key is left out of
// the body altogether, neither sent empty nor cut to length, and the claim still goes ahead with
// the code alone.
TEST(PairingCode, ClaimBodyKeepsOnlyAPlainDisclosure) {
  struct Case {
    std::optional<std::string> disclosure;
    json body;
  } cases[] = {
      {"rec-2026-10", {{"humanCode", "ABCD1234"}, {"disclosure", "rec-2026-10"}}},
      {" \t rec-2026-10\xE2\x80\x83", {{"humanCode", "ABCD1234"}, {"disclosure", "rec-2026-10"}}},  // Unicode space too
      {std::string(32, 'a'), {{"humanCode", "ABCD1234"}, {"disclosure", std::string(32, 'a')}}},
      {std::string(33, 'a'), {{"humanCode", "ABCD1234"}}},
      {"rec 2026", {{"humanCode", "ABCD1234"}}},
      {"rec_2026", {{"humanCode", "ABCD1234"}}},
      {"   ", {{"humanCode", "ABCD1234"}}},
      {std::nullopt, {{"humanCode", "ABCD1234"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(record::pairing_payload("ABCD1234", c.disclosure), c.body) << c.disclosure.value_or("<none>");
}

// The accepted names have 1 to 64 characters, with letters, digits, hyphen and underscore among
// them. Dots and slashes are refused, so a name such as ".." cannot climb out of the folder it is
// joined to. Unlike a disclosure, a name may hold an underscore.
TEST(PairingCode, ClaimNamesThatMayBecomeFolders) {
  for (std::string name : {std::string("cam-2"), std::string("app_1"), std::string("A"), std::string(64, 'x')})
    EXPECT_TRUE(record::is_plain_claim_name(name)) << name;
  for (std::string name : {std::string(), std::string(".."), std::string("cam/2"), std::string("cam 2"),
                           std::string("c\xC3\xA4m"), std::string("a.b"), std::string(65, 'x')})
    EXPECT_FALSE(record::is_plain_claim_name(name)) << name;
}

// Runs the pairing and camera commands to their end on the engine fixture, so a test reads as
// plain calls. The exam computer's commands and the joining camera's commands share one recorder,
// one fake server and one credential store, which lets a code drawn by pair() be claimed by
// claim() in the same test.
class PairingTest : public EngineTest {
 protected:
  std::expected<record::PairingCode, std::string> pair(std::string slot, std::optional<std::string> label,
                                                       std::optional<std::string> app, std::optional<std::string> org) {
    return run(record::pair_slot(*recorder, *net, std::move(slot), std::move(label), std::move(app), std::move(org)));
  }
  // The time is the server's, in Unix milliseconds. Without it the age of a heartbeat is not
  // judged and the service's connected flag counts as it stands.
  std::expected<std::vector<record::SlotStatus>, std::string> status(std::optional<std::int64_t> now,
                                                                     std::string app = "app-1") {
    return run(record::pair_status(*recorder, *net, app, "caskene", now));
  }
  std::expected<record::Grant, std::string> claim(std::string code, std::string org = "caskene",
                                                  std::optional<std::string> disclosure = "rec-2026-10") {
    return run(record::joincam_claim(*recorder, *net, std::move(code), std::move(org), std::move(disclosure)));
  }
  // Hands over the shared pointer itself, where the calls above pass the recorder by reference:
  // the joined slot goes on recording and being heart-beaten after this call has returned.
  std::expected<record::RecorderSnapshot, std::string> join() { return run(record::joincam_start(recorder, deps)); }

  // Slots as a preparation of the exam computer leaves them.
  void slots_of(std::vector<std::pair<std::string, record::SlotState>> slots) {
    // The views go in first and get their states afterwards, because new_slot_view takes only an
    // id, a label and the required flag. Each find_mut result is used unchecked since its id was
    // inserted just before. Clearing first lets a test call this again for every case.
    recorder->with_slots([&](record::SlotMap& map) {
      map.clear();
      std::vector<record::SlotView> views;
      for (auto& [id, state] : slots) views.push_back(record::new_slot_view(id, "label of " + id, false));
      map.insert_slots(std::move(views));
      for (auto& [id, state] : slots) map.find_mut(id)->view.state = state;
    });
  }

  fs::path data() const { return recorder->data_dir; }
  // Drops what the set-up has told so far, so that a later at(0) or a count sees only the events
  // of the step under test. The list is touched under the fixture's lock.
  void forget_events() {
    std::lock_guard g(lock);
    events.clear();
  }

  fakes::FakePairingService pairing{fake, nullptr, {}};
  std::vector<record::CaptureDevice> devices = {{"video0", "Integrated Webcam", DeviceKind::integrated},
                                                {"screen", "Your whole screen", DeviceKind::screen}};
  std::optional<std::string> probe_failure;
  // The lambda reads devices and probe_failure when it is called, not when the fixture is built,
  // so a test can change either of them right up to the join.
  record::JoinCamDeps deps{[this]() -> std::expected<std::vector<record::CaptureDevice>, record::CaptureError> {
    // A set failure wins over the device list. With "no program" the join's error reads "capture
    // is unavailable: no program".
    if (probe_failure) return std::unexpected(record::CaptureError::unavailable(*probe_failure));
    return devices;
  }};
};

// --- the exam computer's side ------------------------------------------------------------

TEST_F(PairingTest, PairSlotAsksForAFreshCodeAndDrawsItsClaimAddress) {
  // No label is given here, so the request must carry the default one for cam-1, "Your front
  // camera". That differs from an empty label, which the last step of this test sends unchanged.
  auto code = pair("cam-1", std::nullopt, "app-1", "caskene");
  ASSERT_TRUE(code) << code.error();
  auto sent = fake.requests_to(rec("/slot/token"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0].body),
            (json{{"applicationId", "app-1"}, {"slot", "cam-1"}, {"slotLabel", "Your front camera"}}));
  // Asking for a code is done with the student's session, and no recording token goes along. A
  // joined camera does the reverse when it starts its session.
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tenant-token");
  EXPECT_FALSE(sent[0].header("x-recording-token"));
  const auto given = pairing.pairings().at(0);
  EXPECT_EQ(code->human_code, given.human_code);
  EXPECT_EQ(code->slot, "cam-1");
  EXPECT_EQ(code->code_address, fake.host() + "/hop-in");
  // rfind with position 0 can match only at the very start, so this is a prefix test. The
  // picture's content is not compared.
  EXPECT_EQ(code->qr.rfind("data:image/svg+xml;base64,", 0), 0u);
  EXPECT_EQ(code->code_expires_at, fakes::iso_ms(given.code_expires_ms));
  EXPECT_EQ(code->expires_at, fakes::iso_ms(given.expires_ms));
  EXPECT_TRUE(named("recording:state").empty()) << "a code changes no state";

  // An empty label is sent as it is; an unknown slot still gets its code.
  ASSERT_TRUE(pair("cam-9", "", "app-1", "caskene"));
  EXPECT_EQ(json::parse(fake.requests_to(rec("/slot/token")).at(1).body)["slotLabel"], "");
}

// Application and olympiad are used only when both are given. If one is missing, both come from
// the prepared exam: the last case sends app-1 and never looks at "Nope". With nothing prepared, a
// lone application is refused although it was named.
TEST_F(PairingTest, PairingCommandsFindTheirExamOrSayWhy) {
  struct Case {
    const char* name;
    std::optional<std::string> app, org;
    bool prepared;
    std::string failure;  // empty: it works
    std::string app_sent;
  } cases[] = {
      {"both given, nothing prepared", "app-9", "caskene", false, "", "app-9"},
      {"only the application, nothing prepared", "app-9", std::nullopt, false, "Nothing has been prepared to record.",
       ""},
      {"an olympiad in capitals", "app-9", "Brevolt", false, "this build has no host for 'Brevolt'", ""},
      {"a lone olympiad is ignored for the prepared one", std::nullopt, "Nope", true, "", "app-1"},
  };
  for (const auto& c : cases) {
    // A preparation lasts for the rest of the loop, so the case that needs it has to come last; a
    // "nothing prepared" case after it would find this exam.
    if (c.prepared) prepare({{"cam-1", DeviceKind::integrated}});
    // Cleared after the preparation, so that its own requests do not count and at(0) below is the
    // request of this case.
    fake.clear_requests();
    auto code = pair("cam-2", "Phone", c.app, c.org);
    auto list = run(record::pair_status(*recorder, *net, c.app, c.org, std::nullopt));
    if (c.failure.empty()) {
      ASSERT_TRUE(code) << c.name << ": " << code.error();
      ASSERT_TRUE(list) << c.name << ": " << list.error();
      EXPECT_EQ(json::parse(fake.requests_to(rec("/slot/token")).at(0).body)["applicationId"], c.app_sent) << c.name;
      EXPECT_EQ(
          fakes::form_value(fakes::form_pairs(fake.requests_to(rec("/slot/status")).at(0).query), "applicationId"),
          c.app_sent)
          << c.name;
    } else {
      EXPECT_EQ(code.error(), c.failure) << c.name;
      EXPECT_EQ(list.error(), c.failure) << c.name;
      // Neither command may have reached the network, since both must settle the exam and its host
      // before they send anything.
      EXPECT_TRUE(fake.requests().empty()) << c.name;
    }
  }
}

// An answer with status 200 can still fail: a missing field or a null list comes back as the
// decoder's own sentence. For the HTML error page only a non-empty sentence is required, as its
// wording is not fixed here.
TEST_F(PairingTest, ServiceFailuresReachThePageAsOneSentence) {
  fake.on("POST", rec("/slot/token"), fakes::Reply::json(200, {{"humanCode", "ABCD1234"}}));
  EXPECT_EQ(pair("cam-2", std::nullopt, "app-1", "caskene").error(), "missing field `claimToken`");
  fake.on("GET", rec("/slot/status"), fakes::Reply::json(200, {{"slots", nullptr}}));
  EXPECT_EQ(status(std::nullopt).error(), "invalid type: null, expected a sequence");
  fake.on("POST", rec("/slot/token"), fakes::Reply::html(502));
  auto failed = pair("cam-2", std::nullopt, "app-1", "caskene");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_TRUE(named("recording:state").empty()) << "a failing status changes and tells nothing";
}

// The page's server time against the heartbeats the service reports, at the bound.
TEST_F(PairingTest, StatusMarksPairedSlotsByLivenessAtTheBound) {
  // The bound is five minutes and is inclusive. Seen from 12:05:00, cam-2's beat at 12:00:00 is
  // exactly 300,000 ms old and still counts, while cam-3's is 300,001 ms old and does not. For
  // cam-4 the beat inside "active" decides: it is 65 minutes old, although the outer one is 1
  // second old.
  const std::int64_t now = *core::parse_instant_ms("2026-03-07T12:05:00Z");
  const json answer = {{"slots",
                        {{{"slot", "cam-2"}, {"connected", true}, {"lastHeartbeatAt", "2026-03-07T12:00:00Z"}},
                         {{"slot", "cam-3"}, {"connected", true}, {"lastHeartbeatAt", "2026-03-07T11:59:59.999Z"}},
                         {{"slot", "cam-4"},
                          {"connected", true},
                          {"lastHeartbeatAt", "2026-03-07T12:04:59Z"},
                          {"active", {{"lastHeartbeatAt", "2026-03-07T11:00:00+00:00"}}}},
                         {{"slot", "cam-5"}, {"connected", false}, {"lastHeartbeatAt", "2026-03-07T12:04:59Z"}},
                         {{"slot", "cam-9"}, {"connected", true}}}}};
  fake.on("GET", rec("/slot/status"), fakes::Reply::json(200, answer));
  struct Case {
    const char* name;
    std::optional<std::int64_t> now;
    // Expected paired connected flags of cam-2 to cam-6 (cam-6 is connected here, not listed).
    std::vector<bool> connected;
  } cases[] = {
      {"with the server's time", now, {true, false, false, false, false}},
      {"without a clock offset", std::nullopt, {true, true, true, false, true}},
      {"an hour later by a clock offset", now + 3'600'000, {false, false, false, false, false}},
  };
  // Each status call rewrites the map, so the slots are set afresh for every case. cam-6 is
  // missing from the answer: with a server time it drops to disconnected, without one it keeps the
  // flag it had. cam-5 becomes Paired{false}, because connected is false whatever its beat says.
  for (const auto& c : cases) {
    slots_of({{"cam-2", st::Idle{}},
              {"cam-3", st::Idle{}},
              {"cam-4", st::Idle{}},
              {"cam-5", st::Idle{}},
              {"cam-6", st::Paired{true}}});
    auto list = status(c.now);
    ASSERT_TRUE(list) << list.error();
    // The five answered are cam-2 to cam-5 and cam-9. cam-6 is in the map only, so it shows in the
    // states checked below but not in this list.
    EXPECT_EQ(list->size(), 5u) << "a slot the map lacks is still answered";
    const std::string ids[] = {"cam-2", "cam-3", "cam-4", "cam-5", "cam-6"};
    for (std::size_t i = 0; i < 5; ++i)
      EXPECT_EQ(state_of(ids[i]), record::SlotState(st::Paired{c.connected[i]})) << c.name << " " << ids[i];
  }
  // Index 4 is cam-9, which came with two fields. The page still gets all six keys in a fixed
  // order, the absent ones as null.
  EXPECT_EQ(
      core::json::to_text(status(std::nullopt).value()[4]),
      R"({"slot":"cam-9","connected":true,"sourceKind":null,"slotLabel":null,"lastHeartbeatAt":null,"active":null})");
  EXPECT_FALSE(named("recording:state").empty());
}

TEST_F(PairingTest, StatusLeavesAloneWhatRecordsHereAndWhatFailedOnceRunning) {
  fake.on("GET", rec("/slot/status"),
          fakes::Reply::json(200, {{"slots",
                                    {{{"slot", "cam-1"}, {"connected", true}},
                                     {{"slot", "cam-2"}, {"connected", true}},
                                     {{"slot", "cam-3"}, {"connected", true}},
                                     {{"slot", "cam-4"}, {"connected", true}}}}}));
  // A recording under way: cam-1 records here (a stretch of its own), the others do not.
  prepare({{"cam-1", DeviceKind::integrated}});
  // The recorder comes in as a parameter, not as a capture. A coroutine's frame keeps its
  // parameters, whereas captures live in the lambda object and would be gone if that ended first.
  // The running map is changed under state_lock, which the guard holds until the coroutine ends.
  run([](std::shared_ptr<record::Recorder> r) -> boost::asio::awaitable<int> {
    auto guard = co_await r->state_lock.lock();
    r->state.preparation->running["cam-1"] = record::RunningStretch{"cam-1-s1", nullptr, {}, nullptr};
    co_return 0;
  }(recorder));
  // With a recording active, a Failed slot keeps its failure even though the service calls it
  // connected. Recording and Starting slots are left alone too, so of the four only cam-4 takes
  // the Paired state.
  recorder->recording_active->store(true);
  recorder->with_slots([](record::SlotMap& map) {
    map.insert_slots({record::new_slot_view("cam-2", "Two", false), record::new_slot_view("cam-3", "Three", false),
                      record::new_slot_view("cam-4", "Four", false)});
    map.find_mut("cam-1")->view.state = st::Recording{};
    map.find_mut("cam-2")->view.state = st::Failed{"gone"};
    map.find_mut("cam-3")->view.state = st::Starting{};
  });
  ASSERT_TRUE(status(std::nullopt));
  EXPECT_TRUE(slot_is<st::Recording>("cam-1"));
  EXPECT_EQ(state_of("cam-2"), record::SlotState(st::Failed{"gone"}));
  EXPECT_TRUE(slot_is<st::Starting>("cam-3"));
  EXPECT_EQ(state_of("cam-4"), record::SlotState(st::Paired{true}));
}

// --- joining another computer's exam as a camera -------------------------------------------

TEST_F(PairingTest, ClaimKeepsTheGrantWithItsSecretOnlyInTheCredentialStore) {
  auto code = pair("cam-2", "Second camera", "app-1", "caskene");
  ASSERT_TRUE(code) << code.error();
  // Spoils the code the way a person might type it: lower case, with "- " after the fourth
  // character and blanks around it. The request below must carry the original eight characters
  // again, and the disclosure without its blanks.
  std::string typed = code->human_code;
  for (auto& c : typed) c = static_cast<char>(std::tolower(c));
  typed.insert(4, "- ");
  auto grant = claim(" " + typed + " ", "caskene", "  rec-2026-10 ");
  ASSERT_TRUE(grant) << grant.error();
  const auto given = pairing.pairings().at(0);
  EXPECT_EQ(json::parse(fake.requests_to(rec("/slot/claim")).at(0).body),
            (json{{"humanCode", code->human_code}, {"disclosure", "rec-2026-10"}}));
  EXPECT_EQ(core::json::to_text(*grant), R"({"applicationId":"app-1","slot":"cam-2","slotLabel":"Second camera",)"
                                         R"("grantExpiresAt":")" +
                                             fakes::iso_ms(given.grant_expires_ms) + R"(","organization":"caskene"})")
      << "the page's copy, in order, without the secret";
  // The secret is kept under this one entry name, the same one the leave must remove later.
  EXPECT_EQ(secrets->entries.at("recording-slot-grant"), given.grant_secret);
  const std::string file = read_text(data() / "camera-grant.json");
  EXPECT_EQ(file.find(given.grant_secret), std::string::npos) << file;
  // Five members match the five of the page's copy above, so the file has no further one in which
  // the secret could sit.
  EXPECT_EQ(json::parse(file).size(), 5u) << file;
  // Searches everything under the data folder, not just the grant file, so a copy of the secret in
  // a temporary or state file would be found as well.
  for (const auto& entry : fs::recursive_directory_iterator(data())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(read_text(entry.path()).find(given.grant_secret), std::string::npos) << entry.path();
    }
  }

  // The same code again: spent.
  EXPECT_EQ(claim(code->human_code).error(), record::kCodeSpentText);
}

// The checks run in order: olympiad, then code length after normalizing, then the request, then
// the names in the answer. An empty olympiad with an empty code is therefore refused for the
// olympiad. 410 and 429 get fixed sentences in place of the service's message, while another
// status such as 404 passes its message through.
TEST_F(PairingTest, ClaimRefusalsAndTheirSentences) {
  struct Case {
    const char* name;
    std::string code, org;
    std::optional<fakes::Reply> reply;
    std::string failure;
    bool sent;
  } cases[] = {
      {"unknown olympiad", "ABCD1234", "Caskene", std::nullopt, "this build has no host for the olympiad 'Caskene'",
       false},
      {"empty olympiad before the code", "", "", std::nullopt, "this build has no host for the olympiad ''", false},
      {"seven characters",
       "\xC3\x84"
       "BCDEFGH",
       "caskene", std::nullopt, "A pairing code is eight characters.", false},
      {"nine characters", "ABCDEFGHJ", "caskene", std::nullopt, "A pairing code is eight characters.", false},
      {"410", "ABCD1234", "caskene", fakes::Reply::json(410, {{"message", "gone"}}),
       "That code has already been used or has expired. Ask for a new one on the other device.", true},
      {"429", "ABCD1234", "caskene", fakes::Reply::json(429, {{"message", "slow down"}}),
       "Too many tries from this network. Wait a few minutes and try again.", true},
      {"another status", "ABCD1234", "caskene",
       fakes::Reply::json(404, {{"message", "There is no such pairing code."}}), "There is no such pairing code.",
       true},
      {"an answer without slotLabel", "ABCD1234", "caskene",
       fakes::Reply::json(
           200, {{"grantSecret", "s"}, {"applicationId", "app-1"}, {"slot", "cam-2"}, {"grantExpiresAt", "x"}}),
       "missing field `slotLabel`", true},
      {"a slot that is no plain name", "ABCD1234", "caskene",
       fakes::Reply::json(200, {{"grantSecret", "s"},
                                {"applicationId", "app-1"},
                                {"slot", "../../x"},
                                {"slotLabel", ""},
                                {"grantExpiresAt", "x"}}),
       std::string(record::kUnusableClaimText), true},
      {"an application past 64 characters", "ABCD1234", "caskene",
       fakes::Reply::json(200, {{"grantSecret", "s"},
                                {"applicationId", std::string(65, 'a')},
                                {"slot", "cam-2"},
                                {"slotLabel", ""},
                                {"grantExpiresAt", "x"}}),
       std::string(record::kUnusableClaimText), true},
  };
  // Whatever the reason for the refusal, neither a grant file nor a secret may remain. That
  // includes the cases answered with 200, where a grant secret did arrive but the slot or
  // application is unfit as a folder name.
  for (const auto& c : cases) {
    fake.clear_requests();
    if (c.reply) fake.on("POST", rec("/slot/claim"), *c.reply);
    EXPECT_EQ(claim(c.code, c.org).error(), c.failure) << c.name;
    EXPECT_EQ(fake.requests_to(rec("/slot/claim")).size(), c.sent ? 1u : 0u) << c.name;
    EXPECT_FALSE(fs::exists(data() / "camera-grant.json")) << c.name;
    EXPECT_TRUE(secrets->entries.empty()) << c.name;
  }
}

TEST_F(PairingTest, TheFakeTurnsAwayGuessesAfterItsAllowance) {
  // Eight characters pass the local length check, so each guess really reaches the fake. Ten are
  // answered as unknown codes and the eleventh is turned away for its number.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(claim("ZZZZZZZZ").error(), "There is no such pairing code.") << i;
  EXPECT_EQ(claim("ZZZZZZZZ").error(), record::kTooManyTriesText);
}

TEST_F(PairingTest, AClaimThatCannotBeSavedSaysSo) {
  auto code = pair("cam-2", "Two", "app-1", "caskene");
  ASSERT_TRUE(code);
  // Set only after the code was drawn, so that the claim is what meets the refusing store. The
  // service has accepted the code by then, which is why the sentence sends the user for a new one.
  secrets->refuse = true;
  auto grant = claim(code->human_code);
  ASSERT_FALSE(grant);
  EXPECT_EQ(grant.error(),
            "The code was accepted but could not be saved on this computer (the credential store did not keep the "
            "grant: store locked). Ask for a new code on the other device.");
  EXPECT_FALSE(fs::exists(data() / "camera-grant.json"));
}

// A grant as a claim leaves it.
void keep_grant(record::testing::FakeSecretStore& secrets, const fs::path& data, std::string ends,
                std::string organization = "caskene") {
  record::Grant g{"the-grant-secret", "app-x", "cam-2", "Second camera", std::move(ends), std::move(organization)};
  // A failed assertion here leaves only this helper; the calling test would run on without a
  // grant.
  ASSERT_TRUE(record::store::write_grant(g, data, secrets));
}

// The order of the checks shows in the cases: grant, its end, its olympiad, then the devices. The
// early cases list no devices at all and still fail for their own reason. An end that cannot be
// read as a date counts as past, and with only virtual cameras the first one listed is named.
TEST_F(PairingTest, StartRefusalsLeaveTheEngineAlone) {
  const std::string later = fakes::iso_ms(core::unix_millis_now() + 3'600'000);
  struct Case {
    const char* name;
    std::optional<std::string> ends;  // none: no grant
    std::string organization = "caskene";
    std::vector<record::CaptureDevice> listed;
    std::optional<std::string> probe;
    std::string failure;
  } cases[] = {
      {"no grant", std::nullopt, "caskene", {}, {}, "This computer is not paired to an exam."},
      {"past its end",
       fakes::iso_ms(core::unix_millis_now() - 1000),
       "caskene",
       {},
       {},
       "This pairing has ended. Ask for a new code on the other device."},
      {"an end that is no date",
       "tomorrow",
       "caskene",
       {},
       {},
       "This pairing has ended. Ask for a new code on the other device."},
      {"an unknown olympiad", later, "nowhere", {}, {}, "this build has no host for 'nowhere'"},
      {"no capture program", later, "caskene", {}, "no program", "capture is unavailable: no program"},
      {"only the screen",
       later,
       "caskene",
       {{"screen", "Your whole screen", DeviceKind::screen}},
       {},
       "This computer has no camera."},
      {"only virtual cameras",
       later,
       "caskene",
       {{"v1", "OBS Virtual Camera", DeviceKind::usb},
        {"v2", "ManyCam", DeviceKind::usb},
        {"screen", "Your whole screen", DeviceKind::screen}},
       {},
       "OBS Virtual Camera is a virtual camera and cannot be used for an exam. Connect a real camera."},
  };
  // A slot that is already there serves as the witness: a refused join must neither clear it nor
  // add the grant's cam-2.
  slots_of({{"cam-1", st::Idle{}}});
  for (const auto& c : cases) {
    std::error_code ec;
    // The error-code overload does not throw if the file cannot be removed, and the first case
    // finds none to remove.
    fs::remove(data() / "camera-grant.json", ec);
    if (c.ends) keep_grant(*secrets, data(), *c.ends, c.organization);
    devices = c.listed;
    probe_failure = c.probe;
    EXPECT_EQ(join().error(), c.failure) << c.name;
    EXPECT_TRUE(snapshot().slots.size() == 1 && snapshot().slots[0].id == "cam-1") << c.name;
    EXPECT_FALSE(recorder->recording_active->load()) << c.name;
    if (c.ends) {
      EXPECT_TRUE(fs::exists(data() / "camera-grant.json")) << c.name << ": the file stays";
    }
  }
}

// The whole loan: the grant's slot records under the grant's credential, is heart-beaten and
// supervised like any other, is finished when the service says the exam is over, and the leave
// forgets the grant.
TEST_F(PairingTest, AJoinedCameraRecordsUnderTheGrantUntilTheExamIsOverAndLeaves) {
  pace_faster(10 * kFaster);  // a beat every 0.15 s: the service's "finish" comes with one
  keep_grant(*secrets, data(), fakes::iso_ms(core::unix_millis_now() + 3'600'000));
  devices = {{"v1", "OBS Virtual Camera", DeviceKind::usb},
             {"video2", "USB Camera", DeviceKind::usb},
             {"screen", "Your whole screen", DeviceKind::screen}};
  // About a million chunks at 20 ms each would last nearly six hours, so the camera does not stop
  // by itself and the end has to come from the service's "finish".
  default_script.chunks = 1 << 20;
  default_script.every = 20ms;
  // Leaves a slot from earlier use in the map. The join must replace it, which is why exactly one
  // slot is expected afterwards.
  recorder->with_slots([](record::SlotMap& map) { map.insert_slots({record::new_slot_view("screen", "old", true)}); });
  forget_events();

  auto started = join();
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->running);
  ASSERT_EQ(started->slots.size(), 1u);
  const auto& slot = started->slots[0];
  EXPECT_EQ(slot.id, "cam-2");
  // The very first state told must already show the grant's slot and label, so the page is not
  // sent the stale "screen" slot on the way.
  EXPECT_EQ(named("recording:state").at(0).payload["slots"][0]["label"], "Second camera");
  EXPECT_EQ(slot.device, "USB Camera");  // the virtual camera listed first is passed over
  EXPECT_EQ(slot.device_id, "video2");
  EXPECT_TRUE(slot.required);
  EXPECT_GE(named("recording:state").size(), 2u);
  EXPECT_EQ(started->application_id, "app-x");
  EXPECT_EQ(started->tier, "balanced");

  auto starts = fake.requests_to(rec("/session/start"));
  ASSERT_EQ(starts.size(), 1u);
  // The grant's secret is the camera's only credential. The start, the heartbeats and the finalize
  // are each checked for it, since a joined computer acts for the exam and not for its own user.
  EXPECT_EQ(starts[0].header("x-recording-token"), "the-grant-secret");
  EXPECT_FALSE(starts[0].header("Authorization")) << "the student's session is not sent";
  auto body = json::parse(starts[0].body);
  EXPECT_EQ(body["applicationId"], "app-x");
  EXPECT_EQ(body["slot"], "cam-2");
  EXPECT_EQ(body["probe"]["tier"], "balanced");
  EXPECT_EQ(body["probe"]["score"], 0);
  ASSERT_TRUE(eventually([&] { return slot_is<st::Recording>("cam-2"); }));

  // Joining again over the running loan is refused, and nothing changes.
  EXPECT_EQ(join().error(), record::kJoinWhileRecordingText);
  EXPECT_EQ(fake.requests_to(rec("/session/start")).size(), 1u);

  // Heart-beaten with the grant's credential; the service's "finish" finishes the slot.
  ASSERT_TRUE(eventually([&] { return !fake.requests_to(rec("/session/heartbeat")).empty(); }));
  EXPECT_EQ(fake.requests_to(rec("/session/heartbeat"))[0].header("x-recording-token"), "the-grant-secret");
  fake.on("POST", rec("/session/heartbeat"),
          fakes::Reply::json(200, {{"alive", json::array()}, {"dead", json::array()}, {"finish", true}}));
  ASSERT_TRUE(eventually([&] { return !fake.requests_to(rec("/session/finalize")).empty(); }));
  EXPECT_EQ(fake.requests_to(rec("/session/finalize"))[0].header("x-recording-token"), "the-grant-secret");
  // The flag falls only some time after the finalize request is seen, so it has to be waited for
  // and not read at once.
  ASSERT_TRUE(eventually([&] { return !recorder->recording_active->load(); }));
  EXPECT_TRUE(fs::exists(data() / "camera-grant.json")) << "the grant outlives the exam's end";

  // The leave forgets the grant, the prepared recording and the slots.
  forget_events();
  auto left = run(record::joincam_leave(recorder));
  ASSERT_TRUE(left) << left.error();
  EXPECT_FALSE(fs::exists(data() / "camera-grant.json"));
  EXPECT_FALSE(secrets->entries.contains("recording-slot-grant"));
  EXPECT_TRUE(snapshot().slots.empty());
  EXPECT_FALSE(named("recording:state").empty());
  // The application must be gone from the recorder's context too, not just from the slots the page
  // sees; otherwise later commands would still find app-x prepared.
  auto after = run(recorder->context());
  EXPECT_FALSE(after.application_id);
  EXPECT_EQ(join().error(), record::kNotPairedText);
}

TEST_F(PairingTest, AStartTheServiceRefusesForNowIsRetriedAndTheCommandSucceeds) {
  keep_grant(*secrets, data(), fakes::iso_ms(core::unix_millis_now() + 3'600'000));
  // The replies are used in turn, one for each start request: first the 503, then the one that
  // lets the session start.
  start_replies["cam-2"] = {fakes::Reply::json(503, {{"message", "busy"}}), fakes::Reply{200, ""}};
  auto started = join();
  ASSERT_TRUE(started) << started.error();
  // The join succeeds although its only slot has failed, because the retry runs after the command
  // has returned. The returned snapshot keeps showing Failed; the live state is what turns to
  // Recording.
  EXPECT_TRUE(std::holds_alternative<st::Failed>(started->slots.at(0).state));
  ASSERT_TRUE(eventually([&] { return slot_is<st::Recording>("cam-2"); }));
  // Two start requests but a single session: the refused try must not be counted as one.
  EXPECT_EQ(sessions_started["cam-2"], 1);
  EXPECT_EQ(fake.requests_to(rec("/session/start")).size(), 2u);
}

TEST_F(PairingTest, AStartRefusedForGoodStaysFailed) {
  keep_grant(*secrets, data(), fakes::iso_ms(core::unix_millis_now() + 3'600'000));
  start_replies["cam-2"] = {fakes::Reply::json(403, {{"message", "not yours"}})};
  auto started = join();
  ASSERT_TRUE(started) << started.error();
  // A 403 is final, so the service's own message stays on the slot as its failure, and the join
  // itself still reports success.
  EXPECT_EQ(failed_text("cam-2"), "not yours");
  std::this_thread::sleep_for(400ms);  // past the first retry's pause (3 s at 20 times)
  // A start to be retried would have been sent again after 3000 / 20 = 150 ms, well within the
  // pause above.
  EXPECT_EQ(fake.requests_to(rec("/session/start")).size(), 1u);
}

TEST_F(PairingTest, JoiningWhileThisComputerRecordsItsOwnExamIsRefused) {
  // The grant is valid for another hour and a camera is listed by default, so the recording under
  // way is the only reason left to refuse.
  keep_grant(*secrets, data(), fakes::iso_ms(core::unix_millis_now() + 3'600'000));
  prepare({{"screen", DeviceKind::screen}});
  // Has to be set before the recording starts, so that the screen is still recording when the join
  // is tried.
  default_script.chunks = 1 << 20;
  ASSERT_TRUE(run(record::start_recording(recorder)));
  ASSERT_TRUE(eventually([&] { return slot_is<st::Recording>("screen"); }));
  EXPECT_EQ(join().error(), record::kJoinWhileRecordingText);
  EXPECT_TRUE(slot_is<st::Recording>("screen"));
  // The context still names the computer's own exam and not the grant's app-x, so the refusal
  // comes before the preparation is replaced.
  EXPECT_EQ(run(recorder->context()).application_id, "app-1");
}

}  // namespace
}  // namespace enginetest
