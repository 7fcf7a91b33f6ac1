#pragma once
// A demo student for the fake services: the routes a password sign-in, the olympiad picker,
// entering an olympiad, landing on the desk and a later restore call, answered the way the
// sign-in service and the portals answer them; the account screen's profile, sign-in methods
// and devices (one per sign-in, and a phone), and account deletion with the password: a
// scheduled deletion signs the account out everywhere, and signing in again before the purge
// cancels it. GET /__fake/account shows the account as the service holds it. Used by
// `corvantis-fake-services --demo` for scripts/run and the window tests.
//
// Only the demo student's username and password sign in. Access tokens are unsigned JWTs with a
// fresh "jti" each; refresh tokens are random and rotate: each is good for one renewal.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fakes/fake_exam.hpp"
#include "fakes/fake_services.hpp"

namespace fakes {

// A fixture of the fake, never a secret of the client.
inline constexpr std::string_view kDemoUsername = "demo.student";
inline constexpr std::string_view kDemoPassword = "olympiad-demo";

struct DemoAccess {
  // The check the recording and group-challenge services put their callers to: a live
  // olympiad session of the demo student, or a recording token.
  std::function<bool(const Recorded&)> authorize;
  // The olympiad of a request's live olympiad session, or none.
  std::function<std::optional<std::string>(const Recorded&)> olympiad_of;
};

// Installs the demo's routes. With a state file, the live refresh tokens and the olympiads the
// student joined are kept there, so a restarted fake still knows a client's stored sign-in.
DemoAccess install_demo(FakeServices& fake, std::filesystem::path state_file = {});

// The demo student's exams on the exam portal: in every olympiad one exam open now (a choice,
// a number and an essay question; the screen recorded, one camera), with a survey; in the
// Estrelia Science Olympiad also an exam whose fee is still to pay; in the Caskene Olympiad also a
// paper of AI challenges; and the board's announcements. The window opened an hour before
// `now_ms` and stays open a week.
void install_demo_exams(FakeExamPortal& portal, std::int64_t now_ms);

// The demo exam's application id in an olympiad, and its questions' ids in paper order.
std::string demo_application_id(std::string_view organization);

// The Estrelia Science Olympiad's second demo exam, whose fee is still to pay, and its payment.
inline constexpr std::string_view kDemoPaidApplicationId = "64de0000000000000000ad01";
inline constexpr std::string_view kDemoPaymentId = "64de0000000000000000ba01";

// The Caskene Olympiad's second demo exam: a paper of two AI challenges.
inline constexpr std::string_view kDemoChallengeApplicationId = "64de0000000000000000ac01";

}  // namespace fakes
