#include "exam/files/leftover_temporaries.hpp"

#include <functional>
#include <string>
#include <system_error>

#include "base/files.hpp"
#include "core/atomic_file.hpp"
#include "core/json/json.hpp"
#include "exam/files/local_files.hpp"
#include "exam/files/pending_answer.hpp"
#include "exam/files/survey_marker.hpp"
#include "shell/log.hpp"

namespace exam::files {

namespace fs = std::filesystem;

namespace {

// Whether the temporary holds, whole, the file `target` was to become.
using Whole = std::function<bool(const fs::path& temporary, const fs::path& target)>;

bool is_plain_file(const fs::path& file) {
  std::error_code ec;
  return fs::symlink_status(file, ec).type() == fs::file_type::regular;
}

// One temporary: taken when whole and its target is missing, else removed.
void settle(const fs::path& temporary, const Whole& whole) {
  if (!is_plain_file(temporary)) return;
  fs::path target = temporary;
  target.replace_extension();  // "q3.json.tmp" -> "q3.json"
  // A target that cannot be looked at counts as there: the temporary is then only removed.
  std::error_code ec;
  const bool target_there = fs::symlink_status(target, ec).type() != fs::file_type::not_found;
  if (!target_there && whole && whole(temporary, target)) {
    if (auto renamed = platform::files::rename(temporary, target)) {
      core::sync_folder(target.parent_path());
      shell::log_line("exam", "a write cut short by the program's end left " + temporary.string() +
                                  " whole; it was taken as " + target.filename().string());
      return;
    }
  }
  if (auto removed = remove_file(temporary); !removed) {
    shell::log_line("exam", "a write cut short by the program's end left " + temporary.string() +
                                ", which could not be removed: " + removed.error());
    return;
  }
  shell::log_line("exam", "a write cut short by the program's end left " + temporary.string() + "; it was removed");
}

// Every "<name>.<suffix>" in each application's folder below `root`.
void sweep_folders(const fs::path& root, std::string_view suffix, const Whole& whole) {
  std::error_code ec;
  fs::directory_iterator apps(root, ec);
  for (; !ec && apps != fs::directory_iterator(); apps.increment(ec)) {
    std::error_code kind;
    if (apps->symlink_status(kind).type() != fs::file_type::directory) continue;
    std::error_code listed;
    fs::directory_iterator it(apps->path(), listed);
    for (; !listed && it != fs::directory_iterator(); it.increment(listed)) {
      const std::string name = it->path().filename().string();
      if (name.size() > suffix.size() && name.ends_with(suffix)) settle(it->path(), whole);
    }
  }
}

// An answer's temporary is whole when it reads as the answer its name and folder say.
bool whole_answer(const fs::path& temporary, const fs::path& target) {
  auto text = read_text(temporary);
  if (!text || !*text) return false;
  auto answer = core::json::from_text<PendingAnswer>(**text);
  return answer && answer->question_id == target.stem().string() &&
         answer->application_id == target.parent_path().filename().string();
}

bool whole_marker(const fs::path& temporary, const fs::path&) {
  auto marker = load_survey_marker(temporary);
  return marker && *marker;
}

}  // namespace

void sweep_leftover_temporaries(const std::optional<fs::path>& data, const std::optional<fs::path>& config) {
  if (data) {
    sweep_folders(*data / "outbox", ".json.tmp", whole_answer);
    sweep_folders(*data / "drafts", ".txt.tmp", nullptr);
  }
  if (config) {
    fs::path marker = *config / kSurveyFile;
    marker += ".tmp";
    settle(marker, whole_marker);
  }
}

}  // namespace exam::files
