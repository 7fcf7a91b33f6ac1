#include "exam/files/leftover_temporaries.hpp"

#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "base/files.hpp"
#include "core/atomic_file.hpp"
#include "core/json/json.hpp"
#include "core/path_segment.hpp"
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

// Whether a whole temporary is newer than the plain file in its place. Writes to one file run
// in order and each begins by removing the temporary an earlier one left, so a whole one is
// the last write begun: it was cut short between its flush and its rename.
using Newer = std::function<bool(const fs::path& temporary, const fs::path& target)>;

// One temporary: taken when whole and its target is missing (or, with `newer`, older), else
// removed.
void settle(const fs::path& temporary, const Whole& whole, const Newer& newer = nullptr) {
  if (!is_plain_file(temporary)) return;
  fs::path target = temporary;
  target.replace_extension();  // "q3.json.tmp" -> "q3.json"
  // A target that cannot be looked at counts as there: the temporary is then only removed.
  std::error_code ec;
  const auto target_kind = fs::symlink_status(target, ec).type();
  const bool target_there = target_kind != fs::file_type::not_found;
  const bool replaces = target_kind == fs::file_type::regular && newer;
  if ((!target_there || replaces) && whole && whole(temporary, target) && (!target_there || newer(temporary, target))) {
    if (auto renamed = platform::files::rename(temporary, target)) {
      core::sync_folder(target.parent_path());
      shell::log_line("exam", "a write cut short by the program's end left " + temporary.string() +
                                  " whole; it was taken as " + target.filename().string() +
                                  (target_there ? " in place of an older one" : ""));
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
void sweep_folders(const fs::path& root, std::string_view suffix, const Whole& whole, const Newer& newer = nullptr) {
  std::error_code ec;
  fs::directory_iterator apps(root, ec);
  for (; !ec && apps != fs::directory_iterator(); apps.increment(ec)) {
    std::error_code kind;
    if (apps->symlink_status(kind).type() != fs::file_type::directory) continue;
    std::error_code listed;
    fs::directory_iterator it(apps->path(), listed);
    for (; !listed && it != fs::directory_iterator(); it.increment(listed)) {
      const std::string name = it->path().filename().string();
      if (name.size() > suffix.size() && name.ends_with(suffix)) settle(it->path(), whole, newer);
    }
  }
}

std::optional<PendingAnswer> answer_in(const fs::path& file) {
  auto text = read_text(file);
  if (!text || !*text) return std::nullopt;
  auto answer = core::json::from_text<PendingAnswer>(**text);
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

// An answer's temporary is whole when it reads as the answer its name and folder say, both
// ids of ours: a file of another name would never be listed, nor cleared by a hand-in.
bool whole_answer(const fs::path& temporary, const fs::path& target) {
  auto answer = answer_in(temporary);
  return answer && core::is_path_segment(answer->question_id) && core::is_path_segment(answer->application_id) &&
         answer->question_id == target.stem().string() &&
         answer->application_id == target.parent_path().filename().string();
}

// The kept answer is older when it was put before the temporary's, or holds no answer at all.
bool newer_answer(const fs::path& temporary, const fs::path& target) {
  auto kept = answer_in(target);
  auto left = answer_in(temporary);
  return left && (!kept || kept->at <= left->at);
}

bool whole_marker(const fs::path& temporary, const fs::path&) {
  auto marker = load_survey_marker(temporary);
  return marker && *marker;
}

}  // namespace

void sweep_leftover_temporaries(const std::optional<fs::path>& data, const std::optional<fs::path>& config) {
  if (data) {
    sweep_folders(*data / "outbox", ".json.tmp", whole_answer, newer_answer);
    // A lost answer's mark cut short: the damaged answer it was for is still in place (it goes
    // only once the mark is), and the next listing marks it again.
    sweep_folders(*data / "outbox", ".lost.tmp", nullptr);
    sweep_folders(*data / "drafts", ".json.tmp", nullptr);
    sweep_folders(*data / "drafts", ".txt.tmp", nullptr);  // left before drafts carried their time
  }
  if (config) {
    fs::path marker = *config / kSurveyFile;
    marker += ".tmp";
    settle(marker, whole_marker);
  }
}

}  // namespace exam::files
