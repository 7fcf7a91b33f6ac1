#pragma once

// The command `exam_window`: the exam's time window (exam/time_window.hpp) worked out at the
// present moment of the organiser's services, so that a computer whose clock is wrong still
// opens and closes the exam when the portal does.

#include <cstdint>
#include <vector>

#include "shell/bridge.hpp"

namespace net {
class Net;
}

namespace exam {

// This computer's clock in Unix milliseconds (0 before 1970) plus the clock offset the service
// client holds, used whether or not an answer has measured it yet. Reads no lock.
std::int64_t services_now_ms(const net::Net& net);

// The row of `exam_window` (argument `req`, a WindowRequest; answer an ExamWindow). It runs as
// a task and needs nothing besides the shared Net, which the bridge looks up; without it the
// call fails with the bridge's missing-state text.
std::vector<shell::CommandRow> exam_window_commands();

}  // namespace exam
