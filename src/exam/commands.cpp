/*
 * Joins the seven row lists of the exam commands into one, drafts first and uploads last.
 */
#include "exam/commands.hpp"

#include "exam/exam_window_command.hpp"
#include "exam/files/drafts.hpp"
#include "exam/files/outbox.hpp"
#include "exam/files/survey_marker.hpp"
#include "exam/log/telemetry_lines.hpp"
#include "exam/log/telemetry_upload.hpp"
#include "exam/log/telemetry_wills.hpp"

namespace exam {

std::vector<shell::CommandRow> command_rows(const shell::CommandServices& services) {
  // services.paths must not be null, and since the draft rows keep its address, the resolver must
  // live as long as they do.
  auto rows = draft_commands(*services.paths);
  shell::append_rows(rows, outbox_commands(*services.paths));
  shell::append_rows(rows, survey_commands(*services.paths));
  shell::append_rows(rows, exam_window_commands());
  shell::append_rows(rows, will_commands());
  shell::append_rows(rows, telemetry_line_commands());
  shell::append_rows(rows, upload_commands());
  return rows;
}

}  // namespace exam
