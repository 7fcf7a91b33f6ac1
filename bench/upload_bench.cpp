// Uploads through the client to the fake object storage, beside the curl program sending the
// same bytes to the same fake at the same parallelism in the same run:
//   OgcUpload      a 256 MiB group-challenge upload: create, presigned 5 MiB parts (four on the
//                  wire at a time), complete; the assembled object is checked
//   CurlParallel   curl --parallel-max 4 -T of the same 256 MiB as 5 MiB part files to presigned
//                  addresses of the same fake: OgcUpload's anchor
//   StretchParts   a recording stretch of 32 parts of 8 MiB: presign, PUT and report each part,
//                  one at a time, then finalize; the assembled recording is checked
//   CurlSerial     curl -T of the same 32 part files one after the other on one connection:
//                  StretchParts' anchor
//   ClientParallel the transport alone: the same 5 MiB parts PUT straight from the file, four at
//                  a time, to presigned addresses, beside the same anchor
// The client runs in a child process of its own, as curl does, so that its peak resident
// memory (VmHWM, from the child's resource usage) is its own and not the fake's, which keeps
// every byte it receives. The client's time is its transfer alone, measured inside the child
// (its start-up is not counted); curl's is from its start to its exit. At the end the ratios
// of the throughputs (client / curl, above 1 is faster) and the peaks are printed.
//
//   ./bench/upload_bench
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/use_future.hpp>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "fakes/fake_storage.hpp"
#include "fakes/fake_uploads.hpp"
#include "net/http.hpp"
#include "net/net.hpp"
#include "ogc/commands.hpp"
#include "ogc/ledger.hpp"
#include "ogc/registry.hpp"
#include "ogc/transfer.hpp"
#include "platform/credential_store.hpp"
#include "record/fake_secret_store.hpp"
#include "record/store/stretch.hpp"
#include "record/upload/close_task.hpp"

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kBytes = 256 * kMiB;
constexpr std::uint64_t kOgcPart = 5 * kMiB;
constexpr std::uint64_t kRecordingPart = 8 * kMiB;
const std::string kGroup = "bbbbbbbbbbbbbbbbbbbbbbbb";
const std::string kStep = "cccccccccccccccccccccccc";
const std::string kChallenge = "aaaaaaaaaaaaaaaaaaaaaaaa";

class MemoryStore final : public platform::CredentialStore {
 public:
  std::expected<std::optional<std::string>, platform::CredentialError> get(std::string_view) const override {
    return std::optional<std::string>();
  }
  std::expected<void, platform::CredentialError> set(std::string_view, std::string_view) const override { return {}; }
  std::expected<void, platform::CredentialError> erase(std::string_view) const override { return {}; }
};

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Cuts the file into part files of `part` bytes, named 1, 2, … in `folder`.
std::vector<std::filesystem::path> cut_parts(const std::filesystem::path& file, const std::filesystem::path& folder,
                                             std::uint64_t part) {
  std::filesystem::create_directories(folder);
  std::vector<std::filesystem::path> out;
  std::ifstream in(file, std::ios::binary);
  std::string piece(part, '\0');
  for (std::uint64_t at = 0; at < kBytes; at += part) {
    const auto n = static_cast<std::size_t>(std::min(part, kBytes - at));
    in.read(piece.data(), static_cast<std::streamsize>(n));
    out.push_back(folder / std::to_string(out.size() + 1));
    std::ofstream(out.back(), std::ios::binary) << std::string_view(piece).substr(0, n);
  }
  return out;
}

// --- the client's side, in a child process ---------------------------------------------------

struct ClientSide {
  core::Runtime rt{core::RuntimeOptions{.workers = 2, .blocking_threads = 4}};
  std::shared_ptr<net::Net> net;
  std::string ca_pem;

  ClientSide(const std::string& host, const std::filesystem::path& ca_file, const std::filesystem::path& data) {
    ca_pem = read_text(ca_file);
    rt.start();
    net::NetOptions o;
    o.hosts = net::HostSettings{host, host, {host, host, host, host, host}};
    o.api = net::ApiClientOptions{ca_pem};
    o.credential_store = std::make_shared<MemoryStore>();
    auto n = net::Net::create(data, std::move(o));
    if (!n) throw std::runtime_error(n.error().fmt());
    net = *n;
    run([](std::shared_ptr<net::Net> n) -> boost::asio::awaitable<int> {
      auto w = co_await n->session_lock.write();
      auto brand = *net::brand_from_slug("brevolt");
      n->session.entered_olympiad = "brevolt";
      n->session.tenants["brevolt"] = net::TenantSession{"brevolt", "bench-token", "", "u-1", brand};
      co_return 0;
    }(net));
  }
  ~ClientSide() { net->api().shutdown(); }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return rt.spawn(std::move(task), boost::asio::use_future).get();
  }
};

using Clock = std::chrono::steady_clock;

// Answers "<transfer ns> <file id>" on stdout.
int client_ogc(ClientSide& c, const std::filesystem::path& dir, const std::filesystem::path& file) {
  ogc::OgcOptions so;
  so.ledger_dir = dir / "data";
  so.clock = core::system_clock();
  so.shell.emit_main = [](std::string_view, const nlohmann::json&) {};
  so.shell.request_exit = [](int) {};
  auto state = std::make_shared<ogc::OgcState>(std::move(so));
  core::register_object(std::shared_ptr<core::Runtime>(&c.rt, [](core::Runtime*) {}));
  core::register_object(c.net);
  ogc::register_ogc(state);
  auto facts = *ogc::regular_file_facts(file);
  auto handle = state->picked().insert(state->picked().entry(file, facts.size, facts.mtime_ms, "source.bin"));
  const auto start = Clock::now();
  auto row = c.run(ogc::ogc_start(c.rt.get_executor(), state, c.net,
                                  ogc::StartArgs{handle, kChallenge, kGroup, kStep, std::nullopt, false}));
  if (!row) {
    std::fprintf(stderr, "%s\n", row.error().fmt().c_str());
    return 1;
  }
  std::optional<ogc::UploadRow> end;
  while (!end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    state->with_jobs([&](ogc::OgcState::Jobs& jobs) {
      if (auto* j = ogc::OgcState::find(jobs, row->id); j && ogc::has_ended(j->row.state)) end = j->row;
      return 0;
    });
  }
  const auto took = Clock::now() - start;
  if (end->state != ogc::UploadState::done || !end->file_id) return 1;
  std::printf("%lld %s\n", static_cast<long long>(std::chrono::nanoseconds(took).count()), end->file_id->c_str());
  return 0;
}

// Answers "<transfer ns>" on stdout.
int client_stretch(ClientSide& c, const std::filesystem::path& dir, const std::string& session,
                   const std::filesystem::path& parts) {
  auto transport = net::http::Transport::create({c.ca_pem});
  if (!transport) return 1;
  auto client = net::http_client(*transport, "bench", 30, false);
  if (!client) return 1;
  auto storage = std::make_shared<const net::http::Client>(std::move(*client));
  auto m = record::store::make_manifest(session, "app-bench", "screen", 1, kRecordingPart, 5 * kMiB, "brevolt");
  auto made =
      record::store::create_stretch(dir / "rec", std::move(m), std::make_shared<record::testing::FakeSecretStore>());
  if (!made) return 1;
  auto stretch = std::make_shared<record::store::SharedStretch>(std::move(*made));
  for (std::uint32_t n = 1; n <= kBytes / kRecordingPart; ++n) {
    auto p = record::store::part_path(stretch->stretch, n);
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_hard_link(parts / std::to_string(n), p);
    record::PartRecord r;
    r.n = n;
    r.bytes = kRecordingPart;
    stretch->stretch.manifest.parts.push_back(r);
  }
  record::upload::CloseInput input;
  input.stretch = stretch;
  input.context = std::make_shared<const record::upload::SessionContext>(
      record::upload::SessionContext{"app-bench", std::nullopt, c.net, *net::brand_from_slug("brevolt")});
  input.storage = storage;
  input.keep_draining = [] { return true; };
  const auto start = Clock::now();
  auto result = c.run(record::upload::close_and_finalize(std::move(input), {}));
  const auto took = Clock::now() - start;
  (*transport)->shutdown();
  if (!result) return 1;
  std::printf("%lld\n", static_cast<long long>(std::chrono::nanoseconds(took).count()));
  return 0;
}

// The transport alone: the file's 5 MiB parts PUT to the given addresses straight from the
// file, `kParallel` at a time, with nothing of the upload protocol around them. Answers
// "<transfer ns>".
int client_raw(ClientSide& c, const std::filesystem::path& file, std::vector<std::string> urls) {
  constexpr int kParallel = 4;
  auto transport = net::http::Transport::create({c.ca_pem});
  if (!transport) return 1;
  auto client = net::http_client(*transport, "bench", 300, false);
  if (!client) return 1;
  auto facts = *ogc::regular_file_facts(file);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto worker = [&]() -> boost::asio::awaitable<int> {
    for (std::size_t i; (i = next++) < urls.size();) {
      const std::uint64_t offset = i * kOgcPart, length = std::min(kOgcPart, kBytes - offset);
      auto reader = ogc::open_source_part(file.string(), facts.size, facts.mtime_ms, offset, length);
      if (!reader) {
        failed = true;
        co_return 1;
      }
      net::http::Request put;
      put.method = "PUT";
      put.url = urls[i];
      put.body_reader = std::move(*reader);
      auto answer = co_await client->perform(std::move(put));
      if (!answer || answer->status != 200) failed = true;
    }
    co_return 0;
  };
  const auto start = Clock::now();
  std::vector<std::future<int>> running;
  for (int i = 0; i < kParallel; ++i) running.push_back(c.rt.spawn(worker(), boost::asio::use_future));
  for (auto& r : running) r.get();
  const auto took = Clock::now() - start;
  (*transport)->shutdown();
  if (failed) return 1;
  std::printf("%lld\n", static_cast<long long>(std::chrono::nanoseconds(took).count()));
  return 0;
}

// upload_bench --client ogc HOST CA DIR FILE | --client stretch HOST CA DIR SESSION PARTS
int client_main(int argc, char** argv) {
  if (argc < 7) return 2;
  const std::string kind = argv[2];
  const std::filesystem::path dir = argv[5];
  int rc = 1;
  try {
    ClientSide c(argv[3], argv[4], dir / "data");
    if (kind == "ogc") rc = client_ogc(c, dir, argv[6]);
    if (kind == "stretch" && argc >= 8) rc = client_stretch(c, dir, argv[6], argv[7]);
    if (kind == "raw") rc = client_raw(c, argv[6], std::vector<std::string>(argv + 7, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  // The figures are out; the registrations of the program's globals are not worth taking down.
  std::fflush(stdout);
  std::_Exit(rc);
}

// The last line a child wrote: its figures follow whatever else it printed.
std::string last_line(const std::string& out) {
  auto end = out.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  auto start = out.rfind('\n', end);
  return out.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
}

// --- the parent: the fake, the children, the figures -----------------------------------------

struct Child {
  bool ok = false;
  std::chrono::nanoseconds wall{0};
  std::uint64_t peak_kib = 0;  // the program's VmHWM
  std::string out;
};

// upload_bench --measure PROGRAM ARGS…: runs the program and adds "peak <KiB>" on a last line
// of its own. A process's peak (ru_maxrss) starts from its parent's at fork and survives exec,
// so the parent here, holding the fake's bytes, would count in it: this small process, exec'd
// afresh, is the parent instead.
int measure_main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(argv[2], argv + 2);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  std::printf("\npeak %ld\n", usage.ru_maxrss);
  std::fflush(stdout);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

Child run_child(std::vector<std::string> args) {
  args.insert(args.begin(), {self_path(), "--measure"});
  Child c;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return c;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    c.out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  c.wall = Clock::now() - start;
  c.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // The measuring process's last line; the figures of the program before it.
  std::istringstream peak(last_line(c.out));
  std::string word;
  peak >> word >> c.peak_kib;
  if (auto at = c.out.rfind("\npeak "); at != std::string::npos) c.out.resize(at);
  return c;
}

struct Setup {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("cv-upload-bench-" + std::to_string(::getpid()));
  fakes::FakeServices fake;
  fakes::FakeStorage storage{fake};
  fakes::FakeOgcService ogc{fake, storage, {.part_size = kOgcPart}};
  fakes::FakeRecordingService recording{
      fake, storage, {.part_target_bytes = kRecordingPart, .min_part_bytes = 5 * kMiB}};
  std::filesystem::path file = dir / "source.bin", ca_file = dir / "ca.pem";
  std::string file_md5;
  std::vector<std::filesystem::path> ogc_parts, recording_parts;

  Setup() {
    std::filesystem::create_directories(dir);
    {
      std::string bytes(kBytes, '\0');
      for (std::uint64_t i = 0; i < kBytes; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
      std::ofstream(file, std::ios::binary) << bytes;
      file_md5 = fakes::md5_hex(bytes);
    }
    std::ofstream(ca_file) << fake.ca_pem();
    ogc_parts = cut_parts(file, dir / "ogc-parts", kOgcPart);
    recording_parts = cut_parts(file, dir / "recording-parts", kRecordingPart);
  }
  ~Setup() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// Per benchmark: MB/s of the last run and the highest peak of its children.
struct Figure {
  double mib_per_s = 0;
  double peak_mib = 0;
};
std::map<std::string, Figure>& figures() {
  static std::map<std::string, Figure> f;
  return f;
}

void finish(benchmark::State& bench, const char* name, std::chrono::nanoseconds total, std::uint64_t peak_kib) {
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * kBytes));
  const double seconds = std::chrono::duration<double>(total).count();
  const double peak = double(peak_kib) / 1024.0;
  bench.counters["peak_VmHWM_MiB"] = peak;
  if (seconds > 0) figures()[name] = {double(bench.iterations() * kBytes) / kMiB / seconds, peak};
}

void OgcUpload(benchmark::State& bench) {
  auto& s = setup();
  std::chrono::nanoseconds total{0}, wall{0};
  std::uint64_t peak = 0;
  int round = 0;
  for (auto _ : bench) {
    const auto work = s.dir / ("ogc-" + std::to_string(round++));
    auto c =
        run_child({self_path(), "--client", "ogc", s.fake.host(), s.ca_file.string(), work.string(), s.file.string()});
    std::istringstream out(last_line(c.out));
    long long ns = 0;
    std::string file_id;
    out >> ns >> file_id;
    const std::string key = c.ok ? s.ogc.object_key(file_id) : "";
    if (!c.ok || fakes::md5_hex(s.storage.object(key).value_or("")) != s.file_md5) {
      bench.SkipWithError("the uploaded object is not the file");
      return;
    }
    s.storage.remove_object(key);
    std::filesystem::remove_all(work);
    bench.SetIterationTime(double(ns) / 1e9);
    total += std::chrono::nanoseconds(ns);
    wall += c.wall;
    peak = std::max(peak, c.peak_kib);
  }
  bench.counters["process_wall_s"] = std::chrono::duration<double>(wall).count() / double(bench.iterations());
  finish(bench, "OgcUpload", total, peak);
}

void StretchParts(benchmark::State& bench) {
  auto& s = setup();
  std::chrono::nanoseconds total{0}, wall{0};
  std::uint64_t peak = 0;
  int round = 0;
  for (auto _ : bench) {
    const auto work = s.dir / ("rec-" + std::to_string(round++));
    const std::string session = s.recording.open_session("app-bench", "screen");
    auto c = run_child({self_path(), "--client", "stretch", s.fake.host(), s.ca_file.string(), work.string(), session,
                        (s.dir / "recording-parts").string()});
    const std::string key = s.recording.object_key(session);
    if (!c.ok || fakes::md5_hex(s.storage.object(key).value_or("")) != s.file_md5) {
      bench.SkipWithError("the finalized recording is not the stream");
      return;
    }
    s.storage.remove_object(key);
    std::filesystem::remove_all(work);
    const auto ns = std::stoll(last_line(c.out));
    bench.SetIterationTime(double(ns) / 1e9);
    total += std::chrono::nanoseconds(ns);
    wall += c.wall;
    peak = std::max(peak, c.peak_kib);
  }
  bench.counters["process_wall_s"] = std::chrono::duration<double>(wall).count() / double(bench.iterations());
  finish(bench, "StretchParts", total, peak);
}

void ClientParallel(benchmark::State& bench) {
  auto& s = setup();
  std::chrono::nanoseconds total{0};
  std::uint64_t peak = 0;
  int round = 0;
  for (auto _ : bench) {
    const auto work = s.dir / ("raw-" + std::to_string(round++));
    std::vector<std::string> args = {self_path(),        "--client",    "raw",          s.fake.host(),
                                     s.ca_file.string(), work.string(), s.file.string()};
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < s.ogc_parts.size(); ++i) {
      keys.push_back("bench/raw-" + std::to_string(i + 1));
      args.push_back(s.storage.presign_put(keys.back()));
    }
    auto c = run_child(std::move(args));
    std::string joined;
    for (const auto& key : keys) {
      joined += s.storage.object(key).value_or("");
      s.storage.remove_object(key);
    }
    std::filesystem::remove_all(work);
    if (!c.ok || fakes::md5_hex(joined) != s.file_md5) {
      bench.SkipWithError("the stored parts are not the file");
      return;
    }
    const auto ns = std::stoll(last_line(c.out));
    bench.SetIterationTime(double(ns) / 1e9);
    total += std::chrono::nanoseconds(ns);
    peak = std::max(peak, c.peak_kib);
  }
  finish(bench, "ClientParallel", total, peak);
}

// curl sending the part files to presigned addresses, `parallel` at a time (1: one after the
// other on one connection).
void curl_parts(benchmark::State& bench, const char* name, const std::vector<std::filesystem::path>& parts,
                int parallel) {
  auto& s = setup();
  std::chrono::nanoseconds total{0};
  std::uint64_t peak = 0;
  for (auto _ : bench) {
    std::vector<std::string> args = {"curl", "-sS", "--no-progress-meter", "--fail", "--cacert", s.ca_file.string()};
    if (parallel > 1) args.insert(args.end(), {"--parallel", "--parallel-max", std::to_string(parallel)});
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      keys.push_back(std::string("bench/") + name + "-" + std::to_string(i + 1));
      args.insert(args.end(), {"-o", "/dev/null", "-T", parts[i].string(), s.storage.presign_put(keys.back())});
    }
    auto c = run_child(std::move(args));
    std::string joined;
    for (const auto& key : keys) {
      joined += s.storage.object(key).value_or("");
      s.storage.remove_object(key);
    }
    if (!c.ok || fakes::md5_hex(joined) != s.file_md5) {
      bench.SkipWithError("curl failed, or the stored parts are not the file");
      return;
    }
    bench.SetIterationTime(std::chrono::duration<double>(c.wall).count());
    total += c.wall;
    peak = std::max(peak, c.peak_kib);
  }
  finish(bench, name, total, peak);
}

void CurlParallel(benchmark::State& bench) { curl_parts(bench, "CurlParallel", setup().ogc_parts, 4); }
void CurlSerial(benchmark::State& bench) { curl_parts(bench, "CurlSerial", setup().recording_parts, 1); }

BENCHMARK(OgcUpload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(ClientParallel)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(CurlParallel)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(StretchParts)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(CurlSerial)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void print_ratio(const char* client, const char* anchor) {
  auto& f = figures();
  if (!f.contains(client) || !f.contains(anchor)) return;
  std::printf("%-13s %7.1f MiB/s, peak %6.1f MiB | %-12s %7.1f MiB/s, peak %6.1f MiB | throughput ratio %.2f\n", client,
              f[client].mib_per_s, f[client].peak_mib, anchor, f[anchor].mib_per_s, f[anchor].peak_mib,
              f[client].mib_per_s / f[anchor].mib_per_s);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--client") return client_main(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "--measure") return measure_main(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratio("OgcUpload", "CurlParallel");
  print_ratio("ClientParallel", "CurlParallel");
  print_ratio("StretchParts", "CurlSerial");
  return 0;
}
