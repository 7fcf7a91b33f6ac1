#pragma once

// The Grand Final payment window "checkout-gf": the packaged page "checkout-gf.html" runs the
// card form and hands the payment over by loading itself with "done" and "status"; the core
// then confirms it with the Grand Final service and tells the pages the outcome. Only the
// payment the window was opened for (or, after a reuse, the one it showed before) is accepted.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "net/net.hpp"
#include "platform/windows.hpp"

namespace docs {

inline constexpr std::string_view kCheckoutGfLabel = "checkout-gf";
inline constexpr std::string_view kConfirming = "A payment is being confirmed. Wait for it to finish.";

// The one payment the window may report. Process-wide, behind one lock.
struct PendingGfPayment {
  std::string txid;
  std::string season_id;
  std::optional<std::pair<std::string, std::string>> previous;  // (txid, seasonId) shown before a reuse
  std::uint64_t generation = 0;
  bool confirming = false;
};

// The record's operations; the caller holds the lock (gf_payment_lock()).
std::mutex& gf_payment_lock();
std::optional<PendingGfPayment>& gf_payment_slot();
std::expected<void, std::string> gf_payment_record(std::string txid, std::string season_id, std::uint64_t generation);
std::expected<void, std::string> gf_payment_confirming_check();
std::optional<std::pair<std::string, std::string>> gf_payment_intent_check(std::string_view txid);
void gf_payment_forget(std::uint64_t generation);
void gf_payment_forget_after_confirm(std::uint64_t generation);

struct GfCheckoutArgs {
  std::string client_secret;
  std::string publishable_key;
  std::string season_id;
  std::string txid;
  std::uint64_t amount = 0;
  std::string currency;
};

// "checkout-gf.html?cs=…&pk=…&season=…&txid=…&amount=…&currency=…".
std::string checkout_gf_page_url(const GfCheckoutArgs& args);

// The page's own content policy.
std::string checkout_gf_policy();

// The page's secure-context probe: true or false for ".../secure-context?value=true|false".
std::optional<bool> secure_context_value(std::string_view address);

// The hand-over: (done, status) for an own "checkout-gf.html" address with a non-empty "done".
std::optional<std::pair<std::string, std::optional<std::string>>> gf_checkout_handover(std::string_view address);

// The window's handlers (main thread).
bool checkout_gf_navigation(std::string_view address);
void checkout_gf_page(std::string_view address, platform::PageResponse& response);
void checkout_gf_window_events(platform::Windows& windows, std::uint64_t generation, const platform::PageLoad& load);
void checkout_gf_window_closed(platform::Windows& windows, std::uint64_t generation,
                               const platform::WindowEvent& event);

// The confirmation of a handed-over payment: POST "/api/payment/stripe/confirm-intent", then
// "checkout-gf:finished", the record forgotten and the window destroyed.
boost::asio::awaitable<void> confirm_gf_payment(platform::Windows& windows, std::shared_ptr<net::Net> net,
                                                std::string season_id, std::string txid,
                                                std::optional<std::string> status, std::uint64_t generation);

// `open_checkout_gf_window`.
boost::asio::awaitable<std::expected<void, std::string>> open_checkout_gf_window(platform::Windows& windows,
                                                                                 GfCheckoutArgs args);

}  // namespace docs
