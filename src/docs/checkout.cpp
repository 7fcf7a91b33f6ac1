/*
 * Opens or reuses the payment window and watches its page loads for the portal's return address.
 * open_checkout_window checks the address and looks up the portal host off the session, then
 * show_checkout runs on the main thread and stores that host. Each later page load is compared
 * with the stored host; a match emits the finished event and destroys the window.
 */
#include "docs/checkout.hpp"

#include <mutex>

#include "docs/web_address.hpp"
#include "shell/log.hpp"
#include "shell/main_thread.hpp"

namespace docs {

namespace {

// The portal host the last payment window was opened for; replaced by every open or reuse.
struct ReturnHost {
  std::mutex mutex;
  std::optional<std::string> host;
};
ReturnHost& return_host() {
  static ReturnHost r;
  return r;
}

void set_return_host(std::string host) {
  std::lock_guard lock(return_host().mutex);
  return_host().host = std::move(host);
}

platform::WindowSpec checkout_spec(const std::string& address) {
  platform::WindowSpec spec;
  spec.label = std::string(kCheckoutLabel);
  spec.address = address;
  spec.title = "Payment \u2014 Corvantis";
  spec.width = 520;
  spec.height = 760;
  spec.min_width = 420;
  spec.min_height = 620;
  spec.navigation = checkout_navigation;
  spec.scripts = {std::string(kNoDialogsScript)};
  // The portal's page calls nothing of the core; a page of the program's own shown here
  // may still set the window's title.
  spec.access = {.bridge = false, .shell_operations = true};
  return spec;
}

std::expected<void, std::string> show_checkout(platform::Windows& windows, const std::string& address,
                                               const std::string& host) {
  if (windows.exists(kCheckoutLabel)) {
    // The handlers set when the window was created stay in place, so reuse only navigates.
    if (auto sent = windows.navigate(kCheckoutLabel, address); !sent)
      return std::unexpected("the payment window could not be reused: " + sent.error());
    // Stored only after the navigation was accepted: if it fails, the page still showing is judged
    // by its own host.
    set_return_host(host);
    (void)windows.focus(kCheckoutLabel);
    return {};
  }
  // Stored before the window exists, so its page loads are never compared with the host of an
  // earlier payment.
  set_return_host(host);
  if (auto built = windows.create(checkout_spec(address)); !built) return std::unexpected(built.error());
  // The handlers keep this pointer after the call returns, so the Windows object must outlive the
  // window.
  platform::Windows* w = &windows;
  (void)windows.set_page_load_handler(kCheckoutLabel,
                                      [w](const platform::PageLoad& load) { checkout_window_events(*w, load); });
  (void)windows.set_event_handler(kCheckoutLabel, [w](platform::WindowEvent& e) { checkout_window_closed(*w, e); });
  (void)windows.focus(kCheckoutLabel);
  return {};
}

}  // namespace

bool parse_checkout_return(std::string_view address, const std::optional<std::string>& expected_host) {
  if (!expected_host) return false;
  auto a = parse_address(address);
  if (!a || a->scheme != "https" || a->host != host_without_port(*expected_host)) return false;
  // The query test is a substring search, so any value after "payment-success=" counts, while the
  // failure path must match in full.
  return (a->query && a->query->find("payment-success=") != std::string::npos) || a->path == "/velthra/payment-failed";
}

bool checkout_navigation(std::string_view address) {
  // The program's own pages pass first, whatever their scheme; an address that does not parse is
  // refused.
  if (is_app_url(address)) return true;
  if (auto a = parse_address(address); a && a->scheme == "https") return true;
  shell::log_line("checkout", "refused navigation to " + scheme_and_host(address));
  return false;
}

void checkout_window_events(platform::Windows& windows, const platform::PageLoad& load) {
  std::optional<std::string> host;
  {
    // The host is copied out so that the lock is not held while the window is destroyed.
    std::lock_guard lock(return_host().mutex);
    host = return_host().host;
  }
  if (!parse_checkout_return(load.address, host)) return;
  (void)windows.emit("checkout:finished", nullptr);
  (void)windows.destroy(kCheckoutLabel);
}

void checkout_window_closed(platform::Windows& windows, const platform::WindowEvent& event) {
  if (event.kind == platform::WindowEvent::Kind::Destroyed) (void)windows.emit("checkout:closed", nullptr);
}

boost::asio::awaitable<std::expected<void, std::string>> open_checkout_window(platform::Windows& windows,
                                                                              std::shared_ptr<net::Net> net,
                                                                              std::string url) {
  auto parsed = parse_address(url);
  if (!parsed) co_return std::unexpected(std::string("that payment page is not a valid address"));
  if (parsed->scheme != "https") co_return std::unexpected(std::string("a payment page must be https"));
  std::optional<std::string> host;
  {
    // The session pointer is used only under this read lock; the host is copied out and the lock
    // released before the switch to the main thread.
    auto lock = co_await net->session_lock.read();
    if (const net::TenantSession* t = net->session.current_olympiad()) host = net->hosts().brand_host(t->brand);
  }
  if (!host) co_return std::unexpected(std::string("Choose an olympiad before paying for an exam."));
  // Address and host are captured by value because the call runs later, on the main thread.
  auto show = [&windows, address = parsed->text, host = *host] { return show_checkout(windows, address, host); };
  co_return co_await shell::on_main(std::move(show));
}

}  // namespace docs
