#pragma once

// The small records of provider windows, outside links, the tool strip and the Grand Final
// payment windows. Read from command arguments, written compact as event payloads.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json.hpp"

namespace docs {

// The programming platform a provider window shows (argument `provider`, event "tool:opened").
enum class Provider { codementum, codecombat };

constexpr auto json_names(core::json::tag<Provider>) { return core::json::names<Provider>("codementum", "codecombat"); }

// Where a link for `open_external` comes from (argument `source`, may be absent).
enum class LinkSource { codementum, codecombat, grandfinal, other };

constexpr auto json_names(core::json::tag<LinkSource>) {
  return core::json::names<LinkSource>("codementum", "codecombat", "grandfinal", "other");
}

// What the tool strip shows (argument `strip`). No key is required; in the array form the
// places 0, 2 and 3 must be there.
struct Strip {
  std::optional<std::int64_t> remaining_ms;  // none: no clock
  bool recording = false;
  std::optional<std::string> support_code;
  std::optional<std::string> contact;
  bool during_exam = false;
  friend bool operator==(const Strip&, const Strip&) = default;
};

constexpr auto json_fields(core::json::tag<Strip>) {
  using namespace core::json;
  return fields<Strip>("Strip", nullable("remainingMs", &Strip::remaining_ms),
                       defaulted("recording", &Strip::recording), nullable("supportCode", &Strip::support_code),
                       nullable("contact", &Strip::contact), defaulted("duringExam", &Strip::during_exam));
}

// What a provider window's page reported (event "tool:event").
enum class ToolEvent { finished, blocked };

constexpr auto json_names(core::json::tag<ToolEvent>) { return core::json::names<ToolEvent>("finished", "blocked"); }

// "checkout-gf:settling".
struct GfCheckoutSettling {
  std::string txid;
  std::string season_id;
};

constexpr auto json_fields(core::json::tag<GfCheckoutSettling>) {
  using namespace core::json;
  return fields<GfCheckoutSettling>("GfCheckoutSettling", required("txid", &GfCheckoutSettling::txid),
                                    required("seasonId", &GfCheckoutSettling::season_id));
}

enum class GfCheckoutOutcome { settled, pending_webhook };

constexpr auto json_names(core::json::tag<GfCheckoutOutcome>) {
  return core::json::names<GfCheckoutOutcome>("settled", "pendingWebhook");
}

// "checkout-gf:finished".
struct GfCheckoutFinished {
  GfCheckoutOutcome outcome = GfCheckoutOutcome::pending_webhook;
  std::string txid;
  std::string season_id;
  std::optional<std::string> status;  // the payment page's status, none when it reported none
};

constexpr auto json_fields(core::json::tag<GfCheckoutFinished>) {
  using namespace core::json;
  using F = GfCheckoutFinished;
  return fields<F>("GfCheckoutFinished", required("outcome", &F::outcome), required("txid", &F::txid),
                   required("seasonId", &F::season_id), optional("status", &F::status));
}

}  // namespace docs
