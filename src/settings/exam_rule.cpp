#include "settings/exam_rule.hpp"

#include "shell/log.hpp"

namespace settings {

std::expected<void, std::string> refuse_while_exam_open(const platform::Windows& windows) {
  if (!windows.exists("exam")) return {};
  shell::log_line("settings", "refused: an exam window is open");
  return std::unexpected(std::string(kClosedForExam));
}

void close_settings_window_for_exam(platform::Windows& windows) {
  if (!windows.exists("settings")) return;
  if (auto r = windows.destroy("settings"); !r)
    shell::log_line("settings", "the Settings window could not be closed for an exam: " + r.error());
  else
    shell::log_line("settings", "the Settings window was closed for an exam");
}

}  // namespace settings
