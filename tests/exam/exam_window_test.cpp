// The exam window: reading `req`, the local computation, the portal's overlay, zones and
// their daylight-saving changes, and saturation.

#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "core/instant.hpp"
#include "exam/time_window.hpp"
#include "shell/args.hpp"

namespace exam {
namespace {

// The ends of the 64-bit millisecond range. Lengths and sums that would pass them are expected to
// stop here, so the saturation rows compare against these values rather than a wrapped number.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// 3650 days of 86'400'000 ms, so leap days are not counted. The rehearsal window is checked to the
// millisecond against this figure, and a calendar-aware ten years would miss it.
constexpr std::int64_t kTenYears = 315'360'000'000;
constexpr std::int64_t kMinute = 60'000;

// Turns a UTC text into milliseconds for the tables. EXPECT is used because ASSERT needs a void
// function: a mistyped instant is reported with its text, and the 0 returned lets the rest of the
// table be built.
std::int64_t at(const char* text) {
  auto ms = parse_instant_ms(text);
  EXPECT_TRUE(ms) << text;
  return ms.value_or(0);
}

// Pins how a day-first wall clock becomes an instant. Spaces around the text are trimmed, but two
// spaces between date and time are refused. Seconds are accepted and dropped: 09:30:45 gives
// 09:30:00. Days are checked against the real calendar, so 29-02-2028 reads while 29-02-2100 does
// not, 2100 being no leap year.
TEST(WallClock, ReadInZone) {
  struct Case {
    const char* text;
    // With nullopt the text is read as UTC, so "7-3-2026 9:05" gives 09:05Z. With Europe/Berlin in
    // March an hour is taken off, so 09:30 gives 08:30Z.
    std::optional<std::string> zone;
    // nullopt means the text must be refused. 24:00 belongs here: it does not roll over to
    // midnight of the next day.
    std::optional<std::int64_t> want;
  } cases[] = {
      {"14-03-2026 09:30", "Europe/Berlin", at("2026-03-14T08:30:00Z")},
      {"  14-03-2026 09:30 ", "Europe/Berlin", at("2026-03-14T08:30:00Z")},
      {"7-3-2026 9:05", std::nullopt, at("2026-03-07T09:05:00Z")},
      {"07-03-2026 09:05", std::nullopt, at("2026-03-07T09:05:00Z")},
      {"14-03-2026 09:30:45", std::nullopt, at("2026-03-14T09:30:00Z")},
      {"+14-03-2026 09:30", std::nullopt, at("2026-03-14T09:30:00Z")},
      {"29-02-2028 00:00", std::nullopt, at("2028-02-29T00:00:00Z")},
      {"14-03-2026 09:30", "Mars/Base", at("2026-03-14T09:30:00Z")},
      {"14-07-2026 09:30", "", at("2026-07-14T08:30:00Z")},  // London in summer time
      {"14-03-2026 09:30", "America/New_York", at("2026-03-14T13:30:00Z")},
      // Spring forward: 02:30 does not exist in Berlin on 29 March 2026; read with +01:00.
      {"29-03-2026 02:30", "Europe/Berlin", at("2026-03-29T01:30:00Z")},
      {"29-03-2026 03:30", "Europe/Berlin", at("2026-03-29T01:30:00Z")},
      {"29-03-2026 01:59", "Europe/Berlin", at("2026-03-29T00:59:00Z")},
      // Fall back: 02:30 happens twice on 25 October 2026; the first one (+02:00) counts.
      {"25-10-2026 02:30", "Europe/Berlin", at("2026-10-25T00:30:00Z")},
      {"25-10-2026 03:00", "Europe/Berlin", at("2026-10-25T02:00:00Z")},
      {"29-03-2026 01:30", "Europe/London", at("2026-03-29T01:30:00Z")},
      {"14-03-2026", std::nullopt, std::nullopt},
      {"14-03-2026  09:30", std::nullopt, std::nullopt},
      {"14-03-2026T09:30", std::nullopt, std::nullopt},
      {"14-13-2026 09:30", std::nullopt, std::nullopt},
      {"31-02-2026 09:30", std::nullopt, std::nullopt},
      {"29-02-2100 09:30", std::nullopt, std::nullopt},
      {"14-03-2026 24:00", std::nullopt, std::nullopt},
      {"14-03-2026 25:00", std::nullopt, std::nullopt},
      {"14-03-2026 09:60", std::nullopt, std::nullopt},
      {"14-03-2026 -1:30", std::nullopt, std::nullopt},
      {"2026-03-14 09:30", std::nullopt, std::nullopt},
      {"14-03-10000 09:30", std::nullopt, std::nullopt},
      {"14-03-2026 9", std::nullopt, std::nullopt},
      {"14-03-+ 09:30", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Comparing the optionals covers both outcomes at once: a refused text equals nullopt and no
    // instant, not even 0. The "UTC" fallback is for the message alone; the function itself is
    // given the nullopt.
    EXPECT_EQ(read_wall_clock_ms(c.text, c.zone), c.want) << c.text << " in " << c.zone.value_or("UTC");
  }
}

// The request the window tests start from. 09:30 in Berlin is 08:30Z, the two-hour window closes
// at 10:30Z and the 90 minutes of writing end at 10:00Z. The calculation mode, the student's start
// and the server timing are left unset, so a row that needs one must set it. Changing a value here
// shifts the expected instants of several tests.
WindowRequest base_request() {
  WindowRequest r;
  r.session.start_time = "14-03-2026 09:30";
  // In hours, while the writing time below is in minutes: 2 gives 120 minutes of window against 90
  // of writing.
  r.exam.duration = 2;
  r.exam.exam_time = 90;
  r.country_tz = "Europe/Berlin";
  r.country_iso2 = "DE";
  // On already in the base, yet without effect for "DE". The rehearsal test therefore has to
  // change the country code to switch the long window on.
  r.apply_test_country = true;
  return r;
}

// The expected instants in UTC milliseconds. The deadline is the earlier of the end of writing and
// 15 seconds before the close: with an end at 10:00Z and a close at 10:30Z it is 10:00Z, but with
// an end at 11:30Z it is 10:29:45Z.
struct Want {
  std::int64_t opens, closes, ends, deadline;
};

// Checks which instant anchors the window and from where the writing time runs. The anchor is the
// student's start if there is one, else the published start, else now; "fixed" puts the published
// start first. The window length and the writing time are then added to it separately, so writing
// may end after the close.
TEST(ExamWindowLocal, Durations) {
  const std::int64_t opens = at("2026-03-14T08:30:00Z"), closes = at("2026-03-14T10:30:00Z");
  const std::int64_t ends = at("2026-03-14T10:00:00Z"), now = at("2026-03-14T09:00:00Z");
  // Forty minutes after the published open, so a window anchored here differs from the published
  // one in all its instants: 09:10Z to 11:10Z, with writing until 10:40Z.
  const std::int64_t student = at("2026-03-14T09:10:00Z");
  struct Case {
    const char* name;
    std::function<void(WindowRequest&)> change;
    // Set per row because "dynamic" counts from it before the student has started: at 08:45Z, 90
    // minutes end at 10:15Z; at 09:30Z they would end at 11:00Z and are cut to the close at
    // 10:30Z.
    std::int64_t now;
    Want want;
  } cases[] = {
      {"published window", [](WindowRequest&) {}, now, {opens, closes, ends, ends}},
      {"writing time longer than the window",
       [](WindowRequest& r) { r.exam.exam_time = 180; },
       now,
       {opens, closes, opens + 180 * kMinute, closes - 15'000}},
      {"no calculation: the student's start anchors",
       [&](WindowRequest& r) { r.exam_start = "2026-03-14T09:10:00Z"; },
       now,
       {student, student + 120 * kMinute, student + 90 * kMinute, student + 90 * kMinute}},
      {"fixed: the student's start moves nothing",
       [](WindowRequest& r) {
         r.session.exam_duration_calculation = "fixed";
         r.exam_start = "2026-03-14T09:10:00Z";
       },
       now,
       {opens, closes, ends, ends}},
      {"fixed with an unreadable start time: anchored at the student's start",
       [](WindowRequest& r) {
         r.session.exam_duration_calculation = "fixed";
         // A date without a time is refused by the wall-clock reader, so even "fixed" has no
         // published start to hold to and falls back to the student's.
         r.session.start_time = "14-03-2026";
         r.exam_start = "2026-03-14T09:10:00Z";
       },
       now,
       {student, student + 120 * kMinute, student + 90 * kMinute, student + 90 * kMinute}},
      {"dynamic before the start: writing time from now",
       [](WindowRequest& r) { r.session.exam_duration_calculation = "dynamic"; },
       at("2026-03-14T08:45:00Z"),
       {opens, closes, at("2026-03-14T10:15:00Z"), at("2026-03-14T10:15:00Z")}},
      {"dynamic before the start: not past the close",
       [](WindowRequest& r) { r.session.exam_duration_calculation = "dynamic"; },
       at("2026-03-14T09:30:00Z"),
       {opens, closes, closes, closes - 15'000}},
      {"dynamic after the start",
       [](WindowRequest& r) {
         r.session.exam_duration_calculation = "dynamic";
         // Once the student has started, "dynamic" no longer counts from now: writing ends at
         // 09:10Z plus 90 minutes, 10:40Z, and stays there however late the window is computed.
         r.exam_start = "2026-03-14T09:10:00Z";
       },
       now,
       {student, student + 120 * kMinute, student + 90 * kMinute, student + 90 * kMinute}},
      {"dynamic with an unreadable start: anchor stays, writing time from it",
       [](WindowRequest& r) {
         r.session.exam_duration_calculation = "dynamic";
         // Present but unreadable, so it cannot anchor the window, yet it still counts as having
         // started. Writing runs 90 minutes from the published 08:30Z to 10:00Z; counted from now,
         // 09:00Z, it would end at 10:30Z.
         r.exam_start = "nine o'clock";
       },
       now,
       {opens, closes, ends, ends}},
      {"no start time, no lengths: everything is now",
       [](WindowRequest& r) {
         r.session.start_time = "14-03-2026";
         // Clears both lengths, which then count as zero. With no readable start either, the open,
         // the close and the end of writing all fall on now, and the deadline lands 15 seconds
         // before it.
         r.exam = {};
       },
       now,
       {now, now, now, now - 15'000}},
      {"blank start time",
       [](WindowRequest& r) { r.session.start_time = "   "; },
       now,
       {now, now + 120 * kMinute, now + 90 * kMinute, now + 90 * kMinute}},
      {"fractional lengths are cut toward zero",
       [](WindowRequest& r) {
         r.exam.duration = 0.0000001;  // 0.36 ms
         // The negative value shows the direction of the cut: -0.6 ms becomes 0, where rounding
         // down would give -1 and move the end before the open.
         r.exam.exam_time = -0.00001;  // -0.6 ms
       },
       now,
       {opens, opens, opens, opens - 15'000}},
      {"unknown zone reads as London",
       [](WindowRequest& r) { r.country_tz = "Mars/Base"; },
       now,
       {at("2026-03-14T09:30:00Z"), at("2026-03-14T11:30:00Z"), at("2026-03-14T11:00:00Z"),
        at("2026-03-14T11:00:00Z")}},
      {"no zone reads as London",
       [](WindowRequest& r) { r.country_tz.reset(); },
       now,
       {at("2026-03-14T09:30:00Z"), at("2026-03-14T11:30:00Z"), at("2026-03-14T11:00:00Z"),
        at("2026-03-14T11:00:00Z")}},
      {"global: the start time is UTC",
       [](WindowRequest& r) { r.session.tz = "global"; },
       now,
       {at("2026-03-14T09:30:00Z"), at("2026-03-14T11:30:00Z"), at("2026-03-14T11:00:00Z"),
        at("2026-03-14T11:00:00Z")}},
      {"Global is not global", [](WindowRequest& r) { r.session.tz = "Global"; }, now, {opens, closes, ends, ends}},
      {"huge window saturates", [](WindowRequest& r) { r.exam.duration = 1e300; }, now, {opens, kMax, ends, ends}},
      {"huge negative writing time saturates",
       [](WindowRequest& r) { r.exam.exam_time = -1e300; },
       now,
       {opens, closes, opens + kMin, opens + kMin}},
      {"huge negative window before 1970 saturates",
       [](WindowRequest& r) {
         // One second before the epoch, so the anchor is -1000. Added to a length already held at
         // the lowest value, it would overflow; the close must stay at kMin, and so must the
         // deadline after its 15 seconds are taken off.
         r.exam_start = "1969-12-31T23:59:59Z";
         r.exam.duration = -1e300;
       },
       now,
       {-1000, kMin, -1000 + 90 * kMinute, kMin}},
      {"late start plus huge lengths saturates",
       [](WindowRequest& r) {
         // A large positive anchor. Both lengths below exceed the maximum of about 9.22e18 ms, so
         // they are limited when converted and the sum with this anchor has to be limited once
         // more.
         r.exam_start = "9999-12-31T23:59:59.999Z";
         r.exam.duration = 3e12;     // ~1.08e19 ms
         r.exam.exam_time = 1.6e14;  // ~9.6e18 ms
       },
       now,
       {at("9999-12-31T23:59:59.999Z"), kMax, kMax, kMax - 15'000}},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so what one row changes does not reach the next.
    WindowRequest r = base_request();
    c.change(r);
    ExamWindow w = compute_exam_window(r, c.now);
    EXPECT_EQ(w.opens_at, c.want.opens) << c.name;
    EXPECT_EQ(w.closes_at, c.want.closes) << c.name;
    EXPECT_EQ(w.exam_ends_at, c.want.ends) << c.name;
    EXPECT_EQ(w.submit_deadline, c.want.deadline) << c.name;
    EXPECT_FALSE(w.from_server) << c.name;
  }
}

// Walks the clock across each edge of the published window. The open belongs to the window and the
// close does not: starting is possible at 08:30Z exactly and refused at 10:30Z exactly.
TEST(ExamWindowLocal, Boundaries) {
  const WindowRequest r = base_request();
  const std::int64_t opens = at("2026-03-14T08:30:00Z"), closes = at("2026-03-14T10:30:00Z");
  const std::int64_t ends = at("2026-03-14T10:00:00Z");
  struct Case {
    const char* name;
    std::int64_t now;
    // Writing outlasts its end by a grace of under two minutes: allowed at 10:01Z, over at 10:02Z.
    // Submitting has no such end here and is still allowed at the close, when starting is not.
    bool can_start, closed, can_write, can_submit, awaiting;
  } cases[] = {
      {"just before the open", opens - 1, false, false, false, false, true},
      {"at the open", opens, true, false, true, true, false},
      {"a minute after the writing time", ends + 60'000, true, false, true, true, false},
      {"grace ends", ends + 120'000, true, false, false, true, false},
      {"just before the close", closes - 1, true, false, false, true, false},
      {"at the close", closes, false, true, false, true, false},
  };
  for (const auto& c : cases) {
    ExamWindow w = compute_exam_window(r, c.now);
    EXPECT_EQ(w.can_start, c.can_start) << c.name;
    EXPECT_EQ(w.closed, c.closed) << c.name;
    EXPECT_EQ(w.can_write, c.can_write) << c.name;
    EXPECT_EQ(w.can_submit, c.can_submit) << c.name;
    EXPECT_EQ(w.awaiting_open, c.awaiting) << c.name;
  }
  // The grace after the writing time does not wrap at the top of the range.
  WindowRequest huge = base_request();
  // Puts the end of writing at kMax. Adding the grace to that would wrap to a negative number and
  // make writing look long over. The expectation also shows that the window's close, far in the
  // past by then, does not stop writing.
  huge.exam.exam_time = 1e300;
  EXPECT_TRUE(compute_exam_window(huge, kMax - 1).can_write);
}

// The rehearsal country is matched by its whole two-letter code in either case, and only takes
// effect if the request asks for it: "kU" applies, while "KUW", "K" and an unasked "KU" leave the
// published window.
TEST(ExamWindowLocal, RehearsalCountry) {
  const std::int64_t now = at("2026-03-14T09:00:00Z"), anchor = at("2026-03-14T08:30:00Z");
  struct Case {
    const char* iso2;
    bool apply;
    bool applied;
  } cases[] = {{"ku", true, true},   {"KU", true, true},   {"kU", true, true},
               {"KU", false, false}, {"KUW", true, false}, {"K", true, false}};
  for (const auto& c : cases) {
    WindowRequest r = base_request();
    r.country_iso2 = c.iso2;
    r.apply_test_country = c.apply;
    ExamWindow w = compute_exam_window(r, now);
    EXPECT_EQ(w.test_country_applied, c.applied) << c.iso2 << c.apply;
    if (c.applied) {
      // The window reaches ten years to either side of the anchor, replacing the two-hour length
      // rather than adding to it.
      EXPECT_EQ(w.opens_at, anchor - kTenYears);
      EXPECT_EQ(w.closes_at, anchor + kTenYears);
      // With now at 09:00Z writing ends at 10:30Z. The same request outside the rehearsal country
      // counts from the published start and ends at 10:00Z.
      EXPECT_EQ(w.exam_ends_at, now + 90 * kMinute) << "writing time counts from now before the start";
    } else {
      EXPECT_EQ(w.opens_at, anchor);
    }
  }
  WindowRequest r = base_request();
  r.country_iso2 = "ku";
  r.exam_start = "2026-03-14T09:10:00Z";
  EXPECT_EQ(compute_exam_window(r, now).opens_at, at("2026-03-14T09:10:00Z") - kTenYears)
      << "a fixed timetable does not hold in the rehearsal country";
}

// The UTC day of the session's date is compared with the day as written in the start time, not
// with the day of the start's instant. 00:30 on the 14th in Berlin is 23:30Z on the 13th, the same
// instant as the first row's date, and still disagrees. If either text cannot be read, a date
// without a time included, nothing is reported. The 1969 row needs days rounded down: cutting
// toward zero would put it on 1 January 1970.
TEST(ExamWindowLocal, SessionDateDisagrees) {
  struct Case {
    const char* date;
    const char* start;
    bool want;
  } cases[] = {
      {"2026-03-13T23:30:00Z", "14-03-2026 00:30", true},      {"2026-03-14T23:30:00Z", "14-03-2026 00:30", false},
      {"2026-03-14T00:30:00+02:00", "14-03-2026 00:30", true}, {"2026-03-13", "14-03-2026 00:30", false},
      {"2026-03-13T23:30:00Z", "14-03-2026", false},           {"1969-12-31T12:00:00Z", "01-01-1970 00:00", true},
  };
  for (const auto& c : cases) {
    WindowRequest r = base_request();
    r.session.date = c.date;
    r.session.start_time = c.start;
    EXPECT_EQ(compute_exam_window(r, 0).session_date_disagrees, c.want) << c.date << " / " << c.start;
  }
}

// Lays the server's timing over the locally computed window. Fields the server leaves out keep
// their local value, and values that depend on a replaced one, such as the deadline, must follow
// it.
TEST(ExamWindowServer, Overlay) {
  const std::int64_t opens = at("2026-03-14T08:30:00Z"), closes = at("2026-03-14T10:30:00Z");
  const std::int64_t ends = at("2026-03-14T10:00:00Z");
  struct Case {
    const char* name;
    ServerTiming timing;
    std::int64_t now;
    // A function rather than a row of expected values, since each case looks at the fields its
    // timing touches.
    std::function<void(const ExamWindow&)> check;
  } cases[] = {
      {"empty timing: marked as from the server, nothing else", ServerTiming{}, opens + 1,
       [&](const ExamWindow& w) {
         // The whole struct is compared, so a field that an empty timing changed by accident would
         // show up here even if no other row looks at it.
         ExamWindow local = compute_exam_window(base_request(), opens + 1);
         local.from_server = true;
         EXPECT_EQ(w, local);
       }},
      {"canStart true before the window opens", ServerTiming{.window_open = "2026-03-14T12:00:00Z", .can_start = true},
       opens,
       [](const ExamWindow& w) {
         EXPECT_TRUE(w.can_start);
         // The server's yes outranks the instants: now is 08:30Z and the window opens at 12:00Z,
         // yet the student is not left waiting.
         EXPECT_FALSE(w.awaiting_open);
         EXPECT_EQ(w.opens_at, at("2026-03-14T12:00:00Z"));
       }},
      {"remaining time below zero ends at the server's now",
       ServerTiming{.server_now = "2026-03-14T09:40:00Z", .effective_end = "later", .remaining_ms = -5000}, opens,
       [](const ExamWindow& w) {
         // The negative remainder counts as zero, otherwise the end would be 09:39:55Z. The
         // unreadable effective end does not get in the way of working it out from the server's
         // now.
         EXPECT_EQ(w.exam_ends_at, at("2026-03-14T09:40:00Z"));
         EXPECT_EQ(w.submit_deadline, at("2026-03-14T09:40:00Z"));
         EXPECT_EQ(w.server_now, at("2026-03-14T09:40:00Z"));
       }},
      {"huge remaining time saturates", ServerTiming{.server_now = "2026-03-14T09:40:00Z", .remaining_ms = kMax}, opens,
       [&](const ExamWindow& w) {
         EXPECT_EQ(w.exam_ends_at, kMax);
         // The end of writing has gone to the top of the range, so the close less 15 seconds is
         // the earlier of the two and becomes the deadline.
         EXPECT_EQ(w.submit_deadline, closes - 15'000);
       }},
      {"later end without canWrite keeps the published grace", ServerTiming{.effective_end = "2026-03-14T11:00:00Z"},
       ends + 120'000,
       [](const ExamWindow& w) {
         EXPECT_EQ(w.exam_ends_at, at("2026-03-14T11:00:00Z"));
         // Now is 10:02Z, where the grace after the published 10:00Z runs out. Moving the end to
         // 11:00Z does not by itself reopen writing; that takes a canWrite from the server.
         EXPECT_FALSE(w.can_write);
       }},
      {"canStart false at the server's now after the open",
       ServerTiming{.server_now = "2026-03-14T10:40:00Z", .can_start = false, .can_write = false}, opens + 1,
       [](const ExamWindow& w) {
         EXPECT_FALSE(w.can_start);
         // The server refuses a start, but its clock, 10:40Z, is past the open, so this is not a
         // wait for the window.
         EXPECT_FALSE(w.awaiting_open);
         EXPECT_TRUE(w.closed) << "the server's now is past the close and writing is over";
       }},
      {"canStart false without the server's now: worked out on the new window",
       ServerTiming{.window_open = "2026-03-14T09:30:00Z", .can_start = false}, at("2026-03-14T09:00:00Z"),
       [](const ExamWindow& w) {
         EXPECT_FALSE(w.can_start);
         // No server clock was sent, so the caller's 09:00Z is held against the server's open at
         // 09:30Z. The published open at 08:30Z would have given no wait.
         EXPECT_TRUE(w.awaiting_open);
         EXPECT_FALSE(w.closed);
       }},
      {"canStart false, server behind the open: the later clock decides closed",
       ServerTiming{.server_now = "2026-03-14T08:00:00Z",
                    .window_close = "2026-03-14T09:00:00Z",
                    .can_start = false,
                    .can_write = false},
       at("2026-03-14T09:30:00Z"),
       [](const ExamWindow& w) {
         EXPECT_FALSE(w.can_start);
         // The server's clock says 08:00Z and the caller's 09:30Z; the close is at 09:00Z. Going
         // by the server's clock alone would leave the window open.
         EXPECT_TRUE(w.closed);
       }},
      {"closed waits while the server lets the student write",
       ServerTiming{.server_now = "2026-03-14T11:00:00Z", .can_write = true}, closes + 1,
       [](const ExamWindow& w) { EXPECT_FALSE(w.closed); }},
      {"extension", ServerTiming{.active_extension = ActiveExtension{12.5, "injury", "2026-03-14T10:12:30Z"}}, opens,
       [](const ExamWindow& w) {
         // The timing carries no flag of its own in this row: the presence of an active extension
         // is enough.
         EXPECT_TRUE(w.has_extension);
         EXPECT_EQ(w.extra_minutes, 12.5);
         EXPECT_EQ(w.extra_reason, "injury");
         EXPECT_EQ(w.extra_ends_at, at("2026-03-14T10:12:30Z"));
         EXPECT_EQ(w.server_now, std::nullopt);
       }},
      {"extension the server says does not count",
       ServerTiming{.has_extension = false, .active_extension = ActiveExtension{15, {}, "soon"}}, opens,
       [](const ExamWindow& w) {
         // An explicit false wins over the extension sent along with it, but its minutes are still
         // passed on. An end that cannot be read becomes nullopt and does not spoil the rest.
         EXPECT_FALSE(w.has_extension);
         EXPECT_EQ(w.extra_minutes, 15);
         EXPECT_EQ(w.extra_ends_at, std::nullopt);
       }},
  };
  for (const auto& c : cases) {
    WindowRequest r = base_request();
    r.server_timing = c.timing;
    ExamWindow w = compute_exam_window(r, c.now);
    EXPECT_TRUE(w.from_server) << c.name;
    // The checks do not know their row's name; the trace adds it to any failure they report.
    SCOPED_TRACE(c.name);
    c.check(w);
  }
}

// Compares the exact text, so key order counts as well as names, and empty optionals must be
// written as null rather than left out. A key added to the window has to be added here too.
TEST(ExamWindowAnswer, AllKeysInOrder) {
  ExamWindow w;
  w.opens_at = -1;
  EXPECT_EQ(
      core::json::to_text(w),
      R"({"opensAt":-1,"closesAt":0,"examEndsAt":0,"canStart":false,"closed":false,"testCountryApplied":false,)"
      R"("sessionDateDisagrees":false,"submitDeadline":0,"canWrite":false,"canSubmit":false,"hasExtension":false,)"
      R"("extraMinutes":null,"extraReason":null,"extraEndsAt":null,"serverNow":null,"fromServer":false,)"
      R"("awaitingOpen":false})");
  // A first argument below zero counts as zero, so the clock is not moved back: -5 and 100 give
  // 100, not 95. The sum stops at kMax, and a negative second argument is added as it is: 10 and
  // -20 give -10.
  EXPECT_EQ(corrected_now(-5, 100), 100);
  EXPECT_EQ(corrected_now(kMax, 100), kMax);
  EXPECT_EQ(corrected_now(10, -20), -10);
}

// Fixes which shapes of `req` are read and the exact wording of each refusal. Records may also
// come as arrays in field order; a request of six elements passes because the last, the server
// timing, may be left out, while three or eight fail. Null is accepted for optional fields but not
// for the required boolean.
TEST(WindowRequestArgument, ReadRules) {
  const std::string pre = "invalid args `req` for command `exam_window`: ";
  // The required keys without the outer braces, so that a row can append further keys before
  // closing the object.
  const std::string min = R"("session":{},"exam":{},"applyTestCountry":true)";
  struct Case {
    const char* name;
    std::string req;
    std::string want;  // "ok" or the failure
  } cases[] = {
      {"three required keys", "{" + min + "}", "ok"},
      {"unknown keys and a null timing", "{" + min + R"(,"serverTiming":null,"x":[{}]})", "ok"},
      {"full portal records",
       R"({"session":{"startTime":"14-03-2026 09:30","tz":null,"examDurationCalculation":"fixed","date":null,"_id":1},)"
       R"("exam":{"duration":2,"examTime":90.5},"examStart":null,"countryTz":"Europe/Berlin","countryIso2":"DE",)"
       R"("applyTestCountry":false,"serverTiming":{"timezone":"Europe/Berlin","remainingMs":-1,"canStart":null,)"
       R"("activeExtension":[15,null,null]}})",
       "ok"},
      {"array of six", R"([{},{},null,null,null,true])", "ok"},
      {"array of three", R"([{},{},null])", pre + "invalid length 5, expected struct WindowRequest with 7 elements"},
      {"array of two", R"([{},{}])", pre + "invalid length 2, expected struct WindowRequest with 7 elements"},
      {"array of eight", R"([{},{},null,null,null,true,null,1])",
       pre + "invalid length 8, expected fewer elements in array"},
      {"without applyTestCountry", R"({"session":{},"exam":{}})", pre + "missing field `applyTestCountry`"},
      {"without exam", R"({"session":{},"applyTestCountry":true})", pre + "missing field `exam`"},
      {"null applyTestCountry", R"({"session":{},"exam":{},"applyTestCountry":null})",
       pre + "invalid type: null, expected a boolean"},
      {"session a string", R"({"session":"x","exam":{},"applyTestCountry":true})",
       pre + "invalid type: string \"x\", expected struct Session"},
      {"timing a number", "{" + min + R"(,"serverTiming":3})",
       pre + "invalid type: integer `3`, expected struct ServerTiming"},
      {"country code a number", "{" + min + R"(,"countryIso2":7})",
       pre + "invalid type: integer `7`, expected a string"},
      {"duration in quotes", R"({"session":{},"exam":{"duration":"2"},"applyTestCountry":true})",
       pre + "invalid type: string \"2\", expected f64"},
      {"remaining time with a fraction", "{" + min + R"(,"serverTiming":{"remainingMs":1500.0}})",
       pre + "invalid type: floating point `1500.0`, expected i64"},
      {"remaining time beyond 64 bits", "{" + min + R"(,"serverTiming":{"remainingMs":9223372036854775808}})",
       pre + "invalid value: integer `9223372036854775808`, expected i64"},
      {"canWrite a string", "{" + min + R"(,"serverTiming":{"canWrite":"yes"}})",
       pre + "invalid type: string \"yes\", expected a boolean"},
      {"extension array of two", "{" + min + R"(,"serverTiming":{"activeExtension":[15,null]}})",
       pre + "invalid length 2, expected struct ActiveExtension with 3 elements"},
      {"extension a bool", "{" + min + R"(,"serverTiming":{"activeExtension":true}})",
       pre + "invalid type: boolean `true`, expected struct ActiveExtension"},
      {"session array of three", R"({"session":[null,null,null],"exam":{},"applyTestCountry":true})",
       pre + "invalid length 3, expected struct Session with 4 elements"},
  };
  for (const auto& c : cases) {
    // The row's text is spliced in and parsed as JSON, so number forms survive: 1500.0 stays a
    // floating-point value and is refused where an integer is wanted.
    auto args = nlohmann::json::parse(R"({"req":)" + c.req + "}");
    auto r = shell::decode_arg("exam_window", args, shell::arg<WindowRequest>("req"));
    // Success is turned into "ok" so that one comparison serves both outcomes, and an unexpected
    // failure prints its own message.
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.want) << c.name;
  }
  // An absent `req` is reported in other words than a malformed one, without the shared prefix.
  auto missing = shell::decode_arg("exam_window", nlohmann::json::object(), shell::arg<WindowRequest>("req"));
  EXPECT_EQ(missing.error(), "command exam_window missing required key req");

  auto read = core::json::from_value<WindowRequest>(nlohmann::json::parse(
      R"({"session":{},"exam":{"duration":2},"applyTestCountry":true,"serverTiming":{"canStart":null,"remainingMs":-1}})"));
  // ASSERT, because the lines below dereference the result and must not run without one.
  ASSERT_TRUE(read);
  EXPECT_EQ(read->exam.duration, 2.0);
  EXPECT_EQ(read->server_timing->can_start, std::nullopt) << "null is the same as absent, not false";
  // The reader keeps the negative value as sent; treating it as zero is left to the overlay.
  EXPECT_EQ(read->server_timing->remaining_ms, -1);
}

}  // namespace
}  // namespace exam
