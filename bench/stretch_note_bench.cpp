// How long a new stretch's first manifest takes to appear under its name: from the moment the
// slot start has the service's answer in hand (the call of create_stretch) to the moment a
// watcher thread finds "manifest.json" in the stretch folder. Until then a killed process
// leaves the next launch nothing that names the session the service opened. Measured on the
// disk as it is and with every fsync/fdatasync of this process held back by a delay
// (slow_disk.hpp), as a busy hard disk or a memory card holds them. The anchor is the same
// folders and the same manifest text written with write_file_atomic, flushed before renamed.
//
// Usage: stretch_note_bench [rounds, default 20] [fsync delay in ms, default 100]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "core/atomic_file.hpp"
#include "record/store/stretch.hpp"
#include "slow_disk.hpp"

namespace {

namespace fs = std::filesystem;

using bench::mono_ns;

// Runs `write` and answers the ns until `file` exists, seen by a thread polling for it.
std::int64_t time_to_visible(const fs::path& file, const std::function<void()>& write) {
  std::atomic<bool> go{false};
  std::atomic<std::int64_t> seen{0};
  std::thread watcher([&] {
    while (!go.load()) std::this_thread::yield();
    std::error_code ec;
    while (!fs::exists(file, ec)) std::this_thread::yield();
    seen = mono_ns();
  });
  const std::int64_t start = mono_ns();
  go = true;
  write();
  watcher.join();
  return seen.load() - start;
}

record::Manifest manifest_of(int round) {
  return record::store::make_manifest("rs-bench-" + std::to_string(round), "app-bench", "screen", 1, 8 << 20, 5 << 20,
                                      "fonmarra");
}

struct Figures {
  double p50_ms = 0, max_ms = 0;
};

Figures figures(std::vector<std::int64_t> ns) {
  std::sort(ns.begin(), ns.end());
  return {ns[ns.size() / 2] / 1e6, ns.back() / 1e6};
}

Figures run(const fs::path& data, int rounds, bool ours) {
  std::vector<std::int64_t> out;
  for (int i = 0; i < rounds; ++i) {
    record::Manifest m = manifest_of(i);
    const fs::path dir = record::store::stretch_dir(data, m.application_id, m.slot, m.session_id);
    const fs::path file = dir / record::kManifestFile;
    if (ours) {
      out.push_back(time_to_visible(file, [&] { (void)record::store::create_stretch(data, m, nullptr); }));
    } else {
      out.push_back(time_to_visible(file, [&] {
        for (std::string_view sub : {record::store::kPartsDir, record::store::kFramesDir, record::store::kStillsDir})
          fs::create_directories(dir / sub);
        (void)core::write_file_atomic(file, core::json::to_text(m, core::json::Layout::indented));
      }));
    }
    fs::remove_all(dir);
  }
  return figures(std::move(out));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const int delay_ms = argc > 2 ? std::max(0, std::atoi(argv[2])) : 100;
  const fs::path data = fs::temp_directory_path() / ("cv-stretch-note-bench-" + std::to_string(::getpid()));
  fs::create_directories(data);
  std::printf("first manifest under its name after the start's answer, %d rounds (p50 / max, ms)\n", rounds);
  for (int delay : {0, delay_ms}) {
    bench::set_fsync_delay_ms(delay);
    const Figures anchor = run(data, rounds, false);
    const Figures ours = run(data, rounds, true);
    std::printf("fsync delay %3d ms: create_stretch %.3f / %.3f   flushed before renamed %.3f / %.3f   ratio %.3f\n",
                delay, ours.p50_ms, ours.max_ms, anchor.p50_ms, anchor.max_ms,
                anchor.p50_ms > 0 ? ours.p50_ms / anchor.p50_ms : 0.0);
  }
  bench::set_fsync_delay_ms(0);
  fs::remove_all(data);
  return 0;
}
