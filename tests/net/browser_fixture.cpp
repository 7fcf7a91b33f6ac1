/*
 * Gives the browser sign-in tests a private desktop and a Net that talks to a local fake. A static
 * sandbox writes a shell script, registers it as the handler of web addresses and points the
 * process's environment at its own directories. Each test then clears the visits directory, hands
 * the fake's certificate authority to both the script and the Net, and starts the runtime. When
 * the program opens an address, the script follows it and leaves a directory of results, which the
 * fixture polls for and reads back. The file named "done" is the signal between the two processes.
 */
#include "net/browser_fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/uuid.hpp"

namespace browsertest {

namespace fs = std::filesystem;

namespace {

// Creates the missing parent directories first, since opening a stream for writing does not. An
// existing file is replaced whole.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that is missing or cannot be opened reads as an empty string, so a visit without some
// output still gives a record.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The exit status must be taken directly after curl, before another command replaces it. It goes
// to a temporary name and is then renamed, so "done" appears with its number already inside and
// after the other files are complete. Directory names begin with the time in nanoseconds, which
// makes their name order the order of starting; the process id keeps two visits of the same
// instant apart.
constexpr const char* kScript = R"sh(#!/bin/sh
# The tests' browser: follows the address and its redirects as a browser would.
dir="$(dirname "$0")"
visit="$dir/visits/$(date +%s%N)-$$"
mkdir -p "$visit"
printf '%s' "$1" > "$visit/address"
curl -q -sS -L --noproxy '*' --max-redirs 5 --max-time 60 --cacert "$dir/ca.pem" \
  -D "$visit/head" -o "$visit/body" -w '%{url_effective}' "$1" > "$visit/final" 2> "$visit/err"
echo $? > "$visit/done.tmp"
mv "$visit/done.tmp" "$visit/done"
)sh";

// The private desktop: made before main, while the process has one thread, so that GLib reads
// these directories when the opener first asks it for the https handler.
struct Sandbox {
  fs::path dir;
  Sandbox() {
    // The random part of the name keeps test processes that run at the same time out of each
    // other's desktop.
    dir = fs::temp_directory_path() / ("cv-browser-" + core::uuid_v4_string());
    fs::path data = dir / "data", config = dir / "config";
    put(dir / "browser" / "fake-browser", kScript);
    // A file written through a stream has no execute permission, and without it the desktop entry
    // could not start the script.
    fs::permissions(dir / "browser" / "fake-browser", fs::perms::owner_all);
    fs::create_directories(dir / "browser" / "visits");
    // "%u" is where the opener puts the address, which the script receives as its first argument.
    put(data / "applications" / "corvantis-test-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=Test Browser\nNoDisplay=true\nExec=" +
            (dir / "browser" / "fake-browser").string() +
            " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    // Names the entry as the default for both schemes, so the choice does not depend on which
    // handlers happen to be found.
    put(config / "mimeapps.list",
        "[Default Applications]\nx-scheme-handler/https=corvantis-test-browser.desktop\n"
        "x-scheme-handler/http=corvantis-test-browser.desktop\n");
    // These stay empty: they stand in for the system's directories, so no installed browser is
    // found there.
    fs::create_directories(dir / "system-data");
    fs::create_directories(dir / "system-config");
    fs::create_directories(dir / "cache");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // Nothing of this computer's desktop: its own browser must never be started.
    ::setenv("XDG_DATA_DIRS", (dir / "system-data").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (dir / "system-config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    // No session bus: nothing here reaches this computer's keyring or desktop session.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  }
  ~Sandbox() {
    // The error code form keeps a failed removal from throwing out of a destructor while the
    // process exits.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const Sandbox sandbox;

}  // namespace

const fs::path& sandbox_dir() { return sandbox.dir; }

// An absent entry is a success that holds an empty optional, not an error. The map's transparent
// comparison lets the view be looked up without making a string of it.
std::expected<std::optional<std::string>, platform::CredentialError> MemoryStore::get(std::string_view entry) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(entry);
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}
// Const like the interface it overrides, which is why the map and its mutex are mutable. An
// existing value is replaced.
std::expected<void, platform::CredentialError> MemoryStore::set(std::string_view entry, std::string_view value) const {
  std::lock_guard lock(mutex_);
  entries_[std::string(entry)] = std::string(value);
  return {};
}
// Erasing an entry that is not there succeeds too, so a repeated sign-out meets no storage error
// here.
std::expected<void, platform::CredentialError> MemoryStore::erase(std::string_view entry) const {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(entry); it != entries_.end()) entries_.erase(it);
  return {};
}
// The tests' direct look into the store, without the error wrapper. It returns a copy, which stays
// valid after the lock is released.
std::optional<std::string> MemoryStore::value(std::string_view entry) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(entry);
  return it == entries_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::string access_token_for(const std::string& account_id) {
  return fakes::unsigned_jwt({{"_id", account_id}, {"role", "student"}});
}

// The account id is in both tokens, so a test can tell whose answer was kept: "acc-1" gives the
// refresh token "sv1_refresh-acc-1".
nlohmann::json signed_in_answer(const std::string& account_id) {
  return {{"accessToken", access_token_for(account_id)},
          {"refreshToken", "sv1_refresh-" + account_id},
          {"oauth", nlohmann::json::array({{{"organization", "brevolt"}, {"name", "Brevolt Olympiad"}}})}};
}

// The script looks for "ca.pem" beside itself, so the certificate must be there before an address
// is opened. The visits directory is shared by the process's tests and is emptied here, or an
// earlier test's visits would be counted in this one.
SignInTest::SignInTest() {
  runtime.start();
  put(sandbox.dir / "browser" / "ca.pem", fake.ca_pem());
  fs::remove_all(sandbox.dir / "browser" / "visits");
  fs::create_directories(sandbox.dir / "browser" / "visits");
  data_dir = sandbox.dir / ("net-" + core::uuid_v4_string());
  net::NetOptions o;
  // Both hosts are the same fake, so one list of requests shows the traffic for either.
  o.hosts.sign_in = fake.host();
  o.hosts.grand_final = fake.host();
  o.api = net::ApiClientOptions{.extra_ca_pem = fake.ca_pem()};
  o.credential_store = store;
  auto n = net::Net::create(data_dir, std::move(o));
  // A fatal gtest assertion cannot be used in a constructor; throwing stops the test before its
  // body would use an empty Net.
  if (!n) throw std::runtime_error(n.error().fmt());
  net = *n;
}

SignInTest::~SignInTest() {
  // The client is shut down while the runtime still runs, so that work it has under way can end
  // there.
  net->api().shutdown();
  runtime.stop();
  std::error_code ec;
  fs::remove_all(data_dir, ec);
}

net::GoogleSignInOptions SignInTest::google_options(std::chrono::milliseconds wait) {
  net::GoogleSignInOptions o;
  o.google.client_id = google.options().client_id;
  o.google.client_secret = google.options().client_secret;
  o.google.auth_url = google.auth_url();
  o.google.token_url = google.token_url();
  o.google.issuer = google.options().issuer;
  o.google.extra_ca_pem = fake.ca_pem();
  o.wait.wait = wait;
  // The options hold a plain pointer to the fixture's slot, so they must not be used after the
  // test. Google and Apple options share that slot.
  o.pending = &pending;
  return o;
}

net::AppleSignInOptions SignInTest::apple_options(std::chrono::milliseconds wait) {
  net::AppleSignInOptions o;
  o.wait.wait = wait;
  o.pending = &pending;
  return o;
}

// Counts a visit from the moment its directory exists, finished or not, so a test can also show
// that no browser was started.
std::size_t SignInTest::visits_started() const {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(sandbox.dir / "browser" / "visits")) ++n;
  return n;
}

// Running out of time is not reported: whatever has ended by then is returned, so the caller must
// check the size. More than `count` visits can come back, and a count of 0 returns at once with
// those already ended.
std::vector<Visit> SignInTest::visits(std::size_t count) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    std::vector<fs::path> done;
    for (const auto& e : fs::directory_iterator(sandbox.dir / "browser" / "visits"))
      if (fs::exists(e.path() / "done")) done.push_back(e.path());
    if (done.size() >= count || std::chrono::steady_clock::now() > until) {
      // A directory is listed in no particular order; sorting by name puts the earliest start
      // first.
      std::sort(done.begin(), done.end());
      std::vector<Visit> out;
      for (const auto& d : done) {
        Visit v;
        v.address = slurp(d / "address");
        v.final_address = slurp(d / "final");
        v.head = slurp(d / "head");
        v.body = slurp(d / "body");
        // The file holds curl's exit status and a newline, where atoi stops: "0\n" gives 0, and
        // "47\n", curl's code for too many redirects, gives 47.
        v.exit_code = std::atoi(slurp(d / "done").c_str());
        out.push_back(std::move(v));
      }
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace browsertest
