#pragma once

// The sender of the proctoring log lines: a background pass of the exam log that reads every
// queue (files and the lines kept in memory), trims it to six hours and 400 lines, and posts
// each line to "/api/utils/log/set" on the portal of its olympiad with that olympiad's tenant
// session, deleting what the service has taken. One pass runs at a time; triggers that arrive
// during a pass fold into one further pass. Queues that must wait (no session yet, a transient
// failure) are retried by the upload's own timer.

#include <cstdint>
#include <memory>
#include <vector>

#include "exam/telemetry.hpp"
#include "shell/bridge.hpp"

namespace exam {

// Starts one upload run on the shared runtime and returns without waiting: a pass now unless
// one is running, which then runs once more. `force` makes that pass ignore the queues' waits.
// The line writer calls it with force false after every line it wrote or kept in memory.
void start_upload_run(std::shared_ptr<ExamLog> log, bool force = false);

// A forced run of the process-wide exam log, when there is one; otherwise nothing.
void upload_now();

// Arms the upload timer for `at` (on ExamLog::mono_ms()), never less than 1 s ahead; an
// armed timer that fires no later than `at` is kept instead. Start-up calls it with now + 15 s.
void schedule_upload(const std::shared_ptr<ExamLog>& log, std::int64_t at);

// The command `telemetry_flush`: a forced run when the exam log exists; answers null.
std::vector<shell::CommandRow> upload_commands();

}  // namespace exam
