// The queue files of proctoring log lines: where a line goes, what happens when it cannot go
// there, and what a scan of the queues reads, keeps and clears away.

#include <chrono>

#include <gtest/gtest.h>

#include "exam/log/exam_log_fixture.hpp"
#include "exam/log/telemetry_queue.hpp"

namespace exam {
namespace {

namespace fs = std::filesystem;
using testing::ExamLogDir;
using testing::line;

// The path is outbox/brand/user/tab-application-seq.json under the root, with `_` in place of a
// missing user or application. The parts fail differently: a brand, user or tab that does not fit
// refuses the whole line, while an application that does not fit is replaced by `h` and a 16-digit
// hash, so the line is still written. The tab cases pin the limits at 4 and 64 characters.
TEST(LineFile, NamesFromTheLine) {
  const std::string tab = "a1b2c3d4e5f60718";
  const struct {
    const char* what;
    Row row;
    std::string file;  // under the root; empty when the line cannot be written
  } cases[] = {
      {"every segment as it stands", line("brevolt", "u7", tab, 17, "app-42"),
       "outbox/brevolt/u7/a1b2c3d4e5f60718-app-42-17.json"},
      {"no user key, no application", line("svo", std::nullopt, "tab1", 0, std::nullopt), "outbox/svo/_/tab1-_-0.json"},
      {"application with a blank is hashed", line("brevolt", "u7", tab, 1, "app 42"),
       "outbox/brevolt/u7/a1b2c3d4e5f60718-hd41b3dd2a8f16510-1.json"},
      {"non-ASCII application is hashed", line("brevolt", "u7", tab, 1, "\xC3\xA9"),
       "outbox/brevolt/u7/a1b2c3d4e5f60718-h4a99557e4033c353-1.json"},
      {"64-character application kept", line("brevolt", "u7", tab, 1, std::string(64, 'x')),
       "outbox/brevolt/u7/a1b2c3d4e5f60718-" + std::string(64, 'x') + "-1.json"},
      {"tab of 4 characters", line("brevolt", "u7", "abcd", 2, "a"), "outbox/brevolt/u7/abcd-a-2.json"},
      {"tab of 64 characters", line("brevolt", "u7", std::string(64, 't'), 2, "a"),
       "outbox/brevolt/u7/" + std::string(64, 't') + "-a-2.json"},
      {"tab of 3 characters", line("brevolt", "u7", "abc", 2, "a"), ""},
      {"tab of 65 characters", line("brevolt", "u7", std::string(65, 't'), 2, "a"), ""},
      {"user key with a blank", line("brevolt", "u 7", tab, 2, "a"), ""},
      {"empty user key", line("brevolt", "", tab, 2, "a"), ""},
      {"brand climbing out", line("..", "u7", tab, 2, "a"), ""},
      {"brand with a slash", line("a/b", "u7", tab, 2, "a"), ""},
  };
  for (const auto& c : cases) {
    auto file = line_file("/root", c.row);
    if (c.file.empty()) {
      // The fatal check comes first so that error() is not read from a result that holds a path.
      ASSERT_FALSE(file) << c.what;
      EXPECT_EQ(file.error(), "not a telemetry path segment") << c.what;
    } else {
      ASSERT_TRUE(file) << c.what;
      EXPECT_EQ(*file, fs::path("/root") / c.file) << c.what;
    }
  }
  const std::string hashed = line_file("/r", line("brevolt", "u7", tab, 1, std::string(65, 'x')))->filename().string();
  // The tab has 16 characters, then come a dash, 17 for `h` and its 16 digits, 2 for `-1` and 5
  // for `.json`: 41 in all. Kept as it stands, the application alone would take 65.
  EXPECT_EQ(hashed.size(), tab.size() + 1 + 17 + 2 + 5) << hashed;  // a 65-character application is hashed too
  EXPECT_EQ(queue_key(line("brevolt", std::nullopt, tab, 1, std::nullopt)), "brevolt/_");
  EXPECT_EQ(queue_key(line("brevolt", "u7", tab, 1, std::nullopt)), "brevolt/u7");
}

using LineQueue = ExamLogDir;

TEST_F(LineQueue, WrittenLinesReadBackAndReplaceTheirFile) {
  auto log = ExamLog::create(root_, nullptr, "launch");
  Row first = line("brevolt", "u7", "a1b2c3d4e5f60718", 17, "app-42");
  first.details = {{"q", 3}};
  first.launch = "launch";
  first.mono_at = 12;
  Row again = first;
  // The action is no part of the file name, so both rows map to the same path and the second write
  // has to replace the first.
  again.action = "Tab hidden";
  write_line(log, first);
  write_line(log, again);
  // Writes may still be queued on the log's worker; the file and the scan below are read only
  // after they have run.
  drain(*log);

  auto file = root_ / "outbox/brevolt/u7/a1b2c3d4e5f60718-app-42-17.json";
  EXPECT_EQ(read(file), core::json::to_text(again));
  auto lines = scan_queues(root_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].row, again);
  EXPECT_EQ(lines[0].file, file);
  // Memory is the fallback for a line that did not reach the disk, so a written line must not be
  // there as well, or it would be held twice.
  EXPECT_TRUE(log->memory_rows.copy().empty());
}

TEST_F(LineQueue, ALineThatCannotBeWrittenIsLoggedAndKeptInMemory) {
  // A plain file where a parent folder is needed makes creating the root fail whatever the rights
  // of the user running the test.
  put(base_ / "not-a-folder", "x");
  const struct {
    const char* what;
    fs::path root;
    Row row;
    std::string error;  // part of the log line's error text
  } cases[] = {
      {"user key not a segment", root_, line("brevolt", "u 7", "tab1", 1, "a"), "(not a telemetry path segment)"},
      {"tab too short", root_, line("brevolt", "u7", "ab", 1, "a"), "(not a telemetry path segment)"},
      {"root under a plain file", base_ / "not-a-folder" / "telemetry", line("brevolt", "u7", "tab1", 1, "a"),
       "could not create the folder"},
  };
  for (const auto& c : cases) {
    // A fresh log for each case, so memory_rows can be compared with exactly one row.
    auto log = ExamLog::create(c.root, nullptr, "launch");
    ::testing::internal::CaptureStderr();
    // The job is called directly on this thread, so its message is complete before the captured
    // text is taken.
    write_line_job(*log, c.row);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[telemetry] a log line could not be written to disk ("), std::string::npos) << c.what << err;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.what << err;
    EXPECT_NE(err.find("); kept in memory"), std::string::npos) << c.what << err;
    EXPECT_EQ(log->memory_rows.copy(), std::vector<Row>{c.row}) << c.what;
  }
  EXPECT_FALSE(fs::exists(root_ / "outbox"));
}

TEST_F(LineQueue, ScanKeepsLinesAndClearsBrokenAndStaleFiles) {
  const fs::path queue = root_ / "outbox" / "brevolt" / "u7";
  Row good = line("brevolt", "u7", "tab1", 1, "a");
  put(queue / "tab1-a-1.json", core::json::to_text(good));
  put(queue / "tab1-a-2.json", "");
  put(queue / "tab1-a-3.json", "{}");
  // A good line followed by more text counts as broken: the reader must take the whole file, not
  // just the first value in it.
  put(queue / "tab1-a-4.json", core::json::to_text(good) + " x");
  put(queue / "old.json.tmp3", "half");
  put(queue / "new.json.tmp4", "half");
  // Temporaries are judged by their modification time: two hours old is cleared away, ten minutes
  // old stays, since a write may still be using it.
  fs::last_write_time(queue / "old.json.tmp3", fs::file_time_type::clock::now() - std::chrono::hours(2));
  fs::last_write_time(queue / "new.json.tmp4", fs::file_time_type::clock::now() - std::chrono::minutes(10));
  // Reading a folder as a file fails, which is not the same as text that fails to parse: what
  // could not be read is kept.
  fs::create_directories(queue / "unreadable.json");  // a name that reads as a line but cannot be read
  put(root_ / "outbox" / "stray", "a file where a brand folder should be");
  put(root_ / "outbox" / "brevolt" / "stray", "a file where a user folder should be");

  ::testing::internal::CaptureStderr();
  auto lines = scan_queues(root_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].row, good);
  for (const char* gone : {"tab1-a-2.json", "tab1-a-3.json", "tab1-a-4.json", "old.json.tmp3"})
    EXPECT_FALSE(fs::exists(queue / gone)) << gone;
  for (const char* kept : {"tab1-a-1.json", "new.json.tmp4", "unreadable.json"})
    EXPECT_TRUE(fs::exists(queue / kept)) << kept;
  EXPECT_TRUE(fs::exists(root_ / "outbox" / "stray"));
  // `{}` is valid JSON, so the message comes from the missing required field and not from the
  // syntax.
  EXPECT_NE(err.find("[telemetry] a queued log line at " + (queue / "tab1-a-3.json").string() +
                     " would not parse and was dropped: missing field `brand`"),
            std::string::npos)
      << err;

  ::testing::internal::CaptureStderr();
  // The second scan finds the same good line and has nothing left to complain about, because the
  // first one deleted the files that would not parse.
  EXPECT_EQ(scan_queues(root_).size(), 1u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("would not parse"), std::string::npos);
}

TEST_F(LineQueue, ScanWithoutQueuesCreatesNothing) {
  EXPECT_TRUE(scan_queues(base_ / "missing").empty());
  EXPECT_FALSE(fs::exists(base_ / "missing"));
}

TEST_F(LineQueue, RewriteOnlyWhileTheFileExists) {
  Row row = line("brevolt", "u7", "tab1", 1, "a");
  const fs::path file = root_ / "outbox/brevolt/u7/tab1-a-1.json";
  put(file, core::json::to_text(row));
  // The attempt count is not in the file name, so the path stays the same while the text differs
  // from what was put there. The comparison below can therefore only hold if the job really wrote.
  row.attempt = 3;
  const struct {
    const char* what;
    bool remove_first;
    bool answer;
  } cases[] = {{"file still there", false, true}, {"file deleted by the upload", true, false}};
  // The cases build on each other: the first needs the file put above, the second removes it and
  // checks that the rewrite does not bring an uploaded line back.
  for (const auto& c : cases) {
    if (c.remove_first) fs::remove(file);
    // An empty optional is not equal to false, so a job that never replies fails in both cases.
    std::optional<bool> answer;
    write_row_job(row, file, Reply<bool>([&](std::optional<bool> a) { answer = a; }));
    EXPECT_EQ(answer, c.answer) << c.what;
    if (c.answer)
      EXPECT_EQ(read(file), core::json::to_text(row)) << c.what;
    else
      EXPECT_FALSE(fs::exists(file)) << c.what;
  }
}

}  // namespace
}  // namespace exam
