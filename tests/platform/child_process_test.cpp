// The child-process calls, asked the same things on each system: the same cases run against
// the Linux backend here and against the Windows one under Wine, so a difference between the
// two shows as a failing row.
#include "platform/child_process.hpp"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using platform::ChildOptions;
using platform::ChildStream;

fs::path helper() {
  auto self = platform::current_executable();
  EXPECT_TRUE(self.has_value());
#ifdef _WIN32
  return self.value_or(fs::path()).parent_path() / "child-helper.exe";
#else
  return self.value_or(fs::path()).parent_path() / "child-helper";
#endif
}

std::string drain(platform::PipeReader& pipe) {
  std::string all;
  char buffer[1024];
  while (true) {
    auto got = pipe.read(buffer);
    EXPECT_TRUE(got.has_value()) << got.error();
    if (!got || *got == 0) return all;
    all.append(buffer, *got);
  }
}

platform::Child start(std::vector<std::string> args, ChildStream input = ChildStream::null) {
  ChildOptions options{helper(), std::move(args)};
  options.input = input;
  auto child = platform::spawn_child(options);
  EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().text);
  if (!child) throw std::runtime_error("the helper did not start");
  return std::move(*child);
}

TEST(ChildProcess, ArgumentsArriveWholeAsTheyWereGiven) {
  // Windows has no argument vector: the backend writes one command line and the child splits
  // it again, so blanks, quotes and backslashes must survive the round.
  const std::vector<std::string> cases = {
      "plain",
      "",
      "two words",
      "tab\there",
      "say \"hi\"",
      "C:\\folder\\",
      "C:\\folder with blank\\",
      "back\\\\\"slashes",
      "\\\\server\\share",
      "-i",
      "ünï cödé 日本",
  };
  auto child = start([&] {
    std::vector<std::string> args{"args"};
    args.insert(args.end(), cases.begin(), cases.end());
    return args;
  }());
  std::string expected;
  for (const auto& arg : cases) expected += std::to_string(arg.size()) + ":" + arg + "\n";
  EXPECT_EQ(drain(*child.output), expected);
  EXPECT_EQ(child.process.wait().value().value, 0);
}

TEST(ChildProcess, ExitCodesAreReportedAsTheChildGaveThem) {
  for (int code : {0, 3, 255}) {
    SCOPED_TRACE(code);
    auto child = start({"exit", std::to_string(code)});
    auto status = child.process.wait();
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_FALSE(status->signalled);
    EXPECT_EQ(status->value, code);
    // Once ended, a look without waiting says the same.
    auto again = child.process.try_wait();
    ASSERT_TRUE(again.has_value() && again->has_value());
    EXPECT_EQ((*again)->value, code);
  }
}

TEST(ChildProcess, InputOutputAndErrorAreSeparatePipes) {
  auto streams = start({"streams"});
  EXPECT_EQ(drain(*streams.output), "out");
  EXPECT_EQ(drain(*streams.error), "err");
  EXPECT_EQ(streams.process.wait().value().value, 0);

  // Every byte value goes through both ways, and closing the input ends the child's read.
  std::string bytes;
  for (int i = 0; i < 256 * 40; ++i) bytes += static_cast<char>(i % 256);
  auto echo = start({"echo"}, ChildStream::pipe);
  std::thread writer([&] {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      auto put = echo.input->write(std::span<const char>(rest.data(), rest.size()));
      ASSERT_TRUE(put.has_value()) << put.error();
      rest.remove_prefix(*put);
    }
    echo.input->close();
  });
  EXPECT_EQ(drain(*echo.output), bytes);
  writer.join();
  EXPECT_EQ(echo.process.wait().value().value, 0);
}

TEST(ChildProcess, AKilledChildEndsAndAnEndedOneIsNoError) {
  auto child = start({"sleep"});
  auto running = child.process.try_wait();
  ASSERT_TRUE(running.has_value());
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(child.process.kill().has_value());
  auto status = child.process.wait();
  ASSERT_TRUE(status.has_value()) << status.error();
#ifdef _WIN32
  EXPECT_EQ(status->value, 1);  // the code the backend terminates with
#else
  EXPECT_TRUE(status->signalled);
  EXPECT_EQ(status->value, 9);
#endif
  // Its output ends with it, and killing it again is what was asked already.
  EXPECT_EQ(drain(*child.output), "");
  EXPECT_TRUE(child.process.kill().has_value());
}

TEST(ChildProcess, AChildsPipesAreNotHeldOpenByAnotherChild) {
  // A pipe end inherited by a second, longer-lived child would keep the first child's output
  // open after it ended, and a reader waiting for its end would wait for the other child.
  auto quick = start({"streams"});
  auto slow = start({"sleep"});
  EXPECT_EQ(drain(*quick.output), "out");
  EXPECT_EQ(drain(*quick.error), "err");
  EXPECT_EQ(quick.process.wait().value().value, 0);
  (void)slow.process.kill();
  (void)slow.process.wait();
}

TEST(ChildProcess, AWriteToAChildThatHasEndedIsAnErrorNotTheProgramsEnd) {
  auto child = start({"exit", "0"}, ChildStream::pipe);
  ASSERT_TRUE(child.process.wait().has_value());
  const std::string chunk(64 * 1024, 'x');
  bool refused = false;
  for (int i = 0; i < 64 && !refused; ++i) refused = !child.input->write(chunk).has_value();
  EXPECT_TRUE(refused);
}

TEST(ChildProcess, AMissingProgramIsToldApart) {
  auto child = platform::spawn_child(ChildOptions{helper().parent_path() / "no-such-program", {}});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().kind, platform::SpawnError::Kind::not_found) << child.error().text;
}

TEST(ChildProcess, ACollectedRunGathersBothOutputsOrIsCutAtItsLimit) {
  auto done = platform::run_collected(helper(), {"streams"}, std::chrono::seconds(20));
  ASSERT_TRUE(done.has_value()) << done.error().text;
  EXPECT_FALSE(done->timed_out);
  EXPECT_EQ(done->out, "out");
  EXPECT_EQ(done->err, "err");

  auto cut = platform::run_collected(helper(), {"sleep"}, std::chrono::milliseconds(200));
  ASSERT_TRUE(cut.has_value()) << cut.error().text;
  EXPECT_TRUE(cut->timed_out);
}

}  // namespace
