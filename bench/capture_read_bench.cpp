// The sidecar's read of a child's standard output (262,144-byte reads, each chunk handed to
// the sink in its own buffer, as the capture pump receives it) beside `cat` draining the same
// child into /dev/null, in one run. The child writes 64 MiB of zeros as fast as it can.
// Beside the wall time, each reports the processor time of the reading side alone (this
// process for the sidecar's reader; the `cat` process for cat, from its own resource use),
// and the run ends with the ratio of the two.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "record/capture/sidecar.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kBytes = 64u << 20;

double seconds_of(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }
double cpu_of(const rusage& u) { return seconds_of(u.ru_utime) + seconds_of(u.ru_stime); }
double self_cpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return cpu_of(u);
}

// Processor seconds per drained stream, filled by each benchmark for the closing ratio.
double reader_cpu_per_run = 0;
double cat_cpu_per_run = 0;

// A stand-in for the sidecar: whatever its arguments, it writes kBytes and ends.
const fs::path& producer() {
  static const fs::path path = [] {
    auto p = fs::temp_directory_path() / ("cv-bench-producer-" + std::to_string(::getpid()));
    std::ofstream(p) << "#!/bin/sh\nexec head -c " << kBytes << " /dev/zero\n";
    fs::permissions(p, fs::perms(0755));
    return p;
  }();
  return path;
}

void SidecarReader(benchmark::State& state) {
  auto stills = fs::temp_directory_path() / ("cv-bench-" + std::to_string(::getpid())) / "stills";
  record::CaptureParams params{
      {"desktop", "Your whole screen", record::DeviceKind::screen}, stills, {}, 1280, 720, 5, 500000, 4, 5, true};
  double cpu = 0;
  for (auto _ : state) {
    const double before = self_cpu();
    record::Sidecar sidecar(producer(), record::SidecarOrigin::shipped);
    struct Done {
      std::mutex lock;
      std::condition_variable changed;
      bool ended = false;
      std::atomic<std::size_t> bytes{0};
    };
    auto done = std::make_shared<Done>();
    struct End {
      std::shared_ptr<Done> done;
      ~End() {
        std::lock_guard hold(done->lock);
        done->ended = true;
        done->changed.notify_all();
      }
    };
    auto end = std::shared_ptr<End>(new End{done});  // in place: a temporary would mark the end
    auto started = sidecar.sidecar_spawn(
        params, [done, end](std::vector<std::uint8_t> chunk) { done->bytes += chunk.size(); }, nullptr);
    if (!started) {
      state.SkipWithError(started.error().display().c_str());
      return;
    }
    end.reset();
    std::unique_lock hold(done->lock);
    done->changed.wait(hold, [&] { return done->ended; });
    if (done->bytes != kBytes) state.SkipWithError("short read");
    cpu += self_cpu() - before;
  }
  reader_cpu_per_run = cpu / double(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["reader_cpu_ms"] = reader_cpu_per_run * 1e3;
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
  fs::remove_all(stills.parent_path());
}

void CatDrain(benchmark::State& state) {
  double cpu = 0;
  for (auto _ : state) {
    // producer | cat > /dev/null, with cat as our own child so its resource use is its own.
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    posix_spawn_file_actions_t to_pipe, from_pipe;
    posix_spawn_file_actions_init(&to_pipe);
    posix_spawn_file_actions_adddup2(&to_pipe, pipe_fds[1], 1);
    posix_spawn_file_actions_init(&from_pipe);
    posix_spawn_file_actions_adddup2(&from_pipe, pipe_fds[0], 0);
    posix_spawn_file_actions_addopen(&from_pipe, 1, "/dev/null", O_WRONLY, 0);
    const std::string producer_path = producer().string();
    char* producer_argv[] = {const_cast<char*>(producer_path.c_str()), nullptr};
    char cat_name[] = "cat";
    char* cat_argv[] = {cat_name, nullptr};
    pid_t producer_pid = -1, cat_pid = -1;
    const int a = posix_spawn(&producer_pid, producer_argv[0], &to_pipe, nullptr, producer_argv, environ);
    const int b = posix_spawnp(&cat_pid, "cat", &from_pipe, nullptr, cat_argv, environ);
    posix_spawn_file_actions_destroy(&to_pipe);
    posix_spawn_file_actions_destroy(&from_pipe);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    if (a != 0 || b != 0) {
      state.SkipWithError("producer or cat would not start");
      return;
    }
    rusage cat_use{};
    int status = 0;
    ::wait4(cat_pid, &status, 0, &cat_use);
    ::waitpid(producer_pid, &status, 0);
    cpu += cpu_of(cat_use);
  }
  cat_cpu_per_run = cpu / double(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["cat_cpu_ms"] = cat_cpu_per_run * 1e3;
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}

BENCHMARK(SidecarReader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CatDrain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (reader_cpu_per_run > 0 && cat_cpu_per_run > 0)
    std::printf("processor time per 64 MiB: sidecar reader %.2f ms, cat %.2f ms, ratio %.2f\n",
                reader_cpu_per_run * 1e3, cat_cpu_per_run * 1e3, reader_cpu_per_run / cat_cpu_per_run);
  return 0;
}
