// The lag from a capture child's write to the stretch's journal ("wal.bin") on a slow disk:
// the real sidecar reader, chunk queue and capture pump of one stretch, fed by a child that
// writes a time-stamped record at a steady rate, once with the disk as it is (the anchor) and
// once with every fsync/fdatasync of this process held back by a delay (slow_disk.hpp), as a
// busy hard disk or a memory card does. A record's lag runs from the child's write (its stamp)
// to the moment its last byte is in the journal (seen through the stream copy written beside
// each append).
//
// Usage: journal_lag_bench [seconds per run, default 20] [fsync delay in ms, default 100]
// Environment: BENCH_PART_BYTES (the part size, default 1 MiB), BENCH_RECORD_BYTES (default
// 4096), BENCH_RECORD_EVERY_MS (default 10).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/use_future.hpp>
#include <poll.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include "core/runtime.hpp"
#include "record/capture/sidecar.hpp"
#include "record/recorder/capture_pump.hpp"
#include "record/recorder/recorder.hpp"
#include "record/recorder/task_end.hpp"
#include "record/store/stretch.hpp"
#include "record/test_points.hpp"
#include "slow_disk.hpp"

namespace {

namespace fs = std::filesystem;

using bench::mono_ns;

std::size_t env_size(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// The child: `count` records of `bytes` bytes, one every `every_ms`, each opening with the
// monotonic time of its write (the clock is the machine's, so the parent can read it).
int produce(std::size_t bytes, long every_ms, long count) {
  std::vector<char> record(std::max<std::size_t>(bytes, 16), 'x');
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (long i = 0; i < count; ++i) {
    const std::int64_t stamp = mono_ns();
    std::memcpy(record.data(), &stamp, sizeof stamp);
    std::memcpy(record.data() + 8, &i, sizeof i);
    for (std::size_t done = 0; done < record.size();) {
      const ssize_t n = ::write(1, record.data() + done, record.size() - done);
      if (n <= 0) return 1;
      done += std::size_t(n);
    }
    next.tv_nsec += every_ms * 1'000'000;
    while (next.tv_nsec >= 1'000'000'000) {
      next.tv_nsec -= 1'000'000'000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
  return 0;
}

struct Figures {
  double p50_ms = 0, p99_ms = 0, max_ms = 0;
  std::size_t records = 0;
  std::size_t parts = 0;
};

// Reads the stream copy as it grows and times every record whose last byte arrived.
class CopyWatch {
 public:
  CopyWatch(fs::path file, std::size_t record_bytes) : file_(std::move(file)), record_(record_bytes) {
    inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(inotify_, file_.parent_path().c_str(), IN_MODIFY | IN_CREATE);
    thread_ = std::thread([this] { run(); });
  }
  ~CopyWatch() { stop(); }

  std::vector<double> stop() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
      ::close(inotify_);
    }
    return lags_ms_;
  }
  std::size_t seen() const { return seen_.load(); }

 private:
  void drain() {
    if (fd_ < 0) {
      fd_ = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) return;
    }
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      const std::int64_t now = mono_ns();
      for (ssize_t i = 0; i < n; ++i) {
        const std::size_t at = offset_ % record_;
        if (at < 8) reinterpret_cast<char*>(&stamp_)[at] = buf[i];
        ++offset_;
        if (offset_ % record_ == 0) {
          lags_ms_.push_back(double(now - stamp_) / 1e6);
          ++seen_;
        }
      }
    }
  }

  void run() {
    while (!stop_) {
      pollfd p{inotify_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char events[4096];
        while (::read(inotify_, events, sizeof events) > 0) {
        }
      }
      drain();
    }
    drain();
    if (fd_ >= 0) ::close(fd_);
  }

  fs::path file_;
  std::size_t record_;
  int inotify_ = -1;
  int fd_ = -1;
  std::uint64_t offset_ = 0;
  std::int64_t stamp_ = 0;
  std::vector<double> lags_ms_;
  std::atomic<std::size_t> seen_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

Figures run_once(const fs::path& exe, const fs::path& root, const std::string& session, double seconds,
                 std::size_t part_bytes, std::size_t record_bytes, long every_ms) {
  const long count = long(seconds * 1000.0 / double(every_ms));
  const fs::path data = root / session / "data";
  const fs::path copies = root / session / "copies";
  fs::create_directories(data);
  fs::create_directories(copies);
  record::test_points::arm_copies(copies);

  const fs::path producer = root / session / "producer.sh";
  std::ofstream(producer) << "#!/bin/sh\nexec '" << exe.string() << "' --produce " << record_bytes << ' ' << every_ms
                          << ' ' << count << "\n";
  fs::permissions(producer, fs::perms(0755));

  core::Runtime runtime;
  runtime.start();
  record::RecorderHooks hooks;
  hooks.emit = [](std::string_view, std::string) {};
  hooks.keep_awake = []() -> std::optional<record::KeepAwakeGuard> { return std::nullopt; };
  auto recorder = std::make_shared<record::Recorder>(data, std::move(hooks));

  auto made = record::store::create_stretch(
      data, record::store::make_manifest(session, "app", "screen", 0, part_bytes, part_bytes, std::nullopt), nullptr);
  if (!made) {
    std::fprintf(stderr, "the stretch could not be made: %s\n", made.error().text.c_str());
    std::exit(1);
  }
  auto stretch = std::make_shared<record::store::SharedStretch>(std::move(*made));
  auto queue = std::make_shared<record::ChunkQueue>(runtime.get_executor());

  CopyWatch watch(copies / (session + ".appended"), record_bytes);
  auto pumped = runtime.spawn(record::capture_pump(record::PumpInput{recorder, "screen", std::nullopt, queue, stretch}),
                              boost::asio::use_future);

  // The sink as the slot start makes it: the queue closes when the reader lets go of it.
  struct Closer {
    explicit Closer(std::shared_ptr<record::ChunkQueue> q) : q(std::move(q)) {}
    Closer(const Closer&) = delete;
    ~Closer() { q->close(); }
    std::shared_ptr<record::ChunkQueue> q;
  };
  auto closer = std::make_shared<Closer>(queue);
  record::OutputSink sink = [closer](std::vector<std::uint8_t> chunk) { closer->q->push(std::move(chunk)); };
  closer.reset();
  record::CaptureParams params{{"desktop", "Your whole screen", record::DeviceKind::screen},
                               data / "stills",
                               {},
                               1280,
                               720,
                               5,
                               500000,
                               4,
                               5,
                               true};
  {
    record::Sidecar sidecar(producer, record::SidecarOrigin::shipped);
    if (auto started = sidecar.sidecar_spawn(params, std::move(sink), nullptr); !started) {
      std::fprintf(stderr, "the producer would not start: %s\n", started.error().display().c_str());
      std::exit(1);
    }
    pumped.get();  // the output ended and the pump stored its last chunk
  }
  const auto lags = watch.stop();
  Figures f;
  f.records = lags.size();
  f.p50_ms = percentile(lags, 0.50);
  f.p99_ms = percentile(lags, 0.99);
  f.max_ms = lags.empty() ? 0 : *std::max_element(lags.begin(), lags.end());
  f.parts = stretch->stretch.manifest.parts.size();
  if (f.records != std::size_t(count))
    std::fprintf(stderr, "only %zu of %ld records reached the journal\n", f.records, count);
  runtime.stop();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--produce")
    return produce(std::strtoull(argv[2], nullptr, 10), std::strtol(argv[3], nullptr, 10),
                   std::strtol(argv[4], nullptr, 10));
  const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 20.0;
  const int delay_ms = argc > 2 ? std::atoi(argv[2]) : 100;
  const std::size_t part_bytes = env_size("BENCH_PART_BYTES", 1u << 20);
  const std::size_t record_bytes = std::max<std::size_t>(16, env_size("BENCH_RECORD_BYTES", 4096));
  const long every_ms = long(std::max<std::size_t>(1, env_size("BENCH_RECORD_EVERY_MS", 10)));
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  const fs::path root = fs::temp_directory_path() / ("cv-journal-lag-" + std::to_string(::getpid()));

  std::printf("%zu-byte records every %ld ms for %.0f s, parts of %zu bytes\n", record_bytes, every_ms, seconds,
              part_bytes);
  bench::set_fsync_delay_ms(0);
  const Figures anchor = run_once(exe, root, "anchor", seconds, part_bytes, record_bytes, every_ms);
  bench::set_fsync_delay_ms(delay_ms);
  const Figures slow = run_once(exe, root, "slow", seconds, part_bytes, record_bytes, every_ms);
  fs::remove_all(root);

  auto line = [](const char* name, const Figures& f) {
    std::printf("%-28s p50 %8.3f ms  p99 %8.3f ms  max %8.3f ms  (%zu records, %zu parts)\n", name, f.p50_ms, f.p99_ms,
                f.max_ms, f.records, f.parts);
  };
  line("disk as it is (anchor)", anchor);
  char name[64];
  std::snprintf(name, sizeof name, "fsync delayed by %d ms", delay_ms);
  line(name, slow);
  // A run whose records did not all reach the journal measured nothing: it meets no bar.
  const long count = long(seconds * 1000.0 / double(every_ms));
  const bool whole = anchor.records == std::size_t(count) && slow.records == std::size_t(count);
  std::printf("p99 ratio slow/anchor: %.2f; bar: p99 under 50 ms on the slow disk: %s\n",
              anchor.p99_ms > 0 ? slow.p99_ms / anchor.p99_ms : 0.0,
              !whole ? "NOT met (records missing)" : slow.p99_ms < 50.0 ? "met" : "NOT met");
  return whole ? 0 : 1;
}
