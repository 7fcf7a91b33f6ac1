#pragma once

// What the service client tells the exam log: the renewal lines of both kinds of session, the
// moments a student's work changes hands (a sign-in, a sign-out), the upload trigger after a
// new tenant session and the wills of a leaving student. The exam log implements this and is
// handed to Net once it runs; until then (and in a run without one) lines are dropped.
//
// Every call is plain and quick: it may be made from any runtime thread, while no lock of Net
// is held, and must not wait for anything.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace net {

// Which session a renewal was for.
enum class RenewalRealm { hub, tenant };
// Why it ran: a caller asked for the session, or a request was answered 401.
enum class RefreshTrigger { call, on_401 };

inline const char* realm_text(RenewalRealm r) { return r == RenewalRealm::hub ? "hub" : "tenant"; }
inline const char* trigger_text(RefreshTrigger t) { return t == RefreshTrigger::call ? "call" : "401"; }

class ExamLogSink {
 public:
  virtual ~ExamLogSink() = default;

  // One more failed renewal of the realm: `retrying` when it will be tried again, otherwise it
  // gave up. `status` is the answer's HTTP status, 0 when none came.
  virtual void refresh_retrying(RenewalRealm, RefreshTrigger, std::uint16_t /*status*/, bool /*retrying*/) {}
  // A renewal of the realm got an answer after failures.
  virtual void refresh_recovered(RenewalRealm, RefreshTrigger) {}
  // The renewal ended with the student signed out (the service refused the session).
  virtual void refresh_event(RenewalRealm, RefreshTrigger, std::uint16_t /*status*/) {}
  // A tenant session was stored: lines waiting for one can go now.
  virtual void upload_now() {}
  // The student changed: forget the application, tab and student lines are filed under.
  virtual void clear_telemetry_context() {}
  // The student changed: the failure streaks of both realms end without a line.
  virtual void close_refresh_streaks() {}
  // A leaving student's wills, by tenant user id; the caller does not wait for the deletion.
  virtual void forget_user_wills(std::vector<std::string> /*user_ids*/) {}
};

// The sink of a run without an exam log: drops everything.
std::shared_ptr<ExamLogSink> dropping_exam_log();

}  // namespace net
