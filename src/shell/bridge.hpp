#pragma once
// The command bridge: matches a page's call against the command table, decodes its
// arguments, runs the command at once (on the main thread) or as a task on the shared
// runtime, and settles the call exactly once with the answer or the failure.
//
// A row of the table declares its arguments once:
//
//   at_once("report_error", report_error, arg<std::string>("scope"), arg<std::string>("message"))
//   task("api", api, arg<net::Target>("target"), arg<std::string>("method"),
//        arg<std::string>("path"), opt<nlohmann::json>("query"), …)
//
// The work function receives the CommandContext and the decoded values in order; an at-once
// work answers an Outcome, a task's work answers boost::asio::awaitable<Outcome>.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/runtime.hpp"
#include "platform/web.hpp"
#include "shell/args.hpp"
#include "shell/type_text.hpp"

namespace shell {

// What a command answers: a JSON value, raw bytes, text, or a failure (a sentence as a JSON
// string, or an error record as an object). Bulk answers (drafts, pictures as data addresses,
// documents) travel as bytes or text: the page reads them without a JSON parse and the core
// writes no escaped copy of them.
//
// Records keep their declared key order: answer them with Outcome::record(v) (or a failure
// with fail_json(text)), which carry the record writer's compact text; a plain nlohmann
// value is written with its keys in ascending order.
struct Outcome {
  enum class Kind { Value, Bytes, Text, Failure };
  Kind kind = Kind::Value;
  nlohmann::json value;
  std::string bytes;  // raw bytes or text, or the already written compact JSON of a record

  static Outcome ok(nlohmann::json v = nullptr) { return {Kind::Value, std::move(v), {}}; }
  static Outcome raw(std::string b) { return {Kind::Bytes, nullptr, std::move(b)}; }
  // UTF-8 text the page receives as a string.
  static Outcome text(std::string t) { return {Kind::Text, nullptr, std::move(t)}; }
  static Outcome fail(nlohmann::json f) { return {Kind::Failure, std::move(f), {}}; }
  // Compact JSON text written by the record engine.
  static Outcome ok_json(std::string text) { return {Kind::Value, nullptr, std::move(text)}; }
  static Outcome fail_json(std::string text) { return {Kind::Failure, nullptr, std::move(text)}; }
  template <typename T>
  static Outcome record(const T& v) {
    return ok_json(core::json::to_text(v));
  }
};

struct CommandContext {
  std::string command;
  std::string window;  // the calling window's label
  // The call's number in the order the bridge took the calls, counting from 1 over the whole
  // program. A task starts on whichever worker is free, so two calls taken one after the other
  // may run in either order; work that must keep the page's order (later file changes never
  // overtaken by earlier ones) goes by this number. 0 when the work is called directly.
  std::uint64_t call = 0;
  // When the bridge took the call, in Unix ms on the system clock (never below 0), rising with
  // the call number: a call taken in the same millisecond as the one before it, or while the
  // clock stands behind, counts one more. Files that keep the page's texts with their time
  // (an unsent answer, an essay draft) take it, so that of two texts the later one the page gave
  // is the newer, whichever of their writes ran first. 0 when the work is called directly.
  std::int64_t taken_ms = 0;
};

using Respond = std::function<void(Outcome)>;

struct Invocation {
  std::string command;
  nlohmann::json args;  // always an object
  std::string window;
  Respond respond;
};

enum class Runs { AtOnce, Task };

// One argument the page sends, as the row declares it.
struct ArgShape {
  std::string_view key;
  bool optional = false;  // may be left out or null
  Describe type = nullptr;
};

struct CommandRow {
  std::string_view name;
  Runs runs;
  std::function<void(Invocation, core::Runtime*)> run;
  std::vector<ArgShape> args = {};  // what the page sends (shared objects are the bridge's own)
  Describe answer = nullptr;        // what the work answers; none: not declared (unknown to the pages)

  // Declares the answer: a record T answered with Outcome::record, a value (bool, a
  // sequence, an optional record…), or NoAnswer, RawBytes, TextAnswer.
  template <typename T>
  CommandRow answers() && {
    answer = &describe<T>;
    return std::move(*this);
  }
};

namespace bridge_detail {

// The next call number and the call's time (CommandContext), taken together as the bridge
// takes the call.
struct Taken {
  std::uint64_t call = 0;
  std::int64_t at_ms = 0;
};
Taken take_call();

template <typename A>
void add_shape(std::vector<ArgShape>& out, const Arg<A>& a) {
  if constexpr (is_shared<A>::value) {
    return;
  } else if constexpr (is_optional<A>::value) {
    out.push_back({a.key, true, &describe<typename is_optional<A>::inner>});
  } else {
    out.push_back({a.key, false, &describe<A>});
  }
}

template <typename... A>
std::vector<ArgShape> shapes(const Arg<A>&... args) {
  std::vector<ArgShape> out;
  (add_shape(out, args), ...);
  return out;
}

template <typename... A, std::size_t... I>
std::expected<std::tuple<A...>, std::string> decode_all(const Invocation& inv, const std::tuple<Arg<A>...>& args,
                                                        std::index_sequence<I...>) {
  std::tuple<std::optional<A>...> out;
  std::string failure;
  // Decoded in table order; the first failure stops the rest.
  bool ok = ((failure.empty() &&
              [&] {
                auto r = decode_arg(inv.command, inv.args, std::get<I>(args));
                if (!r) {
                  failure = r.error();
                  return false;
                }
                std::get<I>(out).emplace(std::move(*r));
                return true;
              }()) &&
             ...);
  if (!ok) return std::unexpected(failure);
  return std::tuple<A...>(std::move(*std::get<I>(out))...);
}

template <typename... A>
std::expected<std::tuple<A...>, std::string> decode_all(const Invocation& inv, const std::tuple<Arg<A>...>& args) {
  return decode_all(inv, args, std::index_sequence_for<A...>{});
}

template <typename F, typename... A>
boost::asio::awaitable<void> run_task(Invocation inv, Taken taken, F work, std::tuple<Arg<A>...> args) {
  Outcome outcome;
  auto decoded = decode_all(inv, args);
  if (!decoded) {
    outcome = Outcome::fail(decoded.error());
  } else {
    CommandContext ctx{inv.command, inv.window, taken.call, taken.at_ms};
    outcome = co_await std::apply([&](auto&&... a) { return work(ctx, std::move(a)...); }, std::move(*decoded));
  }
  inv.respond(std::move(outcome));
}

}  // namespace bridge_detail

template <typename F, typename... A>
CommandRow at_once(std::string_view name, F work, Arg<A>... args) {
  return {name, Runs::AtOnce,
          [work, args = std::make_tuple(args...)](Invocation inv, core::Runtime*) {
            const bridge_detail::Taken taken = bridge_detail::take_call();
            auto decoded = bridge_detail::decode_all(inv, args);
            if (!decoded) return inv.respond(Outcome::fail(decoded.error()));
            CommandContext ctx{inv.command, inv.window, taken.call, taken.at_ms};
            inv.respond(std::apply([&](auto&&... a) { return work(ctx, std::move(a)...); }, std::move(*decoded)));
          },
          bridge_detail::shapes(args...)};
}

template <typename F, typename... A>
CommandRow task(std::string_view name, F work, Arg<A>... args) {
  return {name, Runs::Task,
          [work, args = std::make_tuple(args...)](Invocation inv, core::Runtime* rt) {
            if (!rt) return inv.respond(Outcome::fail("the program's runtime is not running"));
            // Numbered and timed here, on the calling thread, in the order the calls came.
            const bridge_detail::Taken taken = bridge_detail::take_call();
            rt->spawn(bridge_detail::run_task(std::move(inv), taken, work, args));
          },
          bridge_detail::shapes(args...)};
}

class Bridge {
 public:
  Bridge(std::vector<CommandRow> table, core::Runtime* runtime);

  // Answers whether the name is in the table; when it is, the call has been taken over.
  bool invoke_handler(Invocation inv) const;

  // The shell's entry: decodes the page's body, dispatches, and encodes the answer.
  void on_ipc(platform::IpcCall call, platform::IpcReply reply) const;

 private:
  std::vector<CommandRow> table_;
  core::Runtime* runtime_;
};

// How an answer travels back to the page; bytes and text are moved, never copied.
platform::IpcAnswer encode_outcome(Outcome outcome);

}  // namespace shell
