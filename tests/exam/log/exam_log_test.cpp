// The exam log's disk worker, its launch identity and the helpers shared by its files.

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <pthread.h>

#include "core/path_segment.hpp"
#include "core/runtime.hpp"
#include "exam/log/exam_log_fixture.hpp"
#include "exam/log/telemetry.hpp"

namespace exam {
namespace {

using testing::ExamLogDir;

std::string this_thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

using DiskWorkerTest = ExamLogDir;

TEST_F(DiskWorkerTest, RunsJobsInQueueOrderOnOneNamedThread) {
  auto log = ExamLog::create(root_, nullptr, "launch");
  std::mutex m;
  std::vector<std::pair<int, int>> ran;  // (submitter, index) in the order the jobs ran
  std::set<std::thread::id> threads;
  std::set<std::string> names;
  auto submitter = [&](int who) {
    for (int i = 0; i < 200; ++i)
      log->submit([&, who, i] {
        std::lock_guard l(m);
        ran.emplace_back(who, i);
        threads.insert(std::this_thread::get_id());
        names.insert(this_thread_name());
      });
  };
  std::thread a(submitter, 0), b(submitter, 1);
  a.join();
  b.join();
  drain(*log);

  ASSERT_EQ(ran.size(), 400u);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
  EXPECT_EQ(names, std::set<std::string>{"exam-log-disk"});
  int next[2] = {0, 0};
  for (auto [who, i] : ran) EXPECT_EQ(i, next[who]++) << "submitter " << who;  // each submitter's order kept
}

TEST_F(DiskWorkerTest, AThrowingJobIsAbandonedAndTheNextOneRuns) {
  auto log = ExamLog::create(root_, nullptr, "launch");
  std::atomic<int> after{0};
  log->submit([] { throw std::runtime_error("disk job failed"); });
  log->submit([&] { ++after; });
  drain(*log);
  EXPECT_EQ(after.load(), 1);
}

TEST_F(DiskWorkerTest, AThreadThatCannotStartRunsTheJobInPlaceAndIsTriedAgain) {
  int starts = 0;
  ThreadStarter flaky = [&starts](std::move_only_function<void()> body) -> std::expected<void, std::string> {
    if (++starts == 1) return std::unexpected(std::string("resource temporarily unavailable"));
    return start_disk_thread(std::move(body));
  };
  auto log = ExamLog::create(root_, nullptr, "launch", flaky);

  std::thread::id first;
  log->submit([&] { first = std::this_thread::get_id(); });  // returns only after it ran
  EXPECT_EQ(first, std::this_thread::get_id());

  std::promise<std::thread::id> second;
  log->submit([&] { second.set_value(std::this_thread::get_id()); });
  auto fut = second.get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(fut.get(), std::this_thread::get_id());
  log->submit([] {});
  EXPECT_EQ(starts, 2);  // started once it could be, then kept
}

boost::asio::awaitable<std::pair<std::optional<int>, std::optional<int>>> answer_then_throw(
    std::shared_ptr<ExamLog> log) {
  auto answers = [](Reply<int> reply) { reply.send(this_thread_name() == "exam-log-disk" ? 7 : -1); };
  auto first = co_await log->run_and_wait<int>(std::move(answers));
  auto throws = [](Reply<int>) { throw std::runtime_error("disk job failed"); };
  auto second = co_await log->run_and_wait<int>(std::move(throws));
  co_return std::pair{first, second};
}

TEST_F(DiskWorkerTest, RunAndWaitAnswersFromTheWorkerOrClosesWhenTheJobThrows) {
  core::Runtime rt({.workers = 1, .blocking_threads = 1});
  rt.start();
  auto log = ExamLog::create(root_, nullptr, "launch");
  auto fut = rt.spawn(answer_then_throw(log), boost::asio::use_future);
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto [first, second] = fut.get();
  EXPECT_EQ(first, 7);
  EXPECT_EQ(second, std::nullopt);
}

TEST_F(DiskWorkerTest, TheSinkIsReplacedWhole) {
  auto log = ExamLog::create(root_, nullptr, "launch");
  EXPECT_EQ(log->sink_copy(), nullptr);
  log->install_sink([](const nlohmann::json&) { return false; });
  log->install_sink([](const nlohmann::json& l) { return l == "x"; });
  auto sink = log->sink_copy();
  ASSERT_NE(sink, nullptr);
  EXPECT_TRUE((*sink)("x"));
}

TEST(LaunchIdentity, LaunchIdAndHexDigits) {
  EXPECT_EQ(launch_id_of("0f1e2d3c-4b5a-4697-8877-665544332211"), "0f1e2d3c4b5a4697");
  EXPECT_EQ(launch_id_of("abc-xyz"), "launch0000000000");
  EXPECT_EQ(launch_id_of("abcd"), "abcd");
  EXPECT_EQ(keep_hex_digits("Ag-9\xC3\xA9"
                            "F0",
                            10),
            "A9F0");  // é and g dropped, case kept
  EXPECT_EQ(keep_hex_digits("abcdef", 3), "abc");

  const std::string& launch = launch_uuid();
  EXPECT_EQ(launch.size(), 36u);
  launch_identity_init();
  EXPECT_EQ(&launch_uuid(), &launch);
  EXPECT_EQ(launch_uuid(), launch);
  auto log = ExamLog::create("/nonexistent", nullptr, launch);
  EXPECT_EQ(log->launch, launch);
  EXPECT_EQ(log->launch_id, keep_hex_digits(launch, 16));
}

TEST(PathSegment, Rule) {
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"", false},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"a.b", false},
      {"a/b", false},
      {"..", false},
      {"a b", false},
      {"\xC3\xA9t\xC3\xA9", false},
      {"-_", true},
      {"App-42_x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_path_segment(c.text), c.ok) << c.text;

  std::vector<std::string> texts;
  for (const auto& c : cases) texts.push_back(c.text);
  std::set<std::string> kept;
  is_path_segment(texts, kept);
  EXPECT_EQ(kept, (std::set<std::string>{std::string(64, 'a'), "-_", "App-42_x"}));
}

using ExamLogFile = ExamLogDir;

TEST_F(ExamLogFile, WriteMakesTheFoldersAndFailsWithoutTouchingTheTarget) {
  auto target = root_ / "outbox" / "brevolt" / "u7" / "line.json";
  ASSERT_TRUE(write_file_atomic(target, "one"));
  ASSERT_TRUE(write_file_atomic(target, "two"));
  EXPECT_EQ(read(target), "two");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);  // no temporary left

  put(root_ / "blocker", "a file where a folder should be");
  auto r = write_file_atomic(root_ / "blocker" / "x" / "line.json", "three");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("could not create the folder"), std::string::npos) << r.error();
  EXPECT_EQ(read(root_ / "blocker"), "a file where a folder should be");
}

}  // namespace
}  // namespace exam
