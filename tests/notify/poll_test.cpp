// One look of the notification task against the fake portal: first looks, what is new,
// the four routes, the marks on disk, rows held through an exam, news and offers.

#include <ctime>

#include "notify/marks.hpp"
#include "notify_fixture.hpp"

namespace notifytest {
namespace {

const nlohmann::json kOld =
    nlohmann::json::array({row("n1", "2026-03-01T10:00:00Z"), row("n2", "2026-03-02T10:00:00Z")});

nlohmann::json with(nlohmann::json rows, const std::vector<nlohmann::json>& more) {
  for (const auto& r : more) rows.push_back(r);
  return rows;
}

TEST_F(NotifyTest, FirstLookStampsThenOnlyNewRowsRaiseOneToastEach) {
  stamped(kOld);
  EXPECT_TRUE(toasts->notices().empty());
  EXPECT_EQ(marks(), (notify::Marks{"2026-03-02T10:00:00Z", "n2", std::nullopt, "2026-03-10T00:00:00Z"}));
  EXPECT_EQ(log.count("first look for acc1/org1: 2 row(s) in the list, stamped without raising anything"), 1);
  // The query goes as text values to the olympiad's portal with its tenant session.
  auto sent = fake.requests_to(kList);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].query.find("page=1"), std::string::npos);
  EXPECT_NE(sent[0].query.find("limit=20"), std::string::npos);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tenant-token-acc1");

  list(with(kOld, {row("n4", "2026-03-04T10:00:00Z"), row("n3", "2026-03-03T10:00:00Z")}));
  EXPECT_TRUE(look());
  ASSERT_EQ(titles(), (std::vector<std::string>{"T n3", "T n4"}));  // oldest first
  EXPECT_EQ(toasts->notices()[0].body, "S n3");
  EXPECT_EQ(log.count("raised notification n3: T n3 (handed to the OS; a banner is not proof)"), 1);
  EXPECT_EQ(log.count("2 new row(s) raised"), 1);
  EXPECT_EQ(marks().raised_id, "n4");
  // No main window: the event still goes, saying the rows were raised.
  ASSERT_EQ(windows->events().size(), 1u);
  EXPECT_EQ(windows->events()[0]["os"], true);
  EXPECT_EQ(windows->events()[0]["items"][0]["id"], "n3");

  // The same list again: nothing is new.
  EXPECT_TRUE(look());
  EXPECT_EQ(toasts->notices().size(), 2u);
  EXPECT_EQ(identity_checks.load(), 1);  // once per process, before the first toast only
}

// The first stamp is compared with the services' createdAt times, so it is taken on their
// clock: an answer dated an hour after this computer's time moves it by that hour.
TEST_F(NotifyTest, TheFirstStampIsOnTheServicesClock) {
  std::time_t ahead = std::time(nullptr) + 3600;
  char date[64];
  std::tm tm{};
  gmtime_r(&ahead, &tm);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  list(kOld, date);
  look();
  auto first = marks().first_seen_at.value_or("");
  EXPECT_TRUE(first.starts_with("2026-03-10T00:59:5") || first.starts_with("2026-03-10T01:00:0")) << first;

  EXPECT_EQ(notify::service_time(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}, INT64_MAX),
            std::chrono::sys_days{std::chrono::year{2026} / 1 / 1} + std::chrono::hours(24 * 3660))
      << "an absurd offset is bounded";
}

TEST_F(NotifyTest, MarksFileGolden) {
  stamped(kOld);
  std::ifstream in(marks_file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "{\n"
            "  \"students\": {\n"
            "    \"acc1/org1\": {\n"
            "      \"raisedThrough\": \"2026-03-02T10:00:00Z\",\n"
            "      \"raisedId\": \"n2\",\n"
            "      \"seenAt\": null,\n"
            "      \"firstSeenAt\": \"2026-03-10T00:00:00Z\"\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST_F(NotifyTest, RoutesDecideWhoShowsTheRows) {
  struct Case {
    const char* name;
    notify::WindowFacts windows;
    bool notifications;
    std::size_t toasts;
    bool os, toast;
    std::string reason;
  } cases[] = {
      {"no main window", {false, false, std::nullopt}, true, 1, true, false, "raised"},
      {"main not focused", {false, true, false}, true, 1, true, false, "raised"},
      {"focus unanswered", {false, true, std::nullopt}, true, 1, true, false, "raised"},
      {"main focused", {false, true, true}, true, 0, false, true, "the desk is in front, so it draws the toast itself"},
      {"off in Settings", {false, true, true}, false, 0, false, false, "notifications are turned off in Settings"},
  };
  int n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(marks_file);
    settings(true);
    stamped(kOld);
    windows->told.clear();
    toasts->shown.clear();
    windows->set(c.windows);
    settings(c.notifications);
    list(with(kOld, {row("x" + std::to_string(++n), "2026-03-05T10:00:00Z")}));
    look();
    EXPECT_EQ(toasts->notices().size(), c.toasts);
    ASSERT_EQ(windows->events().size(), 1u);
    EXPECT_EQ(windows->events()[0]["os"], c.os);
    EXPECT_EQ(windows->events()[0]["toast"], c.toast);
    EXPECT_EQ(windows->events()[0]["reason"], c.reason);
    EXPECT_EQ(marks().raised_id, "x" + std::to_string(n));  // moved past whichever way it went
  }
  EXPECT_EQ(log.count("1 new row(s), no OS notification: the desk is in front, so it draws the toast itself (the "
                      "desk draws a toast instead)"),
            1);
}

TEST_F(NotifyTest, FailuresAreLoggedAndTheMarksStillMove) {
  stamped(kOld);
  toasts->error = "the notification server refused it";
  windows->emit_error = "no page";
  list(with(kOld, {row("n3", "2026-03-03T10:00:00Z")}));
  look();
  EXPECT_EQ(log.count("could not raise notification n3: the notification server refused it"), 1);
  EXPECT_EQ(log.count("could not tell the desk about 1 new row(s): no page"), 1);
  EXPECT_EQ(marks().raised_id, "n3");

  fake.on("GET", kList, fakes::Reply::json(500, {{"message", "down"}}));
  EXPECT_TRUE(look());  // still counts as asking
  EXPECT_EQ(log.count("could not read the notification list: "), 1);
  EXPECT_EQ(marks().raised_id, "n3");
}

TEST_F(NotifyTest, HeldThroughTheExamThenOneSummary) {
  stamped(kOld);
  windows->set({true, true, false});
  nlohmann::json rows = kOld;
  for (int i = 1; i <= 12; ++i) rows.push_back(row("h" + std::to_string(i), fmt::format("2026-03-05T10:{:02}:00Z", i)));
  list(rows);
  look();
  look();  // fetched again while held: not held twice, nor logged again
  auto held = notifier->held();
  ASSERT_EQ(held.size(), 10u);
  EXPECT_EQ(log.count("10 new row(s) held until the exam window has gone"), 1) << log.text();
  EXPECT_EQ(log.count("new row(s) held until"), 1) << log.text();
  EXPECT_EQ(held.front().id, "h3");
  EXPECT_EQ(held.back().id, "h12");
  EXPECT_TRUE(toasts->notices().empty());
  EXPECT_TRUE(windows->events().empty());
  EXPECT_EQ(marks().raised_id, "n2");  // not advanced while held

  windows->set({false, true, false});
  list(kOld);  // the held rows need no new fetch
  look(false);
  ASSERT_EQ(toasts->notices().size(), 1u);
  EXPECT_EQ(toasts->notices()[0].title, "You have 10 new notifications");
  EXPECT_EQ(toasts->notices()[0].body, "T h12, and 9 more.");
  EXPECT_EQ(log.count("the exam is over: 10 row(s) held back, raised"), 1);
  EXPECT_EQ(marks().raised_id, "h12");
  ASSERT_EQ(windows->events().size(), 1u);
  EXPECT_EQ(windows->events()[0]["items"].size(), 10u);
  EXPECT_TRUE(notifier->held().empty());
}

TEST_F(NotifyTest, ASingleHeldRowIsRaisedAsItself) {
  stamped(kOld);
  windows->set({true, false, std::nullopt});
  list(with(kOld, {row("h1", "2026-03-05T10:00:00Z")}));
  look();
  windows->set({});
  look(false);
  ASSERT_EQ(toasts->notices().size(), 1u);
  EXPECT_EQ(toasts->notices()[0].title, "T h1");
  EXPECT_EQ(toasts->notices()[0].body, "S h1");
}

TEST_F(NotifyTest, HeldRowsWaitForTheRecordingAtMost120Seconds) {
  stamped(kOld);
  windows->set({true, false, std::nullopt});
  list(with(kOld, {row("h1", "2026-03-05T10:00:00Z"), row("h2", "2026-03-05T11:00:00Z")}));
  look();
  windows->set({});
  recording = true;
  look(false);
  test_clock->advance(119s);
  look(false);
  EXPECT_TRUE(toasts->notices().empty());
  EXPECT_EQ(notifier->held().size(), 2u);
  EXPECT_EQ(log.count("the exam is over, but the recording engine is still finalising"), 1);
  test_clock->advance(1s);
  look(false);
  ASSERT_EQ(toasts->notices().size(), 1u);
  EXPECT_EQ(log.count("the exam is over: 2 row(s) held back, raised (raised anyway: the recording engine has been "
                      "finalising past the cap)"),
            1);
}

TEST_F(NotifyTest, AnotherStudentStartsFromTheirOwnMarks) {
  stamped(kOld);
  windows->set({true, false, std::nullopt});
  list(with(kOld, {row("h1", "2026-03-05T10:00:00Z")}));
  look();
  ASSERT_EQ(notifier->held().size(), 1u);
  sign_out();
  EXPECT_FALSE(look());
  EXPECT_TRUE(notifier->held().empty());

  // The same account in another olympiad has marks of its own: a first look again.
  sign_in("acc1", "org2");
  windows->set({});
  look();
  EXPECT_TRUE(toasts->notices().empty());
  EXPECT_EQ(marks("acc1/org2").raised_id, "h1");
  EXPECT_EQ(marks("acc1/org1").raised_id, "n2");
}

TEST_F(NotifyTest, NewsAndOffers) {
  stamped(kOld);
  fake.on("GET", kEligibility, fakes::Reply::json(200, {{"allowed", true}}));
  std::vector<std::string> switched_off;
  net->edit_sign_out_neighbours([&](net::SignOutNeighbours& n) {
    n.switch_off_promotions = [&](const std::string& a) { switched_off.push_back(a); };
  });

  // Not switched on in Settings: quiet to the desk, no toast, no service call, marks move.
  list(with(kOld, {row("p1", "2026-03-05T10:00:00Z", true)}));
  look();
  EXPECT_TRUE(toasts->notices().empty());
  ASSERT_EQ(windows->events().size(), 1u);
  EXPECT_EQ(windows->events()[0]["reason"], "news and offers are off for this account");
  EXPECT_EQ(windows->events()[0]["os"], false);
  EXPECT_EQ(marks().raised_id, "p1");
  EXPECT_TRUE(fake.requests_to(kEligibility).empty());
  EXPECT_EQ(log.count("1 new promotional row(s), no banner and no toast: news and offers are off"), 1);

  // Switched on and allowed by the service: raised.
  settings(true, {"acc1"});
  list(with(kOld, {row("p2", "2026-03-06T10:00:00Z", true)}));
  look();
  EXPECT_EQ(titles(), std::vector<std::string>{"T p2"});
  EXPECT_EQ(fake.requests_to(kEligibility).size(), 1u);

  // The service says no: dropped, and switched off for the account.
  fake.on("GET", kEligibility, fakes::Reply::json(200, {{"allowed", false}}));
  list(with(kOld, {row("p3", "2026-03-07T10:00:00Z", true)}));
  look();
  EXPECT_EQ(toasts->notices().size(), 1u);
  EXPECT_EQ(switched_off, std::vector<std::string>{"acc1"});
  EXPECT_EQ(log.count("news and offers switched off: the server says this account may not have them"), 1);

  // A failed read counts as allowed.
  fake.on("GET", kEligibility, fakes::Reply::json(500, {{"message", "down"}}));
  list(with(kOld, {row("p4", "2026-03-08T10:00:00Z", true)}));
  look();
  EXPECT_EQ(toasts->notices().size(), 2u);
  EXPECT_EQ(log.count("could not read the news-and-offers eligibility, treated as allowed: "), 1);
}

TEST_F(NotifyTest, TheAccountThatLeftHasNewsAndOffersSwitchedOff) {
  std::vector<std::string> switched_off;
  net->edit_sign_out_neighbours([&](net::SignOutNeighbours& n) {
    n.switch_off_promotions = [&](const std::string& a) { switched_off.push_back(a); };
  });
  stamped(kOld);
  sign_in("acc2", "org1");
  look();
  look();
  EXPECT_EQ(switched_off, std::vector<std::string>{"acc1"});
}

// The student marks the list as read while the poller waits for the services: the poller's
// store keeps that read time.
TEST_F(NotifyTest, AReadTimeStampedDuringALookSurvives) {
  stamped(kOld);
  settings(true, {"acc1"});
  auto slow = fakes::Reply::json(200, {{"allowed", true}});
  slow.delay = 400ms;
  fake.on("GET", kEligibility, slow);
  list(with(kOld, {row("p1", "2026-03-05T10:00:00Z", true)}));
  auto looking = rt.spawn(notifier->poll_notifications(true), boost::asio::use_future);
  std::this_thread::sleep_for(150ms);
  auto stamped_now =
      notify::update_marks(marks_file, "acc1/org1", [](notify::Marks& m) { m.seen_at = "2026-03-09T00:00:00Z"; });
  ASSERT_TRUE(stamped_now);
  looking.get();
  EXPECT_EQ(marks().raised_id, "p1");
  EXPECT_EQ(marks().seen_at, "2026-03-09T00:00:00Z");
}

}  // namespace
}  // namespace notifytest
