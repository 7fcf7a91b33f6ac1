#pragma once
// The demo student's Grand Final: one open season with a programme the student can apply to,
// answer and see the fees of, whose place asks for the agreement (its template a small PDF), and
// one finished season in the archive. Answered the way the Grand Final service answers; the
// place lives as long as the fake runs.
#include <functional>
#include <string>

#include "fakes/fake_services.hpp"

namespace fakes {

// `signed_in` tells whether a request carries a live main session of the demo student, whose
// account id is `student_id`.
void install_demo_grand_final(FakeServices& fake, std::string student_id,
                              std::function<bool(const Recorded&)> signed_in);

}  // namespace fakes
