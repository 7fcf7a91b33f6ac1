/*
 * Carries a page's call from its raw body to an encoded reply. on_ipc parses the arguments and
 * wraps the reply in the invocation's respond function, invoke_handler hands the invocation to the
 * matching row, and encode_outcome turns the row's outcome into a status, a content type and a
 * body. A reply made here directly covers only calls that no row took over.
 */
#include "shell/bridge.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "core/crash_points.hpp"
#include "core/json/json.hpp"
#include "core/time.hpp"
#include "shell/log.hpp"

namespace shell {

namespace bridge_detail {

// One lock covers both numbers, so call and time rise together across threads. If the last time
// was 1000 and the clock reads 1000 again, this call gets 1001; if the clock then falls back to
// 990, the next gets 1002.
Taken take_call() {
  static std::mutex mutex;
  static Taken last;
  const std::int64_t now = std::max<std::int64_t>(0, core::unix_millis_now());
  std::lock_guard lock(mutex);
  last.call += 1;
  constexpr std::int64_t kEnd = std::numeric_limits<std::int64_t>::max();
  // Saturates: at the end of time the reading stays rather than wrapping.
  last.at_ms = std::max(now, last.at_ms < kEnd ? last.at_ms + 1 : kEnd);
  return last;
}

}  // namespace bridge_detail

Bridge::Bridge(std::vector<CommandRow> table, core::Runtime* runtime) : table_(std::move(table)), runtime_(runtime) {}

bool Bridge::invoke_handler(Invocation inv) const {
  // The first row with the name wins, so a later duplicate never runs. The invocation is moved
  // only on a match.
  for (const auto& row : table_) {
    if (row.name != inv.command) continue;  // exact, case-sensitive
    row.run(std::move(inv), runtime_);
    return true;
  }
  return false;
}

platform::IpcAnswer encode_outcome(Outcome outcome) {
  switch (outcome.kind) {
    case Outcome::Kind::Bytes:
      return {200, "application/octet-stream", std::move(outcome.bytes)};
    case Outcome::Kind::Text:
      return {200, "text/plain; charset=utf-8", std::move(outcome.bytes)};
    case Outcome::Kind::Value:
      // Non-empty bytes are JSON text already written, and go out as they are; otherwise the value
      // is serialized here.
      return {200, "application/json",
              outcome.bytes.empty() ? core::json::write(outcome.value) : std::move(outcome.bytes)};
    case Outcome::Kind::Failure:
      return {400, "application/json",
              outcome.bytes.empty() ? core::json::write(outcome.value) : std::move(outcome.bytes)};
  }
  return {500, "application/json", "null"};
}

void Bridge::on_ipc(platform::IpcCall call, platform::IpcReply reply) const {
  nlohmann::json args;
  // A call without arguments may send no body at all; it counts as an empty object, so the rows
  // can rely on args being one.
  if (call.body.empty()) {
    args = nlohmann::json::object();
  } else {
    auto parsed = core::json::parse(call.body);
    if (!parsed || !parsed->is_object()) {
      reply(encode_outcome(Outcome::fail("the arguments of command " + call.command + " are not a JSON object" +
                                         (parsed ? std::string() : ": " + parsed.error().text()))));
      return;
    }
    args = std::move(*parsed);
  }
  Invocation inv{call.command, std::move(args), std::move(call.window),
                 [reply, command = call.command](Outcome outcome) {
                   reply(encode_outcome(std::move(outcome)));
                   // A crash test's kill once a command has answered: what it answered for
                   // must be on the disk already.
                   core::crash_points::reached("answered", command);
                 }};
  // Copied before the move below, since the not-found sentence still needs the name.
  std::string name = inv.command;
  if (!invoke_handler(std::move(inv))) reply(encode_outcome(Outcome::fail("Command " + name + " not found")));
}

}  // namespace shell
