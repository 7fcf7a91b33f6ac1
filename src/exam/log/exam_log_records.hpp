#pragma once

// The exam log's records: the will of one exam tab ("will-<application>.json", compact), one
// queued proctoring log line (one file each, compact), the take-over answer, and the three
// arguments the exam page sends (a will tick, its context, a log row).

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"

namespace exam {

// The details of a log line: any JSON values by key, kept and written in byte order of the
// keys at every level.
using Details = std::map<std::string, nlohmann::json>;

struct Will {
  std::uint32_t v = 1;  // form version; a take-over keeps the replaced will's
  std::string app;
  std::optional<std::string> user;  // the signed-in student's key
  std::string tab_id;
  std::string device_id;
  std::int64_t alive_at = 0;  // last tick, Unix ms
  std::uint64_t seq = 0;
  std::optional<std::int64_t> q;  // question on screen
  std::string phase;              // "active" or "preparing"
  bool hidden = false;
  bool clean_exit = false;
  std::string launch_id;
  std::uint64_t window_gen = 0;
  std::optional<std::string> exit_reason;  // left out when none
  friend bool operator==(const Will&, const Will&) = default;
};

constexpr auto json_fields(core::json::tag<Will>) {
  using namespace core::json;
  return fields<Will>("Will", required("v", &Will::v), required("app", &Will::app), optional("user", &Will::user),
                      required("tabId", &Will::tab_id), required("deviceId", &Will::device_id),
                      required("aliveAt", &Will::alive_at), defaulted("seq", &Will::seq), optional("q", &Will::q),
                      required("phase", &Will::phase), defaulted("hidden", &Will::hidden),
                      defaulted("cleanExit", &Will::clean_exit), required("launchId", &Will::launch_id),
                      defaulted("windowGen", &Will::window_gen),
                      optional("exitReason", &Will::exit_reason).left_out_when_none());
}

// One queued log line.
struct Row {
  std::string brand;
  std::optional<std::string> user_key;
  std::string tab_id;
  std::uint64_t seq = 0;
  std::int64_t enqueued_at = 0;
  std::string action;
  std::optional<std::string> application;
  Details details;
  std::uint32_t attempt = 0;
  std::optional<std::string> launch;    // left out when none
  std::optional<std::int64_t> mono_at;  // left out when none
  friend bool operator==(const Row&, const Row&) = default;
};

constexpr auto json_fields(core::json::tag<Row>) {
  using namespace core::json;
  return fields<Row>("Row", required("brand", &Row::brand), optional("userKey", &Row::user_key),
                     required("tabId", &Row::tab_id), required("seq", &Row::seq),
                     required("enqueuedAt", &Row::enqueued_at), required("action", &Row::action),
                     optional("application", &Row::application), defaulted("details", &Row::details),
                     defaulted("attempt", &Row::attempt), optional("launch", &Row::launch).left_out_when_none(),
                     optional("monoAt", &Row::mono_at).left_out_when_none());
}

// The answer of `exam_will_take`.
struct WillTakeover {
  std::optional<Will> prev;
  std::string launch_id;
  std::uint64_t window_gen = 0;
};

constexpr auto json_fields(core::json::tag<WillTakeover>) {
  using namespace core::json;
  return fields<WillTakeover>("WillTakeover", optional("prev", &WillTakeover::prev),
                              required("launchId", &WillTakeover::launch_id),
                              required("windowGen", &WillTakeover::window_gen));
}

// Argument `will` of `exam_will_tick`.
struct WillTick {
  std::string application_id;
  std::string tab_id;
  std::uint64_t seq = 0;
  std::optional<std::int64_t> q;
  std::string phase;
  bool hidden = false;
};

constexpr auto json_fields(core::json::tag<WillTick>) {
  using namespace core::json;
  return fields<WillTick>("WillTick", required("applicationId", &WillTick::application_id),
                          required("tabId", &WillTick::tab_id), defaulted("seq", &WillTick::seq),
                          optional("q", &WillTick::q), required("phase", &WillTick::phase),
                          defaulted("hidden", &WillTick::hidden));
}

// Argument `ctx` of `telemetry_context`.
struct ContextIn {
  std::string application_id;
  std::string tab_id;
};

constexpr auto json_fields(core::json::tag<ContextIn>) {
  using namespace core::json;
  return fields<ContextIn>("ContextIn", required("applicationId", &ContextIn::application_id),
                           required("tabId", &ContextIn::tab_id));
}

// Argument `row` of `telemetry_enqueue`.
struct WebRow {
  std::string action;
  std::optional<std::string> application;
  Details details;
  std::string tab_id;
  std::uint64_t seq = 0;
  std::int64_t enqueued_at = 0;
  std::optional<std::string> handoff;  // the reference of a line claimed back with telemetry_claim
};

constexpr auto json_fields(core::json::tag<WebRow>) {
  using namespace core::json;
  return fields<WebRow>("WebRow", required("action", &WebRow::action), optional("application", &WebRow::application),
                        defaulted("details", &WebRow::details), required("tabId", &WebRow::tab_id),
                        required("seq", &WebRow::seq), required("enqueuedAt", &WebRow::enqueued_at),
                        optional("handoff", &WebRow::handoff));
}

}  // namespace exam
