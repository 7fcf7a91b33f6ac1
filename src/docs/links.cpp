/*
 * Checks links from the pages and passes them to an opener given by the caller, so nothing reaches
 * the browser before the checks are done. The olympiad's site is built from the session's brand,
 * while an outside link must parse as http or https. Both replace the opener's own error with a
 * fixed sentence for the student.
 */
#include "docs/links.hpp"

#include "core/runtime.hpp"
#include "docs/provider_window.hpp"
#include "docs/web_address.hpp"
#include "platform/opener.hpp"
#include "shell/log.hpp"

namespace docs {

OpenAddress system_open_address() {
  return [](std::string address) -> boost::asio::awaitable<std::expected<void, std::string>> {
    auto job = [address = std::move(address)] { return platform::open_address(address); };
    auto opened = co_await core::spawn_blocking(std::move(job));
    // Two results are nested: this one tells that the job itself failed, the inner one what the
    // opener answered.
    if (!opened) co_return std::unexpected(opened.error().message);
    co_return std::move(*opened);
  };
}

boost::asio::awaitable<std::expected<void, std::string>> open_brand_site(std::shared_ptr<net::Net> net,
                                                                         OpenAddress open,
                                                                         std::optional<std::string> path) {
  std::optional<std::string> host;
  {
    // The block ends the read lock before the browser is awaited; the host is kept as a copy.
    auto lock = co_await net->session_lock.read();
    if (const net::TenantSession* t = net->session.current_olympiad()) host = net->hosts().brand_host(t->brand);
  }
  if (!host) co_return std::unexpected(std::string("No olympiad is open."));
  std::string tail;
  // "/news" is kept, while "news" and "/a//b" leave the tail empty and open the start page.
  if (path && path->starts_with("/") && path->find("//") == std::string::npos) tail = *path;
  auto opened = co_await open("https://" + *host + tail);
  if (!opened) co_return std::unexpected(std::string("We could not open your olympiad's site."));
  co_return std::expected<void, std::string>{};
}

boost::asio::awaitable<std::expected<void, std::string>> open_external(OpenAddress open, std::string url,
                                                                       std::optional<LinkSource> source) {
  // An absent source equals neither provider, so such a link goes on to the address checks.
  if (source == LinkSource::codementum || source == LinkSource::codecombat) {
    std::string_view name =
        display_name(*source == LinkSource::codementum ? Provider::codementum : Provider::codecombat);
    shell::log_line("external",
                    "refused to send " + std::string(name) + " to the browser; it opens in the application (tool)");
    co_return std::unexpected(std::string(name) + " opens inside the application, not in your browser.");
  }
  std::string failure = std::string("We could not open ") +
                        (source == LinkSource::grandfinal ? "the Grand Final site" : "that site") + ".";
  auto parsed = parse_address(url);
  if (!parsed || (parsed->scheme != "https" && parsed->scheme != "http")) co_return std::unexpected(failure);
  auto opened = co_await open(parsed->text);
  if (!opened) co_return std::unexpected(failure);
  co_return std::expected<void, std::string>{};
}

}  // namespace docs
