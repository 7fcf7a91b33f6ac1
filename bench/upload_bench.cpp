// Uploads through the client to the fake object storage, beside the curl program sending the
// same bytes to the same fake in the same run (the ratio of the throughputs is the figure):
//   OgcUpload      a 256 MiB group-challenge upload: create, presigned 5 MiB parts (four on the
//                  wire at a time), complete; the assembled object is checked
//   StretchParts   a recording stretch of 32 parts of 8 MiB: presign, PUT and report each part,
//                  then finalize; the assembled recording is checked
//   CurlPut        curl -T of the same 256 MiB to a presigned address of the same fake
//   CurlParallel   curl --parallel-max 4 -T of the same 256 MiB as 5 MiB part files, the
//                  group-challenge upload's parallelism, to presigned addresses of the same fake
// OgcUpload reports the growth of the process's resident memory while it runs (the counter
// rss_growth_MiB; the fake's storage, in the same process, keeps every part it received).
//
//   ./bench/upload_bench
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/use_future.hpp>

#include "app/registry.hpp"
#include "core/runtime.hpp"
#include "fakes/fake_storage.hpp"
#include "fakes/fake_uploads.hpp"
#include "net/http.hpp"
#include "net/net.hpp"
#include "ogc/commands.hpp"
#include "ogc/ledger.hpp"
#include "ogc/registry.hpp"
#include "platform/credential_store.hpp"
#include "record/fake_secret_store.hpp"
#include "record/store/stretch.hpp"
#include "record/upload/close_task.hpp"

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kBytes = 256 * kMiB;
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

struct Setup {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("cv-upload-bench-" + std::to_string(::getpid()));
  fakes::FakeServices fake;
  fakes::FakeStorage storage{fake};
  fakes::FakeOgcService ogc{fake, storage, {.part_size = 5 * kMiB}};
  fakes::FakeRecordingService recording{fake, storage, {.part_target_bytes = kRecordingPart, .min_part_bytes = 5 * kMiB}};
  core::Runtime rt{core::RuntimeOptions{.workers = 2, .blocking_threads = 4}};
  std::shared_ptr<net::Net> net;
  std::shared_ptr<ogc::OgcState> state;
  std::filesystem::path file = dir / "source.bin", ca_file = dir / "ca.pem";
  std::string file_md5;

  Setup() {
    std::filesystem::create_directories(dir);
    std::string bytes(kBytes, '\0');
    for (std::uint64_t i = 0; i < kBytes; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(file, std::ios::binary) << bytes;
    file_md5 = fakes::md5_hex(bytes);
    std::ofstream(ca_file) << fake.ca_pem();
    rt.start();
    net::NetOptions o;
    const std::string h = fake.host();
    o.hosts = net::HostSettings{h, h, {h, h, h, h, h}};
    o.api = net::ApiClientOptions{fake.ca_pem()};
    o.credential_store = std::make_shared<MemoryStore>();
    auto n = net::Net::create(dir / "data", std::move(o));
    if (!n) throw std::runtime_error(n.error().fmt());
    net = *n;
    run([](std::shared_ptr<net::Net> n) -> boost::asio::awaitable<int> {
      auto w = co_await n->session_lock.write();
      auto brand = *net::brand_from_slug("brevolt");
      n->session.entered_olympiad = "brevolt";
      n->session.tenants["brevolt"] = net::TenantSession{"brevolt", "bench-token", "", "u-1", brand};
      co_return 0;
    }(net));
    ogc::OgcOptions so;
    so.ledger_dir = dir / "data";
    so.clock = net::system_net_clock();
    so.shell.emit_main = [](std::string_view, const nlohmann::json&) {};
    so.shell.request_exit = [](int) {};
    state = std::make_shared<ogc::OgcState>(std::move(so));
    app::register_object(std::shared_ptr<core::Runtime>(&rt, [](core::Runtime*) {}));
    app::register_object(net);
    ogc::register_ogc(state);
  }
  ~Setup() {
    net->api().shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return rt.spawn(std::move(task), boost::asio::use_future).get();
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

std::uint64_t resident_bytes() {
  std::ifstream in("/proc/self/statm");
  std::uint64_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

void OgcUpload(benchmark::State& bench) {
  auto& s = setup();
  std::uint64_t growth = 0;
  for (auto _ : bench) {
    const std::uint64_t before = resident_bytes();
    auto facts = *ogc::regular_file_facts(s.file);
    auto handle = s.state->picked().insert(s.state->picked().entry(s.file, facts.size, facts.mtime_ms, "source.bin"));
    auto row = s.run(ogc::ogc_start(s.rt.get_executor(), s.state, s.net,
                                    ogc::StartArgs{handle, kChallenge, kGroup, kStep, std::nullopt, false}));
    if (!row) {
      bench.SkipWithError(row.error().fmt().c_str());
      return;
    }
    std::optional<ogc::UploadRow> end;
    while (!end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      growth = std::max(growth, resident_bytes() - std::min(before, resident_bytes()));
      s.state->with_jobs([&](ogc::OgcState::Jobs& jobs) {
        if (auto* j = ogc::OgcState::find(jobs, row->id); j && ogc::has_ended(j->row.state)) end = j->row;
        return 0;
      });
    }
    bench.PauseTiming();
    const std::string key = end->file_id ? s.ogc.object_key(*end->file_id) : "";
    if (end->state != ogc::UploadState::done || fakes::md5_hex(s.storage.object(key).value_or("")) != s.file_md5)
      bench.SkipWithError("the uploaded object is not the file");
    s.storage.remove_object(key);
    bench.ResumeTiming();
  }
  bench.counters["rss_growth_MiB"] = double(growth) / kMiB;
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * kBytes));
}

void StretchParts(benchmark::State& bench) {
  auto& s = setup();
  auto transport = net::http::Transport::create({s.fake.ca_pem()});
  auto client = net::http_client(*transport, "bench", 30, false);
  auto storage = std::make_shared<const net::http::Client>(std::move(*client));
  std::ifstream in(s.file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int round = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    const std::string session = s.recording.open_session("app-bench", "screen");
    auto m = record::store::make_manifest(session, "app-bench", "screen", 1, kRecordingPart, 5 * kMiB, "brevolt");
    auto made = record::store::create_stretch(s.dir / ("rec-" + std::to_string(round++)), std::move(m), std::make_shared<record::testing::FakeSecretStore>());
    if (!made) {
      bench.SkipWithError(made.error().text.c_str());
      return;
    }
    auto stretch = std::make_shared<record::store::SharedStretch>(std::move(*made));
    for (std::uint32_t n = 1; n <= kBytes / kRecordingPart; ++n) {
      auto p = record::store::part_path(stretch->stretch, n);
      std::ofstream(p, std::ios::binary) << std::string_view(bytes).substr((n - 1) * kRecordingPart, kRecordingPart);
      record::PartRecord r;
      r.n = n;
      r.bytes = kRecordingPart;
      stretch->stretch.manifest.parts.push_back(r);
    }
    record::upload::CloseInput input;
    input.stretch = stretch;
    input.context = std::make_shared<const record::upload::SessionContext>(
        record::upload::SessionContext{"app-bench", std::nullopt, s.net, *net::brand_from_slug("brevolt")});
    input.storage = storage;
    input.keep_draining = [] { return true; };
    bench.ResumeTiming();
    auto result = s.run(record::upload::close_and_finalize(std::move(input), {}));
    bench.PauseTiming();
    const std::string key = s.recording.object_key(session);
    if (!result || fakes::md5_hex(s.storage.object(key).value_or("")) != s.file_md5)
      bench.SkipWithError("the finalized recording is not the stream");
    s.storage.remove_object(key);
    bench.ResumeTiming();
  }
  (*transport)->shutdown();
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * kBytes));
}

void CurlPut(benchmark::State& bench) {
  auto& s = setup();
  for (auto _ : bench) {
    const std::string url = s.storage.presign_put("bench/curl.bin");
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execlp("curl", "curl", "-sS", "--fail", "-o", "/dev/null", "--cacert", s.ca_file.c_str(), "-T", s.file.c_str(),
               url.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) bench.SkipWithError("curl failed");
    bench.PauseTiming();
    if (fakes::md5_hex(s.storage.object("bench/curl.bin").value_or("")) != s.file_md5)
      bench.SkipWithError("the stored object is not the file");
    s.storage.remove_object("bench/curl.bin");
    bench.ResumeTiming();
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * kBytes));
}

void CurlParallel(benchmark::State& bench) {
  auto& s = setup();
  constexpr std::uint64_t kPart = 5 * kMiB;
  std::vector<std::filesystem::path> parts;
  {
    std::ifstream in(s.file, std::ios::binary);
    std::string piece(kPart, '\0');
    for (std::uint64_t at = 0; at < kBytes; at += kPart) {
      const auto n = static_cast<std::size_t>(std::min(kPart, kBytes - at));
      in.read(piece.data(), static_cast<std::streamsize>(n));
      parts.push_back(s.dir / ("part-" + std::to_string(parts.size() + 1)));
      std::ofstream(parts.back(), std::ios::binary) << std::string_view(piece).substr(0, n);
    }
  }
  for (auto _ : bench) {
    bench.PauseTiming();
    std::vector<std::string> args = {"curl", "-sS", "--fail", "--parallel", "--parallel-max", "4", "--cacert",
                                     s.ca_file.string()};
    for (std::size_t i = 0; i < parts.size(); ++i) {
      args.insert(args.end(), {"-o", "/dev/null", "-T", parts[i].string(),
                               s.storage.presign_put("bench/curl-" + std::to_string(i + 1))});
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    bench.ResumeTiming();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execvp("curl", argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) bench.SkipWithError("curl failed");
    bench.PauseTiming();
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      joined += s.storage.object("bench/curl-" + std::to_string(i + 1)).value_or("");
      s.storage.remove_object("bench/curl-" + std::to_string(i + 1));
    }
    if (fakes::md5_hex(joined) != s.file_md5) bench.SkipWithError("the stored parts are not the file");
    bench.ResumeTiming();
  }
  for (const auto& p : parts) std::filesystem::remove(p);
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * kBytes));
}

BENCHMARK(OgcUpload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(StretchParts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(CurlPut)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(CurlParallel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
