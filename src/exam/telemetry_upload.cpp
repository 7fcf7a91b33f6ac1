/*
 * Gives the upload entry points empty bodies; upload_commands contributes no command rows.
 */
#include "exam/telemetry_upload.hpp"

namespace exam {

void start_upload_run(std::shared_ptr<ExamLog>, bool) {}
void upload_now() {}
void schedule_upload(const std::shared_ptr<ExamLog>&, std::int64_t) {}
std::vector<shell::CommandRow> upload_commands() { return {}; }

}  // namespace exam
