/*
 * Asks the windows afresh at each call, so the refusal ends once the exam window is gone.
 */
#include "settings/exam_rule.hpp"

#include "shell/log.hpp"

namespace settings {

std::expected<void, std::string> refuse_while_exam_open(const platform::Windows& windows) {
  if (!windows.exists("exam")) return {};
  shell::log_line("settings", "refused: an exam window is open");
  return std::unexpected(std::string(kClosedForExam));
}

}  // namespace settings
