// A small command's answer time while essay drafts wait for a slow disk. Every fsync and
// fdatasync of this process can be held back by a delay (slow_disk.hpp, shared with
// journal_lag_bench), as a busy hard disk or a memory card holds them; a draft write flushes
// twice. The anchor is the same small command (`survey_marker_get`,
// through the command bridge on the shared runtime) with nothing in flight; the measured run
// asks it again and again while 8 draft writes (`exam_draft_set`, 8 questions) wait for the
// slow disk, round after round.
//
// A second part sends 40 answers at once (`exam_outbox_put`, as "Send again" does) on the same
// slow disk and times how long a blocking job of another subsystem (as the recorder's journal
// asks for one) waits for a thread of the shared pool while they are in flight.
//
// Usage: slow_disk_command_bench [rounds, default 10] [fsync delay in ms, default 250]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/runtime.hpp"
#include "exam/files/drafts.hpp"
#include "exam/files/outbox.hpp"
#include "exam/files/survey_marker.hpp"
#include "fakes/fake_paths.hpp"
#include "shell/bridge.hpp"
#include "slow_disk.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDrafts = 8;
constexpr int kPuts = 40;

struct Figures {
  std::size_t calls = 0;
  double p50_ms = 0, p99_ms = 0, max_ms = 0;
};

Figures figures(std::vector<double> ms) {
  Figures f;
  f.calls = ms.size();
  if (ms.empty()) return f;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * double(ms.size() - 1) + 0.5))]; };
  f.p50_ms = at(0.50);
  f.p99_ms = at(0.99);
  f.max_ms = ms.back();
  return f;
}

// One small command through the bridge, from the call to its answer.
double small_command(const shell::Bridge& bridge) {
  std::promise<void> answered;
  auto done = answered.get_future();
  const auto start = Clock::now();
  bridge.on_ipc({"survey_marker_get", "{}", "exam"}, [&answered](platform::IpcAnswer) { answered.set_value(); });
  done.wait();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// `count` writes of `command` at once, one per question, each holding `key`: "round <round>";
// answers how many are still unanswered.
std::shared_ptr<std::atomic<int>> burst(const shell::Bridge& bridge, const char* command, const char* key, int count,
                                        int round) {
  auto left = std::make_shared<std::atomic<int>>(count);
  for (int q = 0; q < count; ++q)
    bridge.on_ipc({command,
                   R"({"applicationId":"bench","questionId":"q)" + std::to_string(q) + R"(",")" + key + R"(":"round )" +
                       std::to_string(round) + R"("})",
                   "exam"},
                  [left](platform::IpcAnswer) { --*left; });
  return left;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int delay_ms = argc > 2 ? std::max(0, std::atoi(argv[2])) : 250;
  const fs::path root = fs::temp_directory_path() / ("cv-slow-disk-" + std::to_string(::getpid()));
  fs::create_directories(root);

  fakes::FakePaths paths(root);
  core::Runtime runtime;
  runtime.start();
  std::vector<shell::CommandRow> rows = exam::draft_commands(paths);
  for (auto& r : exam::survey_commands(paths)) rows.push_back(std::move(r));
  for (auto& r : exam::outbox_commands(paths)) rows.push_back(std::move(r));
  shell::Bridge bridge(std::move(rows), &runtime);

  // The anchor: as many calls as the measured run makes, nothing in flight.
  std::vector<double> anchor_ms, slow_ms;
  bench::set_fsync_delay_ms(0);
  for (int i = 0; i < 200 * rounds; ++i) anchor_ms.push_back(small_command(bridge));

  bench::set_fsync_delay_ms(delay_ms);
  for (int round = 0; round < rounds; ++round) {
    auto left = burst(bridge, "exam_draft_set", "text", kDrafts, round);
    // Every call that starts while all of the drafts still wait for the disk counts, however
    // late it is answered: a call held up by the drafts ends after them.
    while (left->load() == kDrafts) slow_ms.push_back(small_command(bridge));
    while (left->load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // 40 answers in flight; each round, one job of another subsystem is asked for a thread while
  // all of them still wait, and the time until it starts is noted.
  std::vector<double> other_start_ms;
  for (int round = 0; round < rounds; ++round) {
    auto left = burst(bridge, "exam_outbox_put", "value", kPuts, round);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the puts reach the pool
    const auto asked = Clock::now();
    auto started = std::make_shared<std::promise<Clock::time_point>>();
    auto begun = started->get_future();
    runtime.spawn([started]() -> boost::asio::awaitable<void> {
      auto job = [started] { started->set_value(Clock::now()); };
      (void)co_await core::spawn_blocking(std::move(job));
    }());
    other_start_ms.push_back(std::chrono::duration<double, std::milli>(begun.get() - asked).count());
    while (left->load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  bench::set_fsync_delay_ms(0);
  runtime.stop();
  fs::remove_all(root);

  const Figures anchor = figures(anchor_ms), slow = figures(slow_ms);
  auto line = [](const char* name, const Figures& f) {
    std::printf("%-44s p50 %8.3f ms  p99 %8.3f ms  max %8.3f ms  (%zu calls)\n", name, f.p50_ms, f.p99_ms, f.max_ms,
                f.calls);
  };
  std::printf("%d rounds of %d draft writes, every fsync %d ms\n", rounds, kDrafts, delay_ms);
  line("survey_marker_get, nothing in flight (anchor)", anchor);
  line("survey_marker_get, 8 slow drafts in flight", slow);
  const double p50_ratio = anchor.p50_ms > 0 ? slow.p50_ms / anchor.p50_ms : 0.0;
  const bool met = slow.calls > 0 && p50_ratio <= 1.5 && slow.max_ms < 20.0;
  std::printf("p50 ratio slow/anchor: %.2f, p99 ratio %.2f; bar: p50 within 1.5x and max under 20 ms: %s\n", p50_ratio,
              anchor.p99_ms > 0 ? slow.p99_ms / anchor.p99_ms : 0.0, met ? "met" : "NOT met");
  const Figures other = figures(other_start_ms);
  std::printf("%d rounds of %d answers in flight, every fsync %d ms\n", rounds, kPuts, delay_ms);
  line("another subsystem's blocking job, start wait", other);
  std::printf("bar: every start within 50 ms: %s\n", other.max_ms <= 50.0 ? "met" : "NOT met");
  return 0;
}
