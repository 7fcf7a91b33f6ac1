/*
 * Reads addresses through libcurl's URL handle and copies the parts into a plain WebAddress, so
 * that no caller has to hold or free a curl object. parse_address and resolve_address both end in
 * read, which puts scheme and host in lower case; the comparisons further down rely on this and
 * compare plain strings. The helpers for log lines put "?" where a host is missing, so they have
 * an answer for unreadable text too. The form functions near the end work on the text alone,
 * without curl.
 */
#include "docs/web_address.hpp"

#include <memory>

#include <curl/curl.h>

#include "net/address.hpp"
#include "platform/windows.hpp"

namespace docs {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Lets addresses parse whose scheme libcurl cannot transfer, and has characters that need it, such
// as a blank, percent-encoded instead of refused.
constexpr unsigned kFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  // curl allocated the text, so it is freed with curl_free once the copy is made.
  curl_free(value);
  return out;
}

std::string lower(std::string s) {
  // Changes ASCII letters only, so the result does not depend on the locale.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::optional<WebAddress> read(CURLU* u) {
  auto scheme = part(u, CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  WebAddress a;
  a.scheme = lower(*scheme);
  a.host = lower(part(u, CURLUPART_HOST).value_or(""));
  // Puts the lower-case host back into the handle before the whole address is read from it below;
  // otherwise the text would keep the host's original case while the host field did not.
  if (!a.host.empty()) curl_url_set(u, CURLUPART_HOST, a.host.c_str(), 0);
  a.port = part(u, CURLUPART_PORT);
  a.path = part(u, CURLUPART_PATH).value_or("/");
  a.query = part(u, CURLUPART_QUERY);
  auto text = part(u, CURLUPART_URL);
  if (!text) return std::nullopt;
  a.text = std::move(*text);
  return a;
}

// The scheme of a text that starts with one (letters, then letters, digits, "+", "-", "."),
// lower case; empty otherwise.
std::string leading_scheme(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // A digit or sign counts only after the first character: "ab1:x" gives "ab1", while "1ab:x"
    // gives an empty string.
    if (!letter && !(i > 0 && other)) return {};
  }
  return lower(std::string(text.substr(0, colon)));
}

}  // namespace

std::optional<WebAddress> parse_address(std::string_view text) {
  Url u(curl_url());
  if (!u) return std::nullopt;
  std::string s(text);
  // c_str() ends at the first NUL, so curl would parse only the part before it and the rest would
  // be dropped silently.
  if (s.find('\0') != std::string::npos) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), kFlags) != CURLUE_OK) return std::nullopt;
  return read(u.get());
}

std::optional<WebAddress> resolve_address(std::string_view base, std::string_view relative) {
  Url u(curl_url());
  if (!u) return std::nullopt;
  std::string b(base), r(relative);
  if (b.find('\0') != std::string::npos || r.find('\0') != std::string::npos) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, b.c_str(), kFlags) != CURLUE_OK) return std::nullopt;
  // The handle already holds the base, so curl resolves this second address against it instead of
  // starting afresh.
  if (curl_url_set(u.get(), CURLUPART_URL, r.c_str(), kFlags) != CURLUE_OK) return std::nullopt;
  return read(u.get());
}

bool is_app_url(std::string_view address) {
  // Parsed once, at the first call; should that parse fail, every later call answers false.
  static const std::optional<WebAddress> own = parse_address(std::string(platform::own_pages_origin()) + "/");
  auto a = parse_address(address);
  // The port too: a development run's pages are on a port of this computer's own host.
  return own && a && a->scheme == own->scheme && a->host == own->host && a->port == own->port;
}

std::string scheme_and_host(std::string_view address) {
  if (auto a = parse_address(address)) return a->scheme + "://" + (a->host.empty() ? "?" : a->host);
  return leading_scheme(address) + "://?";
}

std::string host_or_mark(std::string_view address) {
  auto a = parse_address(address);
  return a && !a->host.empty() ? a->host : "?";
}

bool on_service_host(const WebAddress& address, std::string_view host_setting) {
  auto service = parse_address("https://" + std::string(host_setting) + "/");
  if (!service || address.scheme != "https") return false;
  return address.host == service->host && address.port.value_or("443") == service->port.value_or("443");
}

std::string url_origin(const WebAddress& address) {
  std::string out = address.scheme + "://" + (address.host.empty() ? "localhost" : address.host);
  if (address.port) out += ":" + *address.port;
  return out;
}

std::string with_query_pair(const WebAddress& address, std::string_view name, std::string_view value) {
  std::string pair = net::form_encode(name) + "=" + net::form_encode(value);
  std::string text = address.text;
  std::string fragment;
  if (auto hash = text.find('#'); hash != std::string::npos) {
    fragment = text.substr(hash);
    text.erase(hash);
  }
  if (text.find('?') == std::string::npos)
    text += "?";
  else if (!text.ends_with('?') && !text.ends_with('&'))
    text += "&";
  return text + pair + fragment;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter "A". An escape that is cut short or has no hex
      // digits is kept as written.
      out += char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}
}  // namespace

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    // Pieces are split before decoding, so an escaped "&" or "=" stays part of its value. Only the
    // first "=" separates: "a=b=c" gives "a" and "b=c", and a bare "a" gets an empty value.
    out.emplace_back(form_decode(piece.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1)));
  }
  return out;
}

std::string_view host_without_port(std::string_view host) {
  // The colons inside a bracketed IPv6 host do not mark a port, so "[::1]:8443" is cut after the
  // bracket and gives "[::1]".
  if (host.starts_with('[')) {
    auto close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(0, close + 1);
  }
  auto colon = host.rfind(':');
  return colon == std::string_view::npos ? host : host.substr(0, colon);
}

}  // namespace docs
