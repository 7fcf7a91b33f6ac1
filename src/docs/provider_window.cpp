/*
 * Runs the single provider window: opens or reuses it, gives it the tool strip, and turns what
 * happens in it into events for the program's pages. Opening checks the address, then moves to the
 * main thread, where a new window gets a number and a random mark. The strip and the watchdog
 * report by sending the window to "tool.html" with that mark, and the load handler accepts a
 * report only when the mark is the current one. The number lets a late watchdog or close event of
 * an earlier window be told apart from the present one.
 */
#include "docs/provider_window.hpp"

#include <atomic>
#include <mutex>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/percent.hpp"
#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "docs/checkout.hpp"
#include "docs/web_address.hpp"
#include "platform/ui.hpp"
#include "settings/appearance.hpp"
#include "shell/log.hpp"
#include "shell/main_thread.hpp"
#include "shell/webview_hardening.hpp"

namespace docs {

namespace {

// The number of the latest provider window, the mark its own reports carry, and the two
// flags that describe it.
struct ProviderState {
  // Number and mark are written together under this mutex, so they belong to the same window. The
  // flags below are atomic and need no lock.
  std::mutex mutex;
  std::uint64_t number = 0;  // behind mutex
  std::string nonce;         // behind mutex
  std::atomic<bool> page_seen{false};
  std::atomic<bool> event_reported{false};
  // Read once when a watchdog starts, so a later change affects only windows opened after it.
  std::atomic<std::int64_t> watchdog_ms{25'000};
};
// One state for the whole process, created on first use, which fits because one label allows one
// window at a time.
ProviderState& state() {
  static ProviderState s;
  return s;
}

std::uint64_t latest_number() {
  std::lock_guard lock(state().mutex);
  return state().number;
}

std::string latest_nonce() {
  std::lock_guard lock(state().mutex);
  return state().nonce;
}

// A provider page began to show: a committed load of an https address. The view's first empty
// load, about:blank and a load that failed before anything arrived (and the view's error page
// for it) do not count.
bool provider_page_arrived(const platform::PageLoad& load) {
  if (load.stage != platform::PageLoad::Stage::Committed || load.failed) return false;
  auto a = parse_address(load.address);
  return a && a->scheme == "https";
}

// Blank text counts as absent: "  " gives none, and " AB 12 " gives "AB 12". Besides the space,
// the characters from tab to carriage return are cut.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// The origin the program's pages are on in the main window, else the shell's own.
std::string page_origin(const platform::Windows& windows) {
  if (auto current = windows.address("main"))
    if (auto parsed = parse_address(*current)) return url_origin(*parsed);
  return std::string(platform::own_pages_origin());
}

platform::WindowSpec tool_spec(const std::string& address, Provider provider, const std::string& configuration) {
  platform::WindowSpec spec;
  spec.label = std::string(kToolLabel);
  spec.address = address;
  spec.title = std::string(display_name(provider)) + " \u2014 Corvantis";
  spec.width = 1180;
  spec.height = 820;
  spec.min_width = 900;
  spec.min_height = 600;
  spec.navigation = tool_navigation;
  spec.scripts = {std::string(kNoDialogsScript)};
  // The strip lives in the program's own script world, where the provider's scripts can
  // neither read its finish address nor call it.
  spec.isolated_scripts = {tool_bar_script(configuration)};
  return spec;
}

boost::asio::awaitable<void> provider_page_watchdog(platform::Windows& windows, std::uint64_t number,
                                                    std::string trouble) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(std::chrono::milliseconds(state().watchdog_ms.load()));
  boost::system::error_code ec;
  // The error is redirected so that a cancelled wait does not throw. It is not examined: a wait
  // that ends early goes through the same checks.
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (state().page_seen.load()) co_return;
  // If window 3 is replaced by window 4 during the wait, the watchdog of 3 stops here and leaves 4
  // to its own. The page_seen flag cannot tell this, since the windows share it.
  if (latest_number() != number) co_return;
  auto act = [&windows, trouble] {
    // Closing a window does not change the number, so a window closed during the wait is noticed
    // only here.
    if (!windows.exists(kToolLabel)) return false;
    shell::log_line("tool", "the provider's page never loaded; showing the trouble page");
    if (parse_address(trouble)) (void)windows.navigate(kToolLabel, trouble);
    return true;
  };
  co_await shell::on_main(std::move(act));
}

std::expected<void, std::string> show_provider(platform::Windows& windows, const WebAddress& address, Provider provider,
                                               const std::optional<Strip>& strip) {
  std::string origin = page_origin(windows);
  // An open window only gets a new address. Its number, mark and handlers stay, so the finish
  // address its strip already holds is still accepted.
  if (windows.exists(kToolLabel)) {
    if (auto sent = windows.navigate(kToolLabel, address.text); !sent)
      return std::unexpected("the " + std::string(display_name(provider)) +
                             " window could not be reused: " + sent.error());
    (void)windows.focus(kToolLabel);
    return {};
  }
  std::uint64_t number = 0;
  std::string nonce = core::uuid_v4_string();
  {
    std::lock_guard lock(state().mutex);
    // This must precede the creation below, because the strip's configuration carries the mark and
    // tool_window_events compares reports with the stored one.
    number = ++state().number;
    state().nonce = nonce;
  }
  std::string configuration = strip_configuration(provider, strip, finish_url(origin, nonce));
  shell::log_line("tool", "opening " + std::string(display_name(provider)) + " at " +
                              (address.host.empty() ? std::string("?") : address.host));
  if (auto built = windows.create(tool_spec(address.text, provider, configuration)); !built)
    return std::unexpected(built.error());
  platform::Windows* w = &windows;
  (void)windows.set_page_load_handler(kToolLabel,
                                      [w](const platform::PageLoad& load) { tool_window_events(*w, load); });
  // Values left by the previous window would silence this one: page_seen stops the watchdog, and
  // event_reported drops every report.
  state().page_seen.store(false);
  state().event_reported.store(false);
  shell::harden_webview(windows, kToolLabel);
  settings::apply_stored_appearance(windows);
  (void)windows.set_event_handler(kToolLabel,
                                  [w, number](platform::WindowEvent& e) { tool_window_closed(*w, number, e); });
  // With no runtime registered the window still opens, only without a watchdog.
  if (auto runtime = core::find_object<core::Runtime>())
    runtime->spawn(provider_page_watchdog(windows, number, blocked_url(origin, strip, nonce)));
  (void)windows.focus(kToolLabel);
  (void)windows.emit_text("tool:opened", core::json::to_text(provider));
  return {};
}

}  // namespace

std::string_view display_name(Provider provider) {
  return provider == Provider::codementum ? "Codementum" : "CodeCombat";
}

std::string strip_configuration(Provider provider, const std::optional<Strip>& strip, std::string_view finish_url) {
  Strip s = strip.value_or(Strip{});
  // The ordered type keeps the keys as inserted. Absent values are written as null and not left
  // out, so the strip finds all seven keys even when no strip was given.
  nlohmann::ordered_json c;
  c["provider"] = std::string(display_name(provider));
  c["remainingMs"] = s.remaining_ms ? nlohmann::ordered_json(*s.remaining_ms) : nlohmann::ordered_json(nullptr);
  c["recording"] = s.recording;
  c["supportCode"] = s.support_code ? nlohmann::ordered_json(*s.support_code) : nlohmann::ordered_json(nullptr);
  c["contact"] = s.contact ? nlohmann::ordered_json(*s.contact) : nlohmann::ordered_json(nullptr);
  c["duringExam"] = s.during_exam;
  c["finishUrl"] = std::string(finish_url);
  return c.dump();
}

std::string finish_url(std::string_view page_origin, std::string_view nonce) {
  return std::string(page_origin) + "/tool.html?event=finished&nonce=" + core::percent_encode(nonce);
}

// Built when the window opens, since the watchdog needs it later. A support code of " 42 " adds
// "&code=42"; a blank one adds nothing.
std::string blocked_url(std::string_view page_origin, const std::optional<Strip>& strip, std::string_view nonce) {
  std::string out = std::string(page_origin) + "/tool.html?event=blocked&nonce=" + core::percent_encode(nonce);
  if (!strip) return out;
  if (auto code = trimmed(strip->support_code)) out += "&code=" + core::percent_encode(*code);
  if (auto contact = trimmed(strip->contact)) out += "&contact=" + core::percent_encode(*contact);
  return out;
}

std::optional<ToolPageReport> tool_page_event(std::string_view address) {
  // A page called "tool.html" on a provider's own site is no report, so the origin is tested
  // before the path.
  if (!is_app_url(address)) return std::nullopt;
  auto a = parse_address(address);
  if (!a || !a->path.ends_with("tool.html")) return std::nullopt;
  std::optional<ToolEvent> event;
  std::optional<std::string> nonce;
  // The first event and the first nonce count and repeats are skipped, so
  // "event=finished&event=blocked" is a finish. An unknown first event makes the whole address no
  // report.
  for (const auto& [key, value] : form_pairs(a->query.value_or(""))) {
    if (key == "event" && !event) {
      if (value == "finished")
        event = ToolEvent::finished;
      else if (value == "blocked")
        event = ToolEvent::blocked;
      else
        return std::nullopt;
    } else if (key == "nonce" && !nonce) {
      nonce = value;
    }
  }
  if (!event) return std::nullopt;
  // A missing mark becomes empty text, which can never equal the stored one, so the report is then
  // ignored.
  return ToolPageReport{*event, nonce.value_or("")};
}

// The program's own addresses must pass as well as https ones, or the window could not reach
// "tool.html" to report. A plain http address of an outside site is refused.
bool tool_navigation(std::string_view address) {
  bool allowed = is_app_url(address);
  if (!allowed)
    if (auto a = parse_address(address)) allowed = a->scheme == "https";
  shell::log_line("tool", std::string(allowed ? "allowed" : "refused") + " navigation to " + scheme_and_host(address));
  return allowed;
}

void tool_window_events(platform::Windows& windows, const platform::PageLoad& load) {
  auto report = tool_page_event(load.address);
  if (!report) {
    if (provider_page_arrived(load)) state().page_seen.store(true);
    return;
  }
  // Only the addresses this window's strip and watchdog were given carry its mark: a page
  // that sends the window to "tool.html" by itself reports nothing.
  std::string nonce = latest_nonce();
  if (nonce.empty() || report->nonce != nonce) {
    // One load passes through several stages, and this keeps the log to one line for it.
    if (load.stage == platform::PageLoad::Stage::Committed)
      shell::log_line("tool", "ignored a report on tool.html that the strip did not make");
    return;
  }
  // The exchange lets the first report through and drops the rest, including the later stages of
  // the same load, until a new window resets the flag.
  if (state().event_reported.exchange(true)) return;
  bool finished = report->event == ToolEvent::finished;
  shell::log_line("tool", std::string("the provider window reported ") + (finished ? "Finished" : "Blocked"));
  (void)windows.emit("tool:event", finished ? "finished" : "blocked");
  if (finished) {
    platform::Windows* w = &windows;
    // Destroying is posted, not done here, because this runs inside the load handler of the very
    // window that would go. A blocked window stays open with its trouble page.
    platform::ui::post([w] { (void)w->destroy(kToolLabel); });
  }
}

void tool_window_closed(platform::Windows& windows, std::uint64_t number, const platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::Destroyed) return;
  // When window 2 is opened before the destruction of window 1 is reported, the numbers differ and
  // nothing is sent; otherwise the pages would take the new window for closed.
  if (latest_number() == number) (void)windows.emit("tool:closed", nullptr);
}

void set_provider_watchdog_delay(std::chrono::milliseconds delay) { state().watchdog_ms.store(delay.count()); }

boost::asio::awaitable<std::expected<void, std::string>> open_provider_window(platform::Windows& windows,
                                                                              std::string url, Provider provider,
                                                                              std::optional<Strip> strip) {
  auto parsed = parse_address(url);
  if (!parsed || parsed->scheme != "https")
    co_return std::unexpected("We could not open " + std::string(display_name(provider)) + ".");
  // The job owns the address and strip, but holds the windows by reference, so that object must
  // outlive the wait.
  auto show = [&windows, address = std::move(*parsed), provider, strip = std::move(strip)] {
    return show_provider(windows, address, provider, strip);
  };
  co_return co_await shell::on_main(std::move(show));
}

std::expected<void, std::string> tool_update(platform::Windows& windows, const Strip& strip) {
  // No window means nothing to update, which counts as success.
  if (!windows.exists(kToolLabel)) return {};
  nlohmann::ordered_json next;
  next["recording"] = strip.recording;
  next["remainingMs"] =
      strip.remaining_ms ? nlohmann::ordered_json(*strip.remaining_ms) : nlohmann::ordered_json(nullptr);
  // Dumped twice on purpose: the inner text {"recording":true} becomes the quoted literal
  // "{\"recording\":true}", which JSON.parse in the script turns back into an object.
  std::string literal = nlohmann::json(next.dump()).dump();
  std::string script = "if (window.__corvantisBar) window.__corvantisBar.update(JSON.parse(" + literal + "));";
  // The strip's world, not the page's: the page cannot see window.__corvantisBar.
  // A failure reported at once is the answer; one that comes later is only logged.
  auto failure = std::make_shared<std::optional<std::string>>();
  auto answered = std::make_shared<bool>(false);
  windows.evaluate(
      kToolLabel, std::move(script),
      [failure, answered](const std::expected<nlohmann::json, std::string>& r) {
        if (r) return;
        if (*answered)
          shell::log_line("tool", "the strip could not be updated: " + r.error());
        else
          *failure = r.error();
      },
      platform::ScriptWorld::isolated);
  *answered = true;
  // Filled only if the callback ran inside evaluate, before answered was set.
  if (*failure) return std::unexpected(**failure);
  return {};
}

void close_provider_window(platform::Windows& windows) {
  // The number is left as it is, so the Destroyed event of this window still matches the latest
  // one and is passed on as "tool:closed".
  if (windows.exists(kToolLabel)) (void)windows.destroy(kToolLabel);
}

}  // namespace docs
