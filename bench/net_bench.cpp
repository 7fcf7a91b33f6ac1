// Many small GETs against the local fake services, through the service client's ApiClient and,
// in the same run, through the curl program doing the same requests in one process (a list of
// addresses; --parallel for the concurrent case). Both sides reuse their connections.
//
//   ./bench/net_bench --benchmark_filter=Sequential
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include "fakes/fake_services.hpp"
#include "net/api_client.hpp"

namespace {

// Requests per iteration over all lanes together: 8 lanes send 25 each.
constexpr int kRequests = 200;

// The fake is declared before the client, so it is destroyed after it.
struct Setup {
  fakes::FakeServices fake;
  std::shared_ptr<net::ApiClient> api;
  std::filesystem::path ca_file;

  Setup() {
    fake.on("GET", "/api/small", fakes::Reply::json(200, {{"ok", true}, {"n", 42}}));
    auto c = net::ApiClient::create("bench-device", "1.6.8+1", {.extra_ca_pem = fake.ca_pem()});
    // Thrown before the CA file is written: ~Setup does not run when the constructor throws, so
    // nothing would remove the file.
    if (!c) throw std::runtime_error(c.error().fmt());
    api = *c;
    ca_file = std::filesystem::temp_directory_path() / ("cv-net-bench-ca-" + std::to_string(::getpid()) + ".pem");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // curl reads it.
    std::ofstream(ca_file) << fake.ca_pem();
  }
  ~Setup() { std::filesystem::remove(ca_file); }
};

// Created on first use, which comes after main has set the proxy variables. Sharing one client
// across benchmarks and iterations lets its connections be reused.
Setup& setup() {
  static Setup s;
  return s;
}

// Sends one request at a time and returns how many succeeded. The client is held by reference and
// must outlive the coroutine; the host is copied into its frame.
boost::asio::awaitable<int> gets(const net::ApiClient& api, std::string host, int count) {
  int ok = 0;
  for (int i = 0; i < count; ++i) {
    net::ApiRequest r;
    r.host = host;
    r.path = "/api/small";
    r.query = nlohmann::json{{"i", i}};
    auto answer = co_await api.read_answer(std::move(r));
    if (answer) ++ok;
  }
  co_return ok;
}

// Counts the distinct connections the fake saw over all iterations of a run: 200 requests over one
// connection give 1. It empties the log afterwards.
void count_connections(benchmark::State& state) {
  std::set<std::string> connections;
  for (const auto& r : setup().fake.requests()) connections.insert(r.connection);
  state.counters["connections"] = static_cast<double>(connections.size());
  setup().fake.clear_requests();
}

void ApiClientSequential(benchmark::State& state) {
  auto& s = setup();
  s.fake.clear_requests();
  for (auto _ : state) {
    boost::asio::io_context ctx;
    auto done = boost::asio::co_spawn(ctx, gets(*s.api, s.fake.host(), kRequests), boost::asio::use_future);
    // This thread drives the coroutine, so run() must come before get(), which would otherwise
    // wait forever.
    ctx.run();
    if (done.get() != kRequests) state.SkipWithError("a request failed");
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
  count_connections(state);
}

void ApiClientParallel(benchmark::State& state) {
  auto& s = setup();
  const int lanes = static_cast<int>(state.range(0));
  s.fake.clear_requests();
  for (auto _ : state) {
    boost::asio::io_context ctx;
    std::vector<std::future<int>> done;
    // All lanes are queued before run() starts, then interleave on this one thread.
    for (int l = 0; l < lanes; ++l)
      done.push_back(
          boost::asio::co_spawn(ctx, gets(*s.api, s.fake.host(), kRequests / lanes), boost::asio::use_future));
    ctx.run();
    int ok = 0;
    for (auto& d : done) ok += d.get();
    // Integer division drops a remainder: 8 lanes expect 200 answers, but 3 lanes would expect 66
    // * 3 = 198.
    if (ok != kRequests / lanes * lanes) state.SkipWithError("a request failed");
  }
  state.SetItemsProcessed(state.iterations() * (kRequests / lanes * lanes));
  count_connections(state);
}

// The curl program with the same addresses and identity headers, one process per iteration.
void CurlProgram(benchmark::State& state) {
  auto& s = setup();
  const int lanes = static_cast<int>(state.range(0));
  auto config = std::filesystem::temp_directory_path() / ("cv-net-bench-" + std::to_string(::getpid()) + ".curl");
  {
    // The enclosing block closes the stream, so the whole list is on disk before curl starts.
    std::ofstream out(config);
    out << "silent\nno-progress-meter\nfail\ncacert = \"" << s.ca_file.string() << "\"\ncompressed\n"
        << "user-agent = \"Corvantis/1.6.8+1 (desktop)\"\n"
        << "header = \"Accept: application/json\"\nheader = \"x-device-id: bench-device\"\n"
        << "header = \"x-app-version: 1.6.8+1\"\n";
    if (lanes > 1) out << "parallel\nparallel-immediate\nparallel-max = " << lanes << "\n";
    for (int i = 0; i < kRequests; ++i)
      out << "url = \"https://" << s.fake.host() << "/api/small?quorvel_client_id=org.selvane.corvantis.desktop&i=" << i
          << "\"\noutput = \"/dev/null\"\n";
  }
  s.fake.clear_requests();
  for (auto _ : state) {
    // Starting the process is part of the measured time. If exec fails, _exit ends the child
    // without running the parent's static destructors, one of which deletes the CA file, and 127
    // is reported as a failure below.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execlp("curl", "curl", "-K", config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
  count_connections(state);
  // Removed only after the loop, because every iteration reads it again.
  std::filesystem::remove(config);
}

// Wall time is used because curl works in a child process, which this thread's processor time
// would not include.
BENCHMARK(ApiClientSequential)->UseRealTime()->Unit(benchmark::kMillisecond);
// The argument is the number of lanes; with 1 the parallel options are left out of curl's list.
BENCHMARK(CurlProgram)->Name("CurlProgramSequential")->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ApiClientParallel)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CurlProgram)->Name("CurlProgramParallel")->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The fake listens on 127.0.0.1; no proxy of the environment may stand in between.
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
