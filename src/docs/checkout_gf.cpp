/*
 * Runs the card payment window on a page of the program and confirms the payment with the server
 * once the page reports it. A single slot, guarded by gf_payment_lock(), holds the pending payment
 * and the generation of the window it belongs to. Opening or reusing the window fills the slot,
 * and a page load carrying a "done" value marks it as confirming and starts confirm_gf_payment.
 * That coroutine emits the result, empties the slot and destroys the window. While a payment is
 * confirming, a new one is refused.
 */
#include "docs/checkout_gf.hpp"

#include <atomic>

#include "core/percent.hpp"
#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "docs/provider_records.hpp"
#include "docs/web_address.hpp"
#include "net/authorised.hpp"
#include "shell/log.hpp"
#include "shell/main_thread.hpp"

namespace docs {

namespace {

constexpr std::string_view kConfirmPath = "/api/payment/stripe/confirm-intent";

// Numbers the windows: callers add 1 to the old value, so the first window is generation 1. A
// number may be skipped when opening is refused.
std::atomic<std::uint64_t>& window_generation() {
  static std::atomic<std::uint64_t> g{0};
  return g;
}

// A record as an event's payload, its fields in their declared order.
template <typename T>
std::string payload(const T& record) {
  return core::json::to_text(record);
}

platform::WindowSpec checkout_gf_spec(std::string page) {
  platform::WindowSpec spec;
  spec.label = std::string(kCheckoutGfLabel);
  spec.page = std::move(page);
  spec.title = "Payment \u2014 Corvantis";
  spec.width = 480;
  spec.height = 720;
  spec.min_width = 420;
  spec.min_height = 600;
  spec.navigation = checkout_gf_navigation;
  spec.page_hook = checkout_gf_page;
  return spec;
}

// Each handler keeps its window's generation by value, so a late event from an old window cannot
// clear the slot of a newer one.
void attach_handlers(platform::Windows& windows, std::uint64_t generation) {
  platform::Windows* w = &windows;
  (void)windows.set_page_load_handler(kCheckoutGfLabel, [w, generation](const platform::PageLoad& load) {
    checkout_gf_window_events(*w, generation, load);
  });
  (void)windows.set_event_handler(
      kCheckoutGfLabel, [w, generation](platform::WindowEvent& e) { checkout_gf_window_closed(*w, generation, e); });
}

std::expected<void, std::string> open_new(platform::Windows& windows, const GfCheckoutArgs& args,
                                          const std::string& page) {
  std::uint64_t generation = window_generation().fetch_add(1) + 1;
  {
    std::lock_guard lock(gf_payment_lock());
    // Recorded before the window is created, so the slot is filled by the time its page can
    // report. A payment still confirming stops the opening here.
    if (auto recorded = gf_payment_record(args.txid, args.season_id, generation); !recorded) return recorded;
  }
  if (auto built = windows.create(checkout_gf_spec(page)); !built) {
    std::lock_guard lock(gf_payment_lock());
    // No window came up to send a closing event, so the record is taken back here.
    gf_payment_forget(generation);
    return std::unexpected(built.error());
  }
  attach_handlers(windows, generation);
  (void)windows.focus(kCheckoutGfLabel);
  return {};
}

// Sends the open window to a new payment page. The window keeps its generation, because its
// handlers were attached with that number.
std::expected<void, std::string> reuse(platform::Windows& windows, const GfCheckoutArgs& args,
                                       const std::string& page) {
  auto current = windows.address(kCheckoutGfLabel);
  if (!current) return std::unexpected("the payment window could not be reused: " + current.error());
  // The page is a relative address, so it is resolved against what the window shows now.
  auto target = resolve_address(*current, page);
  // Both the present page and the target must be the program's own; otherwise the window is
  // destroyed and the user has to start again.
  if (!is_app_url(*current) || !target || !is_app_url(target->text)) {
    shell::log_line("checkout-gf",
                    "the payment window was on " + host_or_mark(*current) + "; closed rather than reused");
    (void)windows.destroy(kCheckoutGfLabel);
    return std::unexpected(
        std::string("The payment window was not where it should be and has been closed. Try again."));
  }
  {
    // Held across the check, the navigation and the record, so that no confirmation can start or
    // end between them.
    std::lock_guard lock(gf_payment_lock());
    auto& slot = gf_payment_slot();
    // A window without a slot is one whose payment has ended: confirm_gf_payment empties the slot
    // just before it destroys the window.
    if (!slot) return std::unexpected(std::string("The previous payment window is closing. Try again."));
    // Checked before navigating, so a window whose payment is being confirmed is not sent away. It
    // also means the record below cannot be refused, which is why its result is dropped.
    if (auto free = gf_payment_confirming_check(); !free) return free;
    if (auto sent = windows.navigate(kCheckoutGfLabel, target->text); !sent)
      return std::unexpected("the payment window could not be reused: " + sent.error());
    (void)gf_payment_record(args.txid, args.season_id, slot->generation);
  }
  (void)windows.focus(kCheckoutGfLabel);
  return {};
}

}  // namespace

// The gf_payment_* functions below do not take this lock; their callers hold it. The mutex is not
// recursive, so locking it again inside them would hang.
std::mutex& gf_payment_lock() {
  static std::mutex m;
  return m;
}

std::optional<PendingGfPayment>& gf_payment_slot() {
  static std::optional<PendingGfPayment> slot;
  return slot;
}

std::expected<void, std::string> gf_payment_record(std::string txid, std::string season_id, std::uint64_t generation) {
  auto& slot = gf_payment_slot();
  if (auto free = gf_payment_confirming_check(); !free) return free;
  PendingGfPayment next{std::move(txid), std::move(season_id), std::nullopt, generation, false};
  // Only a reuse keeps the payment it replaces, and only one step back: after T1, T2 and T3 in the
  // same window, the slot holds T3 with T2 as previous. A new generation starts with no previous
  // payment.
  if (slot && slot->generation == generation) next.previous = std::make_pair(slot->txid, slot->season_id);
  slot = std::move(next);
  return {};
}

std::expected<void, std::string> gf_payment_confirming_check() {
  const auto& slot = gf_payment_slot();
  if (slot && slot->confirming) return std::unexpected(std::string(kConfirming));
  return {};
}

// Claims the reported payment for confirming and returns its txid and season id. Setting the flag
// makes this a one-time claim: a second report, as when the page loads again, gets nullopt and
// starts no second confirmation. An unknown txid gets nullopt too and leaves the slot unchanged.
std::optional<std::pair<std::string, std::string>> gf_payment_intent_check(std::string_view txid) {
  auto& slot = gf_payment_slot();
  if (!slot || slot->confirming) return std::nullopt;
  if (slot->txid == txid) {
    slot->confirming = true;
    return std::make_pair(slot->txid, slot->season_id);
  }
  // The replaced payment may still finish after the window was sent to the next one, so its txid
  // is accepted as well.
  if (slot->previous && slot->previous->first == txid) {
    slot->confirming = true;
    return slot->previous;
  }
  return std::nullopt;
}

void gf_payment_forget(std::uint64_t generation) {
  auto& slot = gf_payment_slot();
  // A confirming payment stays in the slot even when its window closes, so it still blocks a new
  // one until gf_payment_forget_after_confirm runs.
  if (slot && slot->generation == generation && !slot->confirming) slot.reset();
}

// Unlike gf_payment_forget, this clears a confirming slot; the generation check still protects the
// record of another window.
void gf_payment_forget_after_confirm(std::uint64_t generation) {
  auto& slot = gf_payment_slot();
  if (slot && slot->generation == generation) slot.reset();
}

std::string checkout_gf_page_url(const GfCheckoutArgs& a) {
  using core::percent_encode;
  // Text values are percent-encoded so that a "&" or "=" inside one cannot split the query; the
  // amount is a plain number.
  return "checkout-gf.html?cs=" + percent_encode(a.client_secret) + "&pk=" + percent_encode(a.publishable_key) +
         "&season=" + percent_encode(a.season_id) + "&txid=" + percent_encode(a.txid) +
         "&amount=" + std::to_string(a.amount) + "&currency=" + percent_encode(a.currency);
}

// With default-src 'none', a kind of resource that no other directive names is refused, so a page
// that needs a new kind needs a new directive here.
std::string checkout_gf_policy() {
  // The card-payment provider's hosts, as it publishes them for a policy around its card form.
  return "default-src 'none'; "
         "script-src 'self' https://js.stripe.com https://*.js.stripe.com; "
         "frame-src https://js.stripe.com https://*.js.stripe.com https://hooks.stripe.com https://m.stripe.network; "
         "connect-src https://api.stripe.com https://m.stripe.network https://q.stripe.com https://r.stripe.com; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: https://*.stripe.com; "
         "font-src 'self'; base-uri 'none'; form-action 'none'";
}

// Reads the page's report of window.isSecureContext. nullopt means the address is no such report,
// which is different from a reported false.
std::optional<bool> secure_context_value(std::string_view address) {
  auto mark = address.find('?');
  std::string_view before = address.substr(0, mark);
  if (!before.ends_with("/secure-context")) return std::nullopt;
  std::string_view query = mark == std::string_view::npos ? std::string_view() : address.substr(mark + 1);
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // The first "value=" piece decides: "x=1&value=true" skips "x=1" and gives true, while
    // "value=1" gives nullopt even if a valid piece follows.
    if (piece.starts_with("value=")) {
      std::string_view v = piece.substr(6);
      if (v == "true") return true;
      if (v == "false") return false;
      return std::nullopt;
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::optional<std::pair<std::string, std::optional<std::string>>> gf_checkout_handover(std::string_view address) {
  if (!is_app_url(address)) return std::nullopt;
  auto a = parse_address(address);
  if (!a || !a->path.ends_with("checkout-gf.html")) return std::nullopt;
  std::optional<std::string> done, status;
  // If a key is repeated, the last one wins. A missing or empty "done" means there is no handover,
  // while a missing status is passed on as nullopt.
  for (auto& [key, value] : form_pairs(a->query.value_or(""))) {
    if (key == "done") done = value;
    if (key == "status") status = value;
  }
  if (!done || done->empty()) return std::nullopt;
  return std::make_pair(std::move(*done), std::move(status));
}

bool checkout_gf_navigation(std::string_view address) {
  if (is_app_url(address)) return true;
  // Any https page may load; an address that does not parse is refused along with other schemes.
  if (auto a = parse_address(address); a && a->scheme == "https") return true;
  shell::log_line("checkout-gf", "refused navigation to " + scheme_and_host(address));
  return false;
}

void checkout_gf_page(std::string_view address, platform::PageResponse& response) {
  // The report is only logged and is answered with 204 and no body, so the content type is removed
  // both from its own field and from the headers.
  if (auto probe = secure_context_value(address)) {
    shell::log_line("checkout-gf",
                    std::string("window.isSecureContext = ") + (*probe ? "true" : "false") + " in the payment window");
    response.status = 204;
    response.set_body({});
    response.content_type.clear();
    std::erase_if(response.headers, [](const auto& h) { return h.first == "Content-Type"; });
    return;
  }
  auto a = parse_address(address);
  if (!a || !a->path.ends_with("checkout-gf.html")) return;
  // The old policy is removed first because browsers enforce every policy they receive, so a
  // stricter one left in place would still block the card form.
  std::erase_if(response.headers, [](const auto& h) { return h.first == "Content-Security-Policy"; });
  response.headers.emplace_back("Content-Security-Policy", checkout_gf_policy());
}

void checkout_gf_window_events(platform::Windows& windows, std::uint64_t generation, const platform::PageLoad& load) {
  auto handover = gf_checkout_handover(load.address);
  if (!handover) return;
  auto& [done, status] = *handover;
  bool was_current = false;
  std::optional<std::pair<std::string, std::string>> taken;
  {
    std::lock_guard lock(gf_payment_lock());
    // Read under the same lock as the claim, so both describe the same slot; it only decides
    // whether the extra log line is written.
    was_current = gf_payment_slot() && gf_payment_slot()->txid == done;
    taken = gf_payment_intent_check(done);
  }
  // Nothing to do for a txid that is unknown or already being confirmed.
  if (!taken) return;
  if (!was_current)
    shell::log_line("checkout-gf",
                    "the page reports the intent this window was sent away from \u2014 its confirmPayment finished "
                    "after the second Pay; confirming that one");
  shell::log_line("checkout-gf",
                  "the page reports the payment presented (" + status.value_or("no status") + "); confirming");
  (void)windows.emit_text("checkout-gf:settling", payload(GfCheckoutSettling{taken->first, taken->second}));
  auto runtime = core::find_object<core::Runtime>();
  if (!runtime) return;
  runtime->spawn(
      confirm_gf_payment(windows, core::find_object<net::Net>(), taken->second, taken->first, status, generation));
}

void checkout_gf_window_closed(platform::Windows& windows, std::uint64_t generation,
                               const platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::Destroyed) return;
  {
    std::lock_guard lock(gf_payment_lock());
    // Does nothing while a confirmation runs, so closing the window early does not lose the
    // payment; the closed event is sent either way.
    gf_payment_forget(generation);
  }
  (void)windows.emit("checkout-gf:closed", nullptr);
}

boost::asio::awaitable<void> confirm_gf_payment(platform::Windows& windows, std::shared_ptr<net::Net> net,
                                                std::string season_id, std::string txid,
                                                std::optional<std::string> status, std::uint64_t generation) {
  // The outcome starts as pending and becomes settled only when the server answers with "paid" set
  // to true. No net object, a failed request or any other answer leaves it pending.
  GfCheckoutFinished finished{GfCheckoutOutcome::pending_webhook, txid, season_id, status};
  if (net) {
    net::TargetRequest request;
    request.target = net::Target::gf;
    request.method = "POST";
    request.path = std::string(kConfirmPath);
    request.body = nlohmann::json{{"seasonId", season_id}, {"txid", txid}};
    auto answer = co_await net::request_for_target(*net, std::move(request));
    if (!answer) {
      shell::log_line("checkout-gf",
                      "confirm-intent did not answer settled; the webhook will finish it: " + answer.error().fmt());
    } else if (answer->is_object() && answer->contains("paid") && (*answer)["paid"] == true) {
      finished.outcome = GfCheckoutOutcome::settled;
    }
  }
  auto end = [&windows, finished, generation] {
    (void)windows.emit_text("checkout-gf:finished", payload(finished));
    {
      // The lock is released before the window is destroyed, because the handler for its closing
      // takes the same lock.
      std::lock_guard lock(gf_payment_lock());
      gf_payment_forget_after_confirm(generation);
    }
    (void)windows.destroy(kCheckoutGfLabel);
    return true;
  };
  // Emitting the result, emptying the slot and destroying the window happen in one main-thread
  // step, in that order.
  co_await shell::on_main(std::move(end));
}

boost::asio::awaitable<std::expected<void, std::string>> open_checkout_gf_window(platform::Windows& windows,
                                                                                 GfCheckoutArgs args) {
  // Amount and currency are not checked here.
  if (args.client_secret.empty() || args.publishable_key.empty() || args.season_id.empty() || args.txid.empty())
    co_return std::unexpected(std::string("the payment intent is missing a field this page cannot do without"));
  // Built before `args` is moved into the lambda.
  std::string page = checkout_gf_page_url(args);
  auto show = [&windows, args = std::move(args), page = std::move(page)] {
    // Whether a window exists is asked on the main thread, in the same step that reuses or creates
    // it, so the answer is not stale.
    return windows.exists(kCheckoutGfLabel) ? reuse(windows, args, page) : open_new(windows, args, page);
  };
  co_return co_await shell::on_main(std::move(show));
}

}  // namespace docs
