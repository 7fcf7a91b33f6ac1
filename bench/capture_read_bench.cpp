// The sidecar's read of a child's standard output (262,144-byte reads, each chunk handed to
// the sink in its own buffer, as the capture pump receives it) beside `cat` draining the same
// child into /dev/null, in one run. The child writes 64 MiB of zeros as fast as it can.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/child_process.hpp"
#include "record/capture/sidecar.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kBytes = 64u << 20;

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
  record::CaptureParams params{{"desktop", "Your whole screen", record::DeviceKind::screen}, stills, {}, 1280, 720, 5,
                               500000, 4, 5, true};
  for (auto _ : state) {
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
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
  fs::remove_all(stills.parent_path());
}

void CatDrain(benchmark::State& state) {
  for (auto _ : state) {
    platform::ChildOptions options{"/bin/sh", {"-c", "\"$0\" | cat > /dev/null", producer().string()}};
    options.output = platform::ChildStream::null;
    options.error = platform::ChildStream::null;
    auto child = platform::spawn_child(options);
    if (!child) {
      state.SkipWithError(child.error().text.c_str());
      return;
    }
    (void)child->process.wait();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}

BENCHMARK(SidecarReader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CatDrain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
