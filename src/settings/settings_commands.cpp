/*
 * Answers reads and single-field changes of the settings file. Each setter passes a small change
 * to one shared routine, which checks the exam rule, loads, changes and saves; the result then
 * becomes a command outcome. Reading skips the exam rule, so it works during an exam too.
 */
#include "settings/settings_commands.hpp"

#include "settings/exam_rule.hpp"

namespace settings {

namespace {
// Starts from a fresh load so that the fields the change leaves alone, such as the promotional
// accounts, are written back as the file had them. The exam check comes first, so a refused change
// neither reads nor writes the file.
template <typename Change>
std::expected<Settings, std::string> change_and_save(platform::Windows& windows, Change change) {
  if (auto open = refuse_while_exam_open(windows); !open) return std::unexpected(open.error());
  Settings settings = Settings::load();
  change(settings);
  return Settings::save(windows, settings);
}

shell::Outcome answer(const std::expected<Settings, std::string>& saved) {
  return saved ? shell::Outcome::record(*saved) : shell::Outcome::fail(saved.error());
}
}  // namespace

Settings settings_get() { return Settings::load(); }

std::expected<Settings, std::string> settings_set_appearance(platform::Windows& windows, Appearance appearance) {
  return change_and_save(windows, [appearance](Settings& s) { s.appearance = appearance; });
}

std::expected<Settings, std::string> settings_set_notifications(platform::Windows& windows, bool enabled) {
  return change_and_save(windows, [enabled](Settings& s) { s.notifications = enabled; });
}

std::vector<shell::CommandRow> settings_commands(platform::Windows& windows) {
  using shell::arg;
  using shell::at_once;
  using shell::CommandContext;
  // The handlers keep this pointer and run later, so the windows must outlive the rows.
  platform::Windows* win = &windows;
  return {
      at_once("settings_get", [](const CommandContext&) { return shell::Outcome::record(settings_get()); })
          .answers<Settings>(),
      at_once(
          "settings_set_appearance",
          [win](const CommandContext&, Appearance appearance) {
            return answer(settings_set_appearance(*win, appearance));
          },
          arg<Appearance>("appearance"))
          .answers<Settings>(),
      at_once(
          "settings_set_notifications",
          [win](const CommandContext&, bool enabled) { return answer(settings_set_notifications(*win, enabled)); },
          arg<bool>("enabled"))
          .answers<Settings>(),
  };
}

}  // namespace settings
