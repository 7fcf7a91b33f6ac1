#pragma once

// The exam's time window for one student (`exam_window`): the portal's records of the exam
// come in as the argument `req`; the answer says when the window opens and closes, when the
// writing time ends and what the student may do now.
//
// The work is a pure computation over the request, the present moment and nothing else: the
// caller passes the present as Unix milliseconds already corrected by the service clock
// offset (corrected_now). Every sum saturates, so huge values from the portal cannot wrap.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace exam {

// The portal's records. Every field may be absent or null; in the array form every place
// must be there (it may hold null).
struct Session {
  std::optional<std::string> start_time;                 // "DD-MM-YYYY HH:MM", local to the exam's zone
  std::optional<std::string> tz;                         // only "global" means something: the start is UTC
  std::optional<std::string> exam_duration_calculation;  // "fixed", "dynamic" or anything else
  std::optional<std::string> date;                       // the session's day as a timestamp
};

struct Exam {
  std::optional<double> duration;   // window length, hours
  std::optional<double> exam_time;  // writing time, minutes
};

struct ActiveExtension {
  std::optional<double> minutes;
  std::optional<std::string> reason;
  std::optional<std::string> ends_at;
};

struct ServerTiming {
  std::optional<std::string> server_now;
  std::optional<std::string> window_open;
  std::optional<std::string> window_close;
  std::optional<std::string> effective_end;
  std::optional<std::int64_t> remaining_ms;
  std::optional<bool> can_start;
  std::optional<bool> can_write;
  std::optional<bool> can_submit;
  std::optional<bool> has_extension;
  std::optional<ActiveExtension> active_extension;
};

struct WindowRequest {
  Session session;
  Exam exam;
  std::optional<std::string> exam_start;  // when the student started (a timestamp)
  std::optional<std::string> country_tz;  // IANA zone name
  std::optional<std::string> country_iso2;
  bool apply_test_country = false;
  std::optional<ServerTiming> server_timing;
};

constexpr auto json_fields(core::json::tag<Session>) {
  using namespace core::json;
  return fields<Session>("Session", nullable("startTime", &Session::start_time), nullable("tz", &Session::tz),
                         nullable("examDurationCalculation", &Session::exam_duration_calculation),
                         nullable("date", &Session::date));
}
constexpr auto json_fields(core::json::tag<Exam>) {
  using namespace core::json;
  return fields<Exam>("Exam", nullable("duration", &Exam::duration), nullable("examTime", &Exam::exam_time));
}
constexpr auto json_fields(core::json::tag<ActiveExtension>) {
  using namespace core::json;
  return fields<ActiveExtension>("ActiveExtension", nullable("minutes", &ActiveExtension::minutes),
                                 nullable("reason", &ActiveExtension::reason),
                                 nullable("endsAt", &ActiveExtension::ends_at));
}
constexpr auto json_fields(core::json::tag<ServerTiming>) {
  using namespace core::json;
  using S = ServerTiming;
  return fields<S>("ServerTiming", nullable("serverNow", &S::server_now), nullable("windowOpen", &S::window_open),
                   nullable("windowClose", &S::window_close), nullable("effectiveEnd", &S::effective_end),
                   nullable("remainingMs", &S::remaining_ms), nullable("canStart", &S::can_start),
                   nullable("canWrite", &S::can_write), nullable("canSubmit", &S::can_submit),
                   nullable("hasExtension", &S::has_extension), nullable("activeExtension", &S::active_extension));
}
constexpr auto json_fields(core::json::tag<WindowRequest>) {
  using namespace core::json;
  using R = WindowRequest;
  return fields<R>("WindowRequest", required("session", &R::session), required("exam", &R::exam),
                   nullable("examStart", &R::exam_start), optional("countryTz", &R::country_tz),
                   optional("countryIso2", &R::country_iso2), required("applyTestCountry", &R::apply_test_country),
                   optional("serverTiming", &R::server_timing));
}

// The answer; every key is always written, none as null.
struct ExamWindow {
  std::int64_t opens_at = 0;
  std::int64_t closes_at = 0;
  std::int64_t exam_ends_at = 0;
  bool can_start = false;
  bool closed = false;
  bool test_country_applied = false;
  bool session_date_disagrees = false;
  std::int64_t submit_deadline = 0;
  bool can_write = false;
  bool can_submit = false;
  bool has_extension = false;
  std::optional<double> extra_minutes;
  std::optional<std::string> extra_reason;
  std::optional<std::int64_t> extra_ends_at;
  std::optional<std::int64_t> server_now;
  bool from_server = false;
  bool awaiting_open = false;
  friend bool operator==(const ExamWindow&, const ExamWindow&) = default;
};

constexpr auto json_fields(core::json::tag<ExamWindow>) {
  using namespace core::json;
  using W = ExamWindow;
  return fields<W>("ExamWindow", required("opensAt", &W::opens_at), required("closesAt", &W::closes_at),
                   required("examEndsAt", &W::exam_ends_at), required("canStart", &W::can_start),
                   required("closed", &W::closed), required("testCountryApplied", &W::test_country_applied),
                   required("sessionDateDisagrees", &W::session_date_disagrees),
                   required("submitDeadline", &W::submit_deadline), required("canWrite", &W::can_write),
                   required("canSubmit", &W::can_submit), required("hasExtension", &W::has_extension),
                   optional("extraMinutes", &W::extra_minutes), optional("extraReason", &W::extra_reason),
                   optional("extraEndsAt", &W::extra_ends_at), optional("serverNow", &W::server_now),
                   required("fromServer", &W::from_server), required("awaitingOpen", &W::awaiting_open));
}

// The present for the computation: this computer's clock (0 before 1970) plus the service
// clock offset, saturating.
std::int64_t corrected_now(std::int64_t system_ms, std::int64_t offset_ms);

// The portal's wall-clock start "DD-MM-YYYY HH:MM" (blanks around it ignored, seconds after
// the minute ignored) read in `zone` (an IANA name; none: UTC). A zone the database does not
// know is read as "Europe/London", and UTC when that fails too. A time that the zone skips
// (spring forward) is read with the offset in force before the skip, so it lands after the
// gap; a time that happens twice (fall back) gives the earlier instant.
std::optional<std::int64_t> read_wall_clock_ms(std::string_view text, const std::optional<std::string>& zone);

ExamWindow compute_exam_window(const WindowRequest& req, std::int64_t now_ms);

}  // namespace exam
