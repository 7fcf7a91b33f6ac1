#include "shell/log.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/manual_clock.hpp"

namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;
using namespace std::chrono_literals;

fs::path make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "cv-log-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> lines;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

constexpr auto fixed_day = chr::sys_days{chr::year{2024} / 3 / 5};

chr::system_clock::time_point at(chr::nanoseconds since_midnight) {
  return chr::system_clock::time_point{
      chr::duration_cast<chr::system_clock::duration>(fixed_day.time_since_epoch() + since_midnight)};
}

// A clock standing at that time of the fixed day.
std::shared_ptr<const core::Clock> clock_at(chr::nanoseconds since_midnight) {
  auto clock = std::make_shared<fakes::ManualClock>();
  clock->set_wall(at(since_midnight));
  return clock;
}

// Every test starts with no log directory and a fixed clock, and leaves neither behind.
class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    shell::log_detail::reset_log_dir();
    shell::log_detail::set_clock(clock_at(7h + 8min + 9s));
    dir_ = make_temp_dir();
  }
  void TearDown() override {
    shell::log_detail::reset_log_dir();
    shell::log_detail::set_clock(nullptr);
    fs::remove_all(dir_);
  }
  fs::path log_file() const { return dir_ / "logs" / "corvantis.log"; }
  fs::path older_file() const { return dir_ / "logs" / "corvantis.log.1"; }

  fs::path dir_;
};

TEST_F(LogTest, TimeAtTheHeadOfTheLine) {
  struct Case {
    chr::nanoseconds since_midnight;
    const char* want;
  };
  const Case cases[] = {
      {7h + 8min + 9s, "2024-03-05T07:08:09Z [t] x\n"},
      {7h + 8min + 9s + 100ms, "2024-03-05T07:08:09.1Z [t] x\n"},
      {7h + 8min + 9s + 120ms, "2024-03-05T07:08:09.12Z [t] x\n"},
      {7h + 8min + 9s + 123ms, "2024-03-05T07:08:09.123Z [t] x\n"},
      {7h + 8min + 9s + 123'499'999ns, "2024-03-05T07:08:09.123Z [t] x\n"},
      {7h + 8min + 9s + 123'500'000ns, "2024-03-05T07:08:09.124Z [t] x\n"},
      {7h + 8min + 9s + 999'500'000ns, "2024-03-05T07:08:10Z [t] x\n"},
  };
  for (const auto& c : cases) {
    shell::log_detail::set_clock(clock_at(c.since_midnight));
    testing::internal::CaptureStderr();
    shell::log_line("t", "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.want);
  }
}

TEST_F(LogTest, MaskingCoversTheWholeLineAndLineBreaksAreEscaped) {
  ASSERT_TRUE(shell::set_log_dir(dir_ / "logs"));
  testing::internal::CaptureStderr();
  shell::log_line("sv1_scope", "first\nforged [net] access_token=abc\r\nthird");
  // A service's echo, pretty-printed: the password on the line after its name.
  shell::log_line("net", "server 500: {\n \"password\":\n \"x\"}");
  const std::string want =
      "2024-03-05T07:08:09Z [sv1_[redacted]] first\\nforged [net] access_token=[redacted]\\r\\nthird\n"
      "2024-03-05T07:08:09Z [net] server 500: {\\n \"password\":\\n \"[redacted]\"}\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
  EXPECT_EQ(read_file(log_file()), want);
}

// A cause is written once within the hold-off, timings and positions aside, and again once
// the hold-off has passed on the log's clock.
TEST_F(LogTest, AHeldCauseIsWrittenOncePerHoldOff) {
  auto clock = std::make_shared<fakes::ManualClock>();
  clock->set_wall(at(7h));
  shell::log_detail::set_clock(clock);
  ASSERT_TRUE(shell::set_log_dir(dir_ / "logs"));
  testing::internal::CaptureStderr();
  auto held = [](std::string_view scope, std::string_view text) { shell::log_held(scope, text, 10min); };
  held("invoke.api", "timeout: Operation timed out after 30001 milliseconds");
  held("invoke.api", "timeout: Operation timed out after 30004 milliseconds");
  held("invoke.session", "timeout: Operation timed out after 30001 milliseconds");
  held("invoke.api", "unreachable: Failed to connect to h port 443");
  // The hold-off runs on the steady time: a wall clock put back neither lengthens nor ends it.
  clock->set_wall_back(1h);
  clock->advance(10min - 1ms);
  held("invoke.api", "timeout: Operation timed out after 30002 milliseconds");
  clock->advance(1ms);
  held("invoke.api", "timeout: Operation timed out after 30003 milliseconds");
  testing::internal::GetCapturedStderr();
  const auto lines = split_lines(read_file(log_file()));
  const std::vector<std::string> want = {
      "2024-03-05T07:00:00Z [invoke.api] timeout: Operation timed out after 30001 milliseconds",
      "2024-03-05T07:00:00Z [invoke.session] timeout: Operation timed out after 30001 milliseconds",
      "2024-03-05T07:00:00Z [invoke.api] unreachable: Failed to connect to h port 443",
      "2024-03-05T06:10:00Z [invoke.api] timeout: Operation timed out after 30003 milliseconds",
  };
  EXPECT_EQ(lines, want);
}

// However the text varies (here by a hex id, in letters as well as digits), a scope writes a
// bounded count of lines in one hold-off; the rest are counted, and the count is written once
// the hold-off has passed. Another scope is not held back by it.
TEST_F(LogTest, AScopeWritesABoundedCountOfLinesPerHoldOff) {
  auto clock = std::make_shared<fakes::ManualClock>();
  clock->set_wall(at(7h));
  shell::log_detail::set_clock(clock);
  ASSERT_TRUE(shell::set_log_dir(dir_ / "logs"));
  // Hex ids whose digits are all alike: only their letters tell them apart.
  auto message = [](int i) {
    std::string id = "40";
    for (int n = i, k = 0; k < 4; ++k, n /= 6) id += char('a' + n % 6);
    return "server 404: no recording " + id + "9 here";
  };
  const std::size_t most = shell::log_detail::held_lines_per_scope;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 300; ++i) shell::log_held("invoke.api", message(i), 10min);
  shell::log_held("invoke.session", "offline: no route", 10min);
  clock->advance(10min);
  shell::log_held("invoke.api", message(300), 10min);
  testing::internal::GetCapturedStderr();
  const auto lines = split_lines(read_file(log_file()));
  ASSERT_EQ(lines.size(), most + 3);
  for (std::size_t i = 0; i < most; ++i) EXPECT_TRUE(lines[i].ends_with("[invoke.api] " + message(i))) << lines[i];
  EXPECT_EQ(lines[most], "2024-03-05T07:00:00Z [invoke.session] offline: no route");
  EXPECT_EQ(lines[most + 1], "2024-03-05T07:10:00Z [invoke.api] " + std::to_string(300 - most) + " more held");
  EXPECT_EQ(lines[most + 2], "2024-03-05T07:10:00Z [invoke.api] " + message(300));
}

// A burst that stops is followed by no more held lines: the count it held back comes with the
// next line of any scope once the hold-off has passed, and at the program's end with none.
TEST_F(LogTest, AHeldCountComesWithTheNextLineOfAnyScopeOrAtTheEnd) {
  auto clock = std::make_shared<fakes::ManualClock>();
  clock->set_wall(at(7h));
  shell::log_detail::set_clock(clock);
  ASSERT_TRUE(shell::set_log_dir(dir_ / "logs"));
  const std::size_t most = shell::log_detail::held_lines_per_scope;
  auto burst = [](std::string_view scope) {
    for (int i = 0; i < 300; ++i)
      shell::log_held(scope, "no recording " + std::string(1, char('a' + i % 26)) + char('a' + i / 26), 10min);
  };
  testing::internal::CaptureStderr();
  burst("invoke.api");
  shell::log_line("net", "still offline");
  clock->advance(10min);
  shell::log_line("net", "online again");
  shell::log_line("net", "online");
  burst("invoke.docs");
  shell::write_held_counts();
  testing::internal::GetCapturedStderr();
  const auto lines = split_lines(read_file(log_file()));
  ASSERT_EQ(lines.size(), 2 * most + 5);
  const std::vector<std::string> want = {
      "2024-03-05T07:00:00Z [net] still offline",
      "2024-03-05T07:10:00Z [invoke.api] " + std::to_string(300 - most) + " more held",
      "2024-03-05T07:10:00Z [net] online again",
      "2024-03-05T07:10:00Z [net] online",
  };
  EXPECT_EQ(std::vector(lines.begin() + most, lines.begin() + most + 4), want);
  EXPECT_EQ(lines.back(), "2024-03-05T07:10:00Z [invoke.docs] " + std::to_string(300 - most) + " more held")
      << "the end writes the count of a scope still in its hold-off";
}

// Past the causes it remembers, the log lets the oldest go rather than falling silent: a
// new cause is written, and so is the oldest again, while the others stay held.
TEST_F(LogTest, HeldCausesPastTheMostLetTheOldestGo) {
  ASSERT_TRUE(shell::set_log_dir(dir_ / "logs"));
  // Letters, not digits: digits do not tell causes apart. Eight causes a scope, which a scope
  // may write in one hold-off.
  ASSERT_GT(shell::log_detail::held_lines_per_scope, 9u);
  auto cause = [](int i) { return std::string("failed at ") + char('a' + i / 26 % 26) + char('a' + i % 26); };
  auto scope = [](int i) { return "invoke.c" + std::to_string(i / 8); };
  testing::internal::CaptureStderr();
  for (int i = 0; i <= 256; ++i) shell::log_held(scope(i), cause(i));
  shell::log_held(scope(0), cause(0));
  shell::log_held(scope(2), cause(2));
  testing::internal::GetCapturedStderr();
  const auto lines = split_lines(read_file(log_file()));
  ASSERT_EQ(lines.size(), 258u);
  EXPECT_TRUE(lines[256].ends_with(cause(256))) << lines[256];
  EXPECT_TRUE(lines[257].ends_with(cause(0))) << lines[257];
}

// A failure can carry a whole answer a service echoed: the line keeps its head, masked, cut
// where a character begins, and says how long the text was.
TEST_F(LogTest, AHeldTextIsWrittenAsItsHead) {
  ASSERT_TRUE(shell::set_log_dir(dir_ / "logs"));
  std::string text = R"(server 500: {"password":"p1",")";
  while (text.size() < 1'048'576) text += "\u20ac";
  testing::internal::CaptureStderr();
  shell::log_held("invoke.api", text);
  testing::internal::GetCapturedStderr();
  const auto lines = split_lines(read_file(log_file()));
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  EXPECT_LT(line.size(), 2200u);
  EXPECT_NE(line.find("[invoke.api] server 500: {\"password\":\"[redacted]\",\"\u20ac\u20ac"), std::string::npos)
      << line;
  EXPECT_TRUE(line.ends_with("\u20ac... (" + std::to_string(text.size()) + " bytes in all)"))
      << line.substr(line.size() - 40);
}

TEST_F(LogTest, StandardErrorOnlyUntilTheDirectoryIsSet) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir_);
  testing::internal::CaptureStderr();
  shell::log_line("launch", "early");
  const std::string err = testing::internal::GetCapturedStderr();
  fs::current_path(previous);

  EXPECT_EQ(err, "2024-03-05T07:08:09Z [launch] early\n");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(LogTest, DirectoryIsSetOnceAndCreatedWithItsParents) {
  const fs::path deep = dir_ / "a" / "b" / "logs";
  EXPECT_FALSE(shell::set_log_dir(""));
  EXPECT_TRUE(shell::set_log_dir(deep));
  EXPECT_FALSE(shell::set_log_dir(dir_ / "other"));

  testing::internal::CaptureStderr();
  shell::log_line("a", "one");
  shell::log_line("b", "two");
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(read_file(deep / "corvantis.log"), "2024-03-05T07:08:09Z [a] one\n2024-03-05T07:08:09Z [b] two\n");
  EXPECT_FALSE(fs::exists(dir_ / "other"));
}

TEST_F(LogTest, RotatesAtTheThreshold) {
  struct Case {
    const char* name;
    std::uintmax_t size;
    bool rotates;
  };
  const Case cases[] = {
      {"one byte under the threshold appends", shell::log_detail::rotate_at - 1, false},
      {"exactly the threshold rotates", shell::log_detail::rotate_at, true},
  };
  const std::string line = "2024-03-05T07:08:09Z [r] next\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell::log_detail::reset_log_dir();
    fs::remove_all(dir_ / "logs");
    fs::create_directories(dir_ / "logs");
    const std::string big(c.size, 'p');
    write_file(log_file(), big);
    write_file(older_file(), "an older generation\n");
    ASSERT_TRUE(shell::set_log_dir(dir_ / "logs"));

    testing::internal::CaptureStderr();
    shell::log_line("r", "next");
    testing::internal::GetCapturedStderr();

    if (c.rotates) {
      EXPECT_EQ(fs::file_size(older_file()), c.size);
      EXPECT_EQ(read_file(log_file()), line);
    } else {
      EXPECT_EQ(read_file(older_file()), "an older generation\n");
      EXPECT_EQ(fs::file_size(log_file()), c.size + line.size());
    }
  }
}

// Several threads start at once on a file that has just reached the threshold: exactly one
// rotation must happen, the older generation must be the full old file, and every long line
// must arrive in the new file whole and exactly once. Repeated, since a race shows only
// some of the time.
TEST_F(LogTest, ConcurrentWritersLoseAndSplitNothing) {
  constexpr int rounds = 60;
  constexpr int threads = 16;
  constexpr int lines_per_thread = 2;
  const std::string payload(3000, 'z');
  const std::string head = "2024-03-05T07:08:09Z [w] ";

  fs::create_directories(dir_ / "logs");
  ASSERT_TRUE(shell::set_log_dir(dir_ / "logs"));

  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    fs::remove(older_file());
    write_file(log_file(), "");
    fs::resize_file(log_file(), shell::log_detail::rotate_at);  // sparse, so cheap

    testing::internal::CaptureStderr();
    {
      std::latch start{threads};
      std::vector<std::jthread> writers;
      for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t, &payload, &start] {
          start.arrive_and_wait();
          for (int i = 0; i < lines_per_thread; ++i) {
            shell::log_line("w", std::to_string(t) + ":" + std::to_string(i) + ":" + payload);
          }
        });
      }
    }
    const auto err_lines = split_lines(testing::internal::GetCapturedStderr());
    EXPECT_EQ(err_lines.size(), static_cast<std::size_t>(threads * lines_per_thread));

    ASSERT_TRUE(fs::exists(older_file()));
    EXPECT_EQ(fs::file_size(older_file()), shell::log_detail::rotate_at);

    std::map<std::string, int> seen;
    for (const auto& l : split_lines(read_file(log_file()))) {
      ASSERT_EQ(l.compare(0, head.size(), head), 0) << l.substr(0, 60);
      const std::string body = l.substr(head.size());
      const auto tail = body.find(':', body.find(':') + 1);
      ASSERT_NE(tail, std::string::npos);
      EXPECT_EQ(body.substr(tail + 1), payload);
      ++seen[body.substr(0, tail)];
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * lines_per_thread));
    for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key;
    if (HasFailure()) break;
  }
}

}  // namespace
