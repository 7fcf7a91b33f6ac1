/*
 * Tests the bridge that takes a page's command with a JSON body, decodes the arguments, runs the
 * matching row and hands back one encoded answer. Most tests use small tables made here, whose
 * handlers echo what they received; the last group uses the program's real command table with fake
 * windows. The call helper turns the callback into a blocking wait. Rows made with at_once run on
 * the calling thread and need no started runtime, while rows made with task need runtime.start()
 * first and runtime.stop() at the end.
 */
#include "shell/bridge.hpp"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "config/build_kind.hpp"
#include "core/registry.hpp"
#include "core/time.hpp"
#include "fakes/fake_windows.hpp"

using testing::HasSubstr;

namespace {

using shell::arg;
using shell::CommandContext;
using shell::opt;
using shell::Outcome;

// Calls a bridge the way the shell does and waits for the page's answer.
platform::IpcAnswer call(const shell::Bridge& bridge, std::string command, std::string body) {
  // The promise lives on this stack frame and is captured by reference, so the wait below must
  // finish before the function returns.
  std::promise<platform::IpcAnswer> answered;
  auto future = answered.get_future();
  // The counter is shared with the callback, so a second answer, even one that comes after this
  // function has returned, still finds a live counter and does not touch the promise. Setting the
  // promise twice would throw instead of giving the clear message below.
  auto once = std::make_shared<std::atomic<int>>(0);
  bridge.on_ipc({std::move(command), std::move(body), "main"}, [&answered, once](platform::IpcAnswer a) {
    if (once->fetch_add(1) == 0) answered.set_value(std::move(a));
  });
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto answer = future.get();
  EXPECT_EQ(*once, 1) << "answered more than once";
  return answer;
}

// One row per argument kind; each answers its decoded arguments as JSON.
std::vector<shell::CommandRow> kinds_table() {
  // Takes any number of decoded arguments of any type, so one handler serves every row. An empty
  // optional is written as "absent", which keeps it apart from a JSON null that was really passed
  // as a value.
  auto echo = [](const CommandContext&, auto... v) {
    nlohmann::json out = nlohmann::json::array();
    auto put = [&](const auto& x) {
      // Must be if constexpr: for a plain type such as bool or a string, the dereference in the
      // first branch would not compile.
      if constexpr (shell::is_optional<std::decay_t<decltype(x)>>::value)
        out.push_back(x ? nlohmann::json(*x) : nlohmann::json("absent"));
      else
        out.push_back(x);
    };
    (put(v), ...);
    return Outcome::ok(out);
  };
  return {
      shell::at_once("texts", echo, arg<std::string>("a"), opt<std::string>("b")),
      shell::at_once("flags", echo, arg<bool>("on"), opt<bool>("maybe")),
      shell::at_once("integers", echo, arg<std::int64_t>("n")),
      shell::at_once("counts", echo, arg<std::uint32_t>("n")),
      shell::at_once("lists", echo, arg<std::vector<std::string>>("items")),
      shell::at_once("values", echo, arg<nlohmann::json>("v")),
  };
}

// One call and the exact text of its answer. Failures are JSON strings, so their expected text
// includes the outer quotes.
struct DecodeCase {
  const char* command;
  const char* body;
  int status;
  const char* answer;
};

TEST(Bridge, DecodesEveryKindWithTheBridgesFailureTexts) {
  // The runtime is never started here: all rows are at_once rows, which answer before on_ipc
  // returns.
  core::Runtime runtime;
  shell::Bridge bridge(kinds_table(), &runtime);
  // The rows sit on the edges of each kind. 4294967295 is the largest u32 and passes, 4294967296
  // is one more and fails as a value, not as a type. The i64 minimum passes, and
  // 9223372036854775808 is one above the maximum. 5.0 is refused although it is whole. Null counts
  // as absent for an optional argument but is a type error for a required one. Unknown keys are
  // ignored, and command names must match exactly, including case.
  const DecodeCase cases[] = {
      {"texts", R"({"a":"x"})", 200, R"(["x","absent"])"},
      {"texts", R"({"a":"x","b":null})", 200, R"(["x","absent"])"},
      {"texts", R"({"a":"x","b":"y","extra":1})", 200, R"(["x","y"])"},
      {"texts", R"({})", 400, R"("command texts missing required key a")"},
      {"texts", R"({"a":null})", 400,
       R"("invalid args `a` for command `texts`: invalid type: null, expected a string")"},
      {"texts", R"({"a":5})", 400,
       R"("invalid args `a` for command `texts`: invalid type: integer `5`, expected a string")"},
      {"texts", R"({"a":"x","b":true})", 400,
       R"("invalid args `b` for command `texts`: invalid type: boolean `true`, expected a string")"},
      {"flags", R"({"on":1})", 400,
       R"("invalid args `on` for command `flags`: invalid type: integer `1`, expected a boolean")"},
      {"flags", R"({"on":false})", 200, R"([false,"absent"])"},
      {"integers", R"({"n":-9223372036854775808})", 200, R"([-9223372036854775808])"},
      {"integers", R"({"n":5.0})", 400,
       R"("invalid args `n` for command `integers`: invalid type: floating point `5.0`, expected i64")"},
      {"integers", R"({"n":9223372036854775808})", 400,
       R"("invalid args `n` for command `integers`: invalid value: integer `9223372036854775808`, expected i64")"},
      {"counts", R"({"n":4294967295})", 200, R"([4294967295])"},
      {"counts", R"({"n":4294967296})", 400,
       R"("invalid args `n` for command `counts`: invalid value: integer `4294967296`, expected u32")"},
      {"counts", R"({"n":-1})", 400,
       R"("invalid args `n` for command `counts`: invalid value: integer `-1`, expected u32")"},
      {"lists", R"({"items":["a","b"]})", 200, R"([["a","b"]])"},
      {"lists", R"({"items":["a",2]})", 400,
       R"("invalid args `items` for command `lists`: invalid type: integer `2`, expected a string")"},
      {"lists", R"({"items":"a"})", 400,
       R"("invalid args `items` for command `lists`: invalid type: string \"a\", expected a sequence")"},
      {"values", R"({"v":{"deep":[1,null]}})", 200, R"([{"deep":[1,null]}])"},
      {"values", R"({})", 400, R"("command values missing required key v")"},
      {"Texts", R"({"a":"x"})", 400, R"("Command Texts not found")"},
      {"text", R"({"a":"x"})", 400, R"("Command text not found")"},
  };
  for (const auto& c : cases) {
    auto answer = call(bridge, c.command, c.body);
    EXPECT_EQ(answer.status, c.status) << c.command << " " << c.body;
    // Compared as raw text, not as parsed JSON, so key order, spacing and number formatting count
    // too.
    EXPECT_EQ(answer.body, c.answer) << c.command << " " << c.body;
    EXPECT_EQ(answer.content_type, "application/json");
  }
}

TEST(Bridge, ArgumentsAreDecodedInTableOrderAndStopAtTheFirstFailure) {
  core::Runtime runtime;
  // Counts handler runs; it must stay at zero because both calls fail while decoding.
  int ran = 0;
  shell::Bridge bridge({shell::at_once(
                           "two",
                           [&](const CommandContext&, std::string, std::string) {
                             ++ran;
                             return Outcome::ok();
                           },
                           arg<std::string>("scope"), arg<std::string>("message"))},
                       &runtime);
  // Both keys are missing here, but only the first one in the table is named. With scope supplied,
  // the next call gets as far as message.
  EXPECT_EQ(call(bridge, "two", "{}").body, R"("command two missing required key scope")");
  EXPECT_EQ(call(bridge, "two", R"({"scope":"s"})").body, R"("command two missing required key message")");
  EXPECT_EQ(ran, 0);
}

TEST(Bridge, AnswersEncodeValuesBytesAndFailures) {
  EXPECT_EQ(shell::encode_outcome(Outcome::ok()).body, "null");
  // The length is given because the text begins with a zero byte; without it the string would be
  // built empty.
  auto bytes = shell::encode_outcome(Outcome::raw(std::string("\0\x01\xff", 3)));
  EXPECT_EQ(bytes.content_type, "application/octet-stream");
  EXPECT_EQ(bytes.body, std::string("\0\x01\xff", 3));
  // Text reaches the page as it is: no JSON quoting or escaping, an empty text stays a text.
  for (std::string text : {std::string("line \"one\"\n\\ two é"), std::string()}) {
    auto answer = shell::encode_outcome(Outcome::text(text));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(answer.body, text);
  }
  // A failure given as an object is sent as that object, not wrapped in a string, so a page can
  // read its fields.
  auto record = shell::encode_outcome(Outcome::fail({{"kind", "offline"}, {"retryable", true}}));
  EXPECT_EQ(record.status, 400);
  EXPECT_EQ(record.body, R"({"kind":"offline","retryable":true})");
}

// The fields are deliberately not in alphabetical order. nlohmann::json sorts object keys by
// default, so a record that passed through it would come out with alpha first.
struct Ordered {
  std::string zeta;
  int alpha = 0;
};
constexpr auto json_fields(core::json::tag<Ordered>) {
  using namespace core::json;
  // The order of these entries is the key order of the encoded record.
  return fields<Ordered>("Ordered", required("zeta", &Ordered::zeta), required("alpha", &Ordered::alpha));
}

TEST(Bridge, RecordAnswersKeepTheirDeclaredKeyOrder) {
  EXPECT_EQ(shell::encode_outcome(Outcome::record(Ordered{"z", 1})).body, R"({"zeta":"z","alpha":1})");
  // Text that is already JSON goes out unchanged; encoding it again would turn the object into a
  // quoted string.
  auto failure = shell::encode_outcome(Outcome::fail_json(R"({"kind":"offline","message":"m"})"));
  EXPECT_EQ(failure.status, 400);
  EXPECT_EQ(failure.body, R"({"kind":"offline","message":"m"})");
}

TEST(Bridge, ABodyThatIsNotAnObjectRunsNothing) {
  core::Runtime runtime;
  shell::Bridge bridge(kinds_table(), &runtime);
  // The three bodies are an array, broken JSON and a bare string. The echo handler can only
  // succeed with 200, so a 400 shows it did not run.
  for (const char* body : {"[1]", "{", "\"a\""}) EXPECT_EQ(call(bridge, "values", body).status, 400) << body;
}

TEST(Bridge, AtOnceRunsOnTheCallingThreadAndTasksRunTogetherOnTheRuntime) {
  core::Runtime runtime;
  runtime.start();
  // Written by the "here" handler and read by both tasks. The write happens before either task is
  // handed over, so it needs no lock.
  std::thread::id at_once_thread;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  // Each task waits until both have started: it can only finish if they run at the same time.
  auto meet = [&](const CommandContext&) -> boost::asio::awaitable<Outcome> {
    auto ex = co_await boost::asio::this_coro::executor;
    {
      // The lock has its own scope so that it is released before the coroutine goes on. A mutex
      // held across a co_await could be resumed on another thread, and would keep the other task
      // from ever counting itself.
      std::lock_guard lock(m);
      ++arrived;
    }
    cv.notify_all();
    // Waiting on a timer suspends the coroutine and leaves its thread free, so the two tasks can
    // meet even if one thread runs them both. A blocking wait would not allow that.
    boost::asio::steady_timer timer(ex);
    // 500 rounds of 10 ms give the other task about five seconds before this one answers with a
    // failure instead of hanging.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(m);
        // The answer carries the second check as well: it is true only when the task runs on a
        // thread other than the one that ran "here".
        if (arrived >= 2) co_return Outcome::ok(std::this_thread::get_id() != at_once_thread);
      }
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    co_return Outcome::fail("the other task never ran");
  };
  shell::Bridge bridge({shell::at_once("here",
                                       [&](const CommandContext&) {
                                         at_once_thread = std::this_thread::get_id();
                                         return Outcome::ok();
                                       }),
                        shell::task("meet", meet)},
                       &runtime);
  // Has to come before the "meet" calls, because the tasks compare their thread with the id stored
  // by this one.
  call(bridge, "here", "{}");
  EXPECT_EQ(at_once_thread, std::this_thread::get_id());

  std::promise<platform::IpcAnswer> a, b;
  // Sent straight through on_ipc, as the call helper would wait for the first answer before
  // sending the second, and the two tasks would never meet.
  bridge.on_ipc({"meet", "{}", "main"}, [&](platform::IpcAnswer x) { a.set_value(x); });
  bridge.on_ipc({"meet", "{}", "main"}, [&](platform::IpcAnswer x) { b.set_value(x); });
  // Waiting for both answers also keeps the promises, captured by reference, alive for as long as
  // the callbacks need them.
  EXPECT_EQ(a.get_future().get().body, "true");
  EXPECT_EQ(b.get_future().get().body, "true");
  runtime.stop();
}

// Calls are numbered and timed as the bridge takes them: a burst of them, many in one
// millisecond, whose tasks then run in any order, still has each later call later in both.
TEST(Bridge, CallsAreNumberedAndTimedInTheOrderTheyAreTaken) {
  core::Runtime runtime;
  runtime.start();
  shell::Bridge bridge(
      {shell::task("taken",
                   [](const CommandContext& ctx) -> boost::asio::awaitable<Outcome> {
                     // Returns the number and time stored in the context, not ones read when the
                     // task runs, so the order in which tasks are scheduled cannot change them.
                     co_return Outcome::ok(nlohmann::json::array({ctx.call, ctx.taken_ms}));
                   })},
      &runtime);
  constexpr int kCalls = 200;
  // Sized once and never grown: each callback keeps a reference to its element, which a
  // reallocation would leave dangling.
  std::vector<std::promise<platform::IpcAnswer>> answers(kCalls);
  const std::int64_t before = core::unix_millis_now();
  for (auto& answer : answers)
    bridge.on_ipc({"taken", "{}", "main"}, [&answer](platform::IpcAnswer a) { answer.set_value(std::move(a)); });
  // Starting from zero for both means that the first call must already have a number above 0.
  nlohmann::json last = {0, 0};
  // Goes through the answers in the order the calls were sent, whatever order they finished in.
  for (auto& answer : answers) {
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto taken = nlohmann::json::parse(future.get().body);
    EXPECT_GT(taken[0], last[0]);
    // Strictly greater, even within one millisecond. If three calls arrive while the clock reads
    // 1000, equal times fail; something like 1000, 1001, 1002 passes.
    EXPECT_GT(taken[1], last[1]);
    EXPECT_GE(taken[1].get<std::int64_t>(), before);
    last = taken;
  }
  runtime.stop();
}

// Runs the real table. The bridge is declared last because its initializer uses the runtime,
// config and windows, and members are built in order of declaration and destroyed in reverse.
class ShellCommandsTest : public testing::Test {
 protected:
  void SetUp() override { runtime.start(); }
  void TearDown() override { runtime.stop(); }
  core::Runtime runtime;
  config::AppConfig config = config::build_app_config();
  fakes::FakeWindows windows;
  shell::Bridge bridge{app::command_table(config, windows), &runtime};
};

TEST_F(ShellCommandsTest, HostAndVersionDescribeThisSystem) {
  EXPECT_EQ(call(bridge, "host", "{}").body, R"({"platform":"linux"})");
  auto text = call(bridge, "app_version", "{}").body;
  // Checked as text first, because parsing would lose the order of the keys.
  EXPECT_THAT(text, testing::StartsWith(R"({"name":"Corvantis","version":"1.6.8","clientId":)"));
  auto v = nlohmann::json::parse(text);
  // The six keys are name, version, clientId, appVersion, os and buildNote; a new key has to be
  // added here on purpose.
  EXPECT_EQ(v.size(), 6u);
  EXPECT_EQ(v["name"], "Corvantis");
  EXPECT_EQ(v["version"], "1.6.8");
  EXPECT_EQ(v["appVersion"], "1.6.8+1");
  EXPECT_EQ(v["clientId"], "org.selvane.corvantis.desktop");
  EXPECT_THAT(v["os"].get<std::string>(), testing::StartsWith("Linux"));
  // The tests' build keeps the development hosts: it says it is for the local fake services.
  EXPECT_EQ(v["buildNote"], config::build::kLocalFakeNote);
  // Google's sign-in is offered only by a build that has a Google client id; the tests' build
  // has none unless one is given when it is configured.
  EXPECT_EQ(call(bridge, "google_available", "{}").body, config::build::google_client_id.empty() ? "false" : "true");
}

TEST_F(ShellCommandsTest, ACommandWhoseSharedObjectIsNotRunningFailsBeforeItRuns) {
  // An empty registry means that the `net` object this command depends on cannot be found. The
  // bridge reports that itself, and the handler is not entered.
  core::registry_detail::clear_for_tests();
  EXPECT_EQ(call(bridge, "clock_offset_ms", "{}").body,
            R"("command clock_offset_ms cannot run: its shared object `net` is not running")");
}

TEST_F(ShellCommandsTest, ProviderWindowOpenFollowsTheToolWindow) {
  EXPECT_EQ(call(bridge, "provider_window_open", "{}").body, "false");
  // The answer follows the window labelled "tool", so the same bridge gives a new result as soon
  // as the set of open windows changes.
  windows.open.insert("tool");
  EXPECT_EQ(call(bridge, "provider_window_open", "{}").body, "true");
}

// Four calls, three lines: the third has no message, so decoding fails and nothing is logged. An
// empty scope is still a valid string and is logged with empty brackets.
TEST_F(ShellCommandsTest, ReportErrorWritesOneMaskedLineOrNothing) {
  testing::internal::CaptureStderr();
  call(bridge, "report_error", R"({"scope":"invoke.api","message":"GET /x?access_token=abc&y=1"})");
  call(bridge, "report_error", R"({"scope":"","message":"empty scope"})");
  call(bridge, "report_error", R"({"scope":"s"})");
  call(bridge, "report_error", R"({"scope":"s","message":"two\nlines"})");
  std::string err = testing::internal::GetCapturedStderr();
  // Only the token's value is replaced, up to the next &, so the rest of the address stays
  // readable.
  EXPECT_THAT(err, HasSubstr("[invoke.api] GET /x?access_token=[redacted]&y=1\n"));
  EXPECT_THAT(err, HasSubstr(" [] empty scope\n"));
  // The line break in the message is written as a backslash and an n, which keeps one report on
  // one line and makes the count below exact.
  EXPECT_THAT(err, HasSubstr("[s] two\\nlines\n"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3);
}

}  // namespace
