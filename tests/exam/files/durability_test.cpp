// A power cut must not leave an empty draft, marker or answer file behind: each write flushes
// the new file to the disk before it is renamed into place, and flushes the folder afterwards
// so the rename itself survives. This program's own fsync and rename stand in front of the C
// library's (they are found first) and note the order of the calls before passing them on.
// The fsync can also be held, as a slow disk holds it, until the test lets it go.

#include <climits>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "exam/files/drafts.hpp"
#include "exam/files/exam_files_fixture.hpp"
#include "exam/files/local_files.hpp"
#include "exam/files/outbox.hpp"
#include "exam/files/survey_marker.hpp"

namespace {

std::mutex noted_mutex;
std::vector<std::string> noted;  // "sync <path>", "rename <from> <to>"

void note(std::string line) {
  std::lock_guard lock(noted_mutex);
  noted.push_back(std::move(line));
}

// While `held_part` is set, an fsync of a path holding it waits until the test lets it go.
struct SyncHold {
  std::mutex mutex;
  std::condition_variable changed;
  std::string held_part;
  std::size_t waiting = 0;
};
SyncHold hold;

void wait_if_held(const std::string& path) {
  std::unique_lock lock(hold.mutex);
  if (hold.held_part.empty() || path.find(hold.held_part) == std::string::npos) return;
  ++hold.waiting;
  hold.changed.notify_all();
  hold.changed.wait(lock, [] { return hold.held_part.empty(); });
  --hold.waiting;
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
  const std::string path = path_of(fd);
  note("sync " + path);
  wait_if_held(path);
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
       *paths_.data / "drafts" / "app-1" / "q1.json", "q1.json.tmp"},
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
      const std::vector<std::string> want = {
          "sync " + temporary,
          "rename " + c.target.parent_path().string() + "/" + c.temporary_name + " " + c.target.string(),
          "sync " + folder};
      EXPECT_EQ(calls, want) << "round " << round;
      EXPECT_TRUE(fs::exists(c.target));
    }
  }
}

// Flushes of the page's files wait for the disk; they must not hold the runtime's workers, or
// every other command waits with them. Over a runtime of one worker, a write of each kind is
// held in its flush; a command of another kind still answers, and the held write finishes once
// the disk lets it go. A listing that drops a damaged answer flushes the mark of its loss, and
// the damaged file is still there while that flush waits.
TEST_F(Durability, ACommandAnswersWhileAWriteWaitsForTheDisk) {
  struct Case {
    const char* command;
    std::string body;
    std::string held_part;  // of the flushed file's path
    fs::path target;
    std::string answer = "null";
    fs::path damaged = {};  // an answer file that does not read, put there first
  };
  const Case cases[] = {
      {"exam_draft_set", R"({"applicationId":"held","questionId":"q1","text":"slow"})", "/drafts/held/",
       *paths_.data / "drafts" / "held" / "q1.json"},
      {"exam_outbox_put", R"({"applicationId":"held","questionId":"q1","value":"B"})", "/outbox/held/",
       *paths_.data / "outbox" / "held" / "q1.json"},
      {"survey_marker_set", R"({"marker":{"surveyId":"s1","applicationId":"held","examId":"e1"}})",
       "survey-pending.json", *paths_.config / "survey-pending.json"},
      {"exam_outbox_pending", R"({"applicationId":"listed"})", "/outbox/listed/",
       *paths_.data / "outbox" / "listed" / "q1.lost", R"({"answers":[],"unreadable":["q1"],"cut":[]})",
       *paths_.data / "outbox" / "listed" / "q1.json"},
  };
  core::Runtime one_worker(core::RuntimeOptions{.workers = 1});
  one_worker.start();
  std::vector<shell::CommandRow> rows = exam::draft_commands(paths_);
  for (auto& r : exam::survey_commands(paths_)) rows.push_back(std::move(r));
  for (auto& r : exam::outbox_commands(paths_)) rows.push_back(std::move(r));
  shell::Bridge bridge(std::move(rows), &one_worker);
  auto let_go = [] {
    std::lock_guard lock(hold.mutex);
    hold.held_part.clear();
    hold.changed.notify_all();
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    if (!c.damaged.empty()) put(c.damaged, "{");
    {
      std::lock_guard lock(hold.mutex);
      hold.held_part = c.held_part;
    }
    std::promise<platform::IpcAnswer> written;
    auto saved = written.get_future();
    bridge.on_ipc({c.command, c.body, "exam"}, [&written](platform::IpcAnswer a) { written.set_value(std::move(a)); });
    {
      // The bounds only keep a fault from hanging the test.
      std::unique_lock lock(hold.mutex);
      const bool held = hold.changed.wait_for(lock, std::chrono::seconds(10), [] { return hold.waiting == 1; });
      lock.unlock();
      if (!held) let_go();
      ASSERT_TRUE(held) << "the write did not reach its flush: " << saved.get().body;
    }

    std::promise<platform::IpcAnswer> answered;
    auto other = answered.get_future();
    bridge.on_ipc({"exam_draft_get", R"({"applicationId":"other","questionId":"q1"})", "exam"},
                  [&answered](platform::IpcAnswer a) { answered.set_value(std::move(a)); });
    const bool answered_while_held = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const bool damaged_kept = c.damaged.empty() || fs::exists(c.damaged);
    let_go();
    EXPECT_TRUE(answered_while_held) << "a command waited for the write's disk";
    EXPECT_TRUE(damaged_kept) << "the damaged answer went before its loss was on the disk";
    EXPECT_EQ(other.get().body, "null");
    EXPECT_EQ(saved.get().body, c.answer);
    EXPECT_TRUE(fs::exists(c.target));
    if (!c.damaged.empty()) {
      EXPECT_FALSE(fs::exists(c.damaged));
    }
  }
  one_worker.stop();
}

// Typed text is kept at every key. Behind a flush the disk holds, the keys typed meanwhile
// must not each be written in turn, the newest last, while an end of the program waits: once
// the disk lets go, only the newest is written, and every call answers.
TEST_F(Durability, KeysTypedWhileTheDiskHoldsAFlushWriteOnlyTheNewest) {
  struct Case {
    const char* command;
    const char* held_part;
    exam::files::PageWrite lane;
    fs::path target;
    std::string (*body)(const std::string& text);
    std::string (*kept)(const std::string& file);
  };
  const Case cases[] = {
      {"exam_outbox_put", "/outbox/typed/", exam::files::PageWrite::answer,
       *paths_.data / "outbox" / "typed" / "q1.json",
       [](const std::string& t) { return R"({"applicationId":"typed","questionId":"q1","value":")" + t + R"("})"; },
       [](const std::string& f) { return nlohmann::json::parse(f).at("value").get<std::string>(); }},
      {"exam_draft_set", "/drafts/typed/", exam::files::PageWrite::draft, *paths_.data / "drafts" / "typed" / "q1.json",
       [](const std::string& t) { return R"({"applicationId":"typed","questionId":"q1","text":")" + t + R"("})"; },
       [](const std::string& f) { return nlohmann::json::parse(f).at("text").get<std::string>(); }},
  };
  auto let_go = [] {
    std::lock_guard lock(hold.mutex);
    hold.held_part.clear();
    hold.changed.notify_all();
  };
  const std::vector<std::string> keys = {"5", "51", "512", "5123"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    {
      std::lock_guard lock(hold.mutex);
      hold.held_part = c.held_part;
      std::lock_guard noted_lock(noted_mutex);
      noted.clear();
    }
    std::vector<std::promise<platform::IpcAnswer>> answered(keys.size());
    std::vector<std::future<platform::IpcAnswer>> answers;
    for (auto& a : answered) answers.push_back(a.get_future());
    auto send = [&](std::size_t i) {
      bridge_->on_ipc({c.command, c.body(keys[i]), "exam"},
                      [&answered, i](platform::IpcAnswer a) { answered[i].set_value(std::move(a)); });
    };
    send(0);
    bool held = false;
    {
      std::unique_lock lock(hold.mutex);
      held = hold.changed.wait_for(lock, std::chrono::seconds(10), [] { return hold.waiting == 1; });
    }
    for (std::size_t i = 1; held && i < keys.size(); ++i) send(i);
    // Every key is with the lane before the disk lets go.
    auto& lane = exam::files::page_write_lane(c.lane);
    for (int i = 0; held && i < 1000 && lane.unfinished() < keys.size(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::size_t queued = lane.unfinished();
    let_go();
    ASSERT_TRUE(held) << "the first key's write did not reach its flush";
    EXPECT_EQ(queued, keys.size());
    for (auto& a : answers) {
      ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      EXPECT_EQ(a.get().status, 200);
    }
    std::size_t renames = 0;
    {
      std::lock_guard lock(noted_mutex);
      for (const auto& line : noted)
        if (line.starts_with("rename ") && line.ends_with(" " + c.target.string())) ++renames;
    }
    EXPECT_EQ(renames, 2u) << "the held key's write and the newest one's";
    EXPECT_EQ(c.kept(text_of(c.target)), keys.back());
  }
}

}  // namespace
}  // namespace exam_files
