#pragma once

// Addresses as the document, link and window code reads them: parsed into scheme, host, port,
// path and query, written back in their normal form, resolved against the address of a
// window, and told apart as the program's own pages or outside ones.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace docs {

struct WebAddress {
  std::string scheme;  // lower case
  std::string host;    // lower case, without the port; empty when the address has none
  std::optional<std::string> port;
  std::string path;                  // as written, "/" at least for an address with a host
  std::optional<std::string> query;  // without the "?"
  std::string text;                  // the whole address in its normal form
};

// An absolute address, or none when it does not parse.
std::optional<WebAddress> parse_address(std::string_view text);

// `relative` resolved against the absolute `base`, or none.
std::optional<WebAddress> resolve_address(std::string_view base, std::string_view relative);

// Whether an address is one of the program's own packaged pages: scheme and host are those of
// the origin the shell serves them from; port, path and query play no part.
bool is_app_url(std::string_view address);

// The scheme, "://" and the host ("?" when there is none) of an address, for a log line.
std::string scheme_and_host(std::string_view address);

// The host of an address for a log line, "?" when it has none.
std::string host_or_mark(std::string_view address);

// scheme "://" host, with ":" port when the address names one.
std::string url_origin(const WebAddress& address);

// The address with the pair name=value (form-encoded) appended to its query.
std::string with_query_pair(const WebAddress& address, std::string_view name, std::string_view value);

// A query read as form-encoded pairs: "+" is a blank, percent escapes are resolved.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

// A host setting without its ":port", for comparing it with an address's host.
std::string_view host_without_port(std::string_view host);

// Whether an https address is on the service named by a host setting ("host" or "host:port"):
// the scheme, the host and the port (443 when absent) all alike, so that a token meant for the
// service never goes to another program listening on another port of the same machine.
bool on_service_host(const WebAddress& address, std::string_view host_setting);

}  // namespace docs
