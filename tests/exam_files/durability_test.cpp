// A power cut must not leave an empty draft, marker or answer file behind: each write flushes
// the new file to the disk before it is renamed into place, and flushes the folder afterwards
// so the rename itself survives. This program's own fsync and rename stand in front of the C
// library's (they are found first) and note the order of the calls before passing them on.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <mutex>

#include "exam/drafts.hpp"
#include "exam/outbox.hpp"
#include "exam/survey_marker.hpp"
#include "exam_files/exam_files_fixture.hpp"

namespace {

std::mutex noted_mutex;
std::vector<std::string> noted;  // "sync <path>", "rename <from> <to>"

void note(std::string line) {
  std::lock_guard lock(noted_mutex);
  noted.push_back(std::move(line));
}

std::string path_of(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
}

}  // namespace

extern "C" int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  note("sync " + path_of(fd));
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static auto real = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
  note(std::string("rename ") + from + " " + to);
  return real(from, to);
}

namespace exam_files {
namespace {

class Durability : public ExamFiles {
 protected:
  void SetUp() override {
    ExamFiles::SetUp();
    std::vector<shell::CommandRow> rows = exam::draft_commands(paths_);
    for (auto& r : exam::survey_commands(paths_)) rows.push_back(std::move(r));
    for (auto& r : exam::outbox_commands(paths_)) rows.push_back(std::move(r));
    use(std::move(rows));
  }

  // The calls noted while the command ran that concern the target's folder.
  std::vector<std::string> calls_for(const std::string& command, const std::string& body, const fs::path& target) {
    {
      std::lock_guard lock(noted_mutex);
      noted.clear();
    }
    auto answer = call(command, body);
    EXPECT_EQ(answer.status, 200) << answer.body;
    const std::string folder = fs::canonical(target.parent_path()).string();
    std::vector<std::string> out;
    std::lock_guard lock(noted_mutex);
    for (const auto& line : noted)
      if (line.find(folder) != std::string::npos) out.push_back(line);
    return out;
  }
};

TEST_F(Durability, TheNewFileReachesTheDiskBeforeTheRenameAndTheFolderAfter) {
  struct Case {
    const char* command;
    std::string body;
    fs::path target;
    std::string temporary_name;
  };
  const Case cases[] = {
      {"exam_draft_set", R"({"applicationId":"app-1","questionId":"q1","text":"my essay"})",
       *paths_.data / "drafts" / "app-1" / "q1.txt", "q1.txt.tmp"},
      {"survey_marker_set", R"({"marker":{"surveyId":"s1","applicationId":"app-1","examId":"e1"}})",
       *paths_.config / "survey-pending.json", "survey-pending.json.tmp"},
      {"exam_outbox_put", R"({"applicationId":"app-1","questionId":"q1","value":"B"})",
       *paths_.data / "outbox" / "app-1" / "q1.json", "q1.json.tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The first write creates the folders; the second replaces a file that is already there.
    for (int round = 0; round < 2; ++round) {
      auto calls = calls_for(c.command, c.body, c.target);
      const std::string folder = fs::canonical(c.target.parent_path()).string();
      const std::string temporary = folder + "/" + c.temporary_name;
      const std::vector<std::string> want = {"sync " + temporary,
                                             "rename " + c.target.parent_path().string() + "/" + c.temporary_name +
                                                 " " + c.target.string(),
                                             "sync " + folder};
      EXPECT_EQ(calls, want) << "round " << round;
      EXPECT_TRUE(fs::exists(c.target));
    }
  }
}

}  // namespace
}  // namespace exam_files
