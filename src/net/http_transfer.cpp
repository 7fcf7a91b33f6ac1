// One request on its way through libcurl: its connection's bookkeeping, the answer's headers
// and body as they arrive, the body it sends, and what kind of failure its end was.

#include "net/http_transfer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "net/trust_store.hpp"
#include "platform/sockets.hpp"

namespace net::http::transfer {

namespace {

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The socket of the connection libcurl is about to write on, found by the addresses it names.
SocketUse* find_socket(SocketSet& sockets, const char* peer_ip, int peer_port, int local_port, curl_socket_t& fd_out) {
  for (auto& [fd, use] : sockets.uses) {
    const auto socket = static_cast<platform::sockets::Socket>(fd);
    if (platform::sockets::local_port_of(socket) != local_port) continue;
    auto peer = platform::sockets::peer_of(socket);
    if (!peer || peer->port != peer_port || (peer_ip && peer->ip != peer_ip)) continue;
    fd_out = fd;
    return &use;
  }
  return nullptr;
}

// Whether a reused connection may no longer carry a request that must not go twice: it has
// been idle too long, or the server has already spoken on it: its TLS close_notify, its end
// of the stream, or a reset. Nothing is due from the server between two requests, so anything
// there means it has closed (libcurl's own check counts a waiting close_notify as life).
bool unsafe_to_reuse(const SocketSet& sockets, curl_socket_t fd, const SocketUse& use, Clock::duration safe_idle) {
  if (use.transfers == 0 && sockets.idle_for(use) >= safe_idle) return true;
  return platform::sockets::has_news(static_cast<platform::sockets::Socket>(fd));
}

// Whether a failed connection says that this computer has no network at all, rather than
// that the server is down or refuses: a name that does not resolve, or no route out. (A host
// that is unreachable on a working network is the server's trouble, not this computer's.)
bool no_network_errno(long os_errno) { return os_errno == ENETUNREACH || os_errno == ENETDOWN; }

}  // namespace

Clock::duration SocketSet::idle_for(const SocketUse& use) const {
  const Clock::duration mono = now() - use.idle_since;
  // A wall clock set back says nothing of the span; the monotonic one still does.
  const auto wall = std::chrono::duration_cast<Clock::duration>(clock->wall_now() - use.idle_since_wall);
  return std::max(mono, wall);
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::optional<Origin> origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<Origin> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      Origin o{scheme, host, port};
      std::transform(o.host.begin(), o.host.end(), o.host.begin(),
                     [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
      out = std::move(o);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

void remove_headers(Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return iequals(h.name, name); });
}

void leave_socket(Transfer& t) {
  if (t.socket == CURL_SOCKET_BAD || !t.sockets) return;
  if (auto it = t.sockets->uses.find(t.socket); it != t.sockets->uses.end() && it->second.serial == t.socket_serial) {
    if (it->second.transfers > 0 && --it->second.transfers == 0) t.sockets->mark_idle(it->second);
  }
  t.socket = CURL_SOCKET_BAD;
}

// libcurl calls this right before it sends the request on a connection it made or reused.
// A second call without any answer byte in between is libcurl sending the same request
// again after the connection died; refused where a repeat could do harm. Before the first
// send of such a request on a reused connection, a connection the server has closed is
// given up: nothing was written, so the request goes once on a new one instead.
int on_prereq(void* p, char* peer_ip, char*, int peer_port, int local_port) {
  auto* t = static_cast<Transfer*>(p);
  if (t->attempts > 0 && !t->answer_begun && t->guard_resend) {
    t->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  curl_socket_t fd = CURL_SOCKET_BAD;
  SocketUse* use = t->sockets ? find_socket(*t->sockets, peer_ip, peer_port, local_port, fd) : nullptr;
  if (t->attempts == 0 && t->guard_resend && !t->opened_socket && !t->went_fresh && use &&
      unsafe_to_reuse(*t->sockets, fd, *use, t->safe_idle)) {
    t->stale_connection = true;
    return CURL_PREREQFUNC_ABORT;
  }
  ++t->attempts;
  t->answer_begun = false;
  t->sent_any = true;
  leave_socket(*t);  // an earlier attempt's connection, which died
  if (use) {
    ++use->transfers;
    t->socket = fd;
    t->socket_serial = use->serial;
  }
  return CURL_PREREQFUNC_OK;
}

int on_sockopt(void* p, curl_socket_t fd, curlsocktype) {
  auto* t = static_cast<Transfer*>(p);
  t->opened_socket = true;
  if (t->sockets) {
    SocketUse& use = t->sockets->uses[fd] = SocketUse{++t->sockets->last_serial, 0, {}, {}};
    t->sockets->mark_idle(use);
  }
  return CURL_SOCKOPT_OK;
}

// Connections outlive the transfer that made them, so this one is given the driver's set.
int on_close_socket(void* p, curl_socket_t fd) {
  static_cast<SocketSet*>(p)->uses.erase(fd);
  return platform::sockets::close(static_cast<platform::sockets::Socket>(fd));
}

size_t on_header(char* data, size_t size, size_t count, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const size_t n = size * count;
  std::string_view line(data, n);
  t->answer_begun = true;
  if (line.starts_with("HTTP/")) {  // a new answer (after interim ones)
    t->headers.clear();
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return n;  // interim answer
    t->status = code;
    t->following = is_redirect_status(code) && find_header(t->headers, "Location") != nullptr;
    if (t->request.on_headers) {
      try {
        t->request.on_headers(code, t->headers);
      } catch (...) {
      }
    }
    if (t->following) return n;
    if (t->request.body_only_on_success && (code < 200 || code > 299)) {
      if (t->request.failure_body_cap == 0) {
        t->stop = Transfer::Stop::skipped;
        return 0;
      }
      t->request.body_cap = t->request.failure_body_cap;  // this hop's copy: the answer is the last
    }
    if (t->request.body_cap) {
      curl_off_t length = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length >= 0 && static_cast<std::uint64_t>(length) > *t->request.body_cap) {
        t->stop = Transfer::Stop::over_cap;
        return 0;
      }
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  t->headers.push_back({std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
  return n;
}

size_t on_read(char* into, size_t size, size_t count, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const BodyReader& body = *t->request.body_reader;
  if (t->read_at >= body.length) return 0;  // the whole body is out
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(size) * count, body.length - t->read_at));
  const std::size_t n = body.read ? body.read(t->read_at, into, want) : 0;
  if (n == 0 || n > want) {
    t->read_failed = true;
    return CURL_READFUNC_ABORT;
  }
  t->read_at += n;
  return n;
}

// libcurl rewinds a body it must send again on the same hop (an authentication round, a
// retry on another connection).
int on_seek(void* p, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(p);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > t->request.body_reader->length)
    return CURL_SEEKFUNC_CANTSEEK;
  t->read_at = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

size_t on_body(char* data, size_t size, size_t count, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const size_t n = size * count;
  if (t->following) return n;  // the body of a redirect is not wanted
  if (t->request.body_cap && t->body.size() + n > *t->request.body_cap) {
    t->stop = Transfer::Stop::over_cap;
    return 0;
  }
  t->body.append(data, n);
  if (t->request.on_body) {
    try {
      t->request.on_body(n);
    } catch (...) {
    }
  }
  return n;
}

CURLcode on_ssl_ctx(CURL* easy, void* ssl_ctx, void* p) {
  std::string error;
  X509_STORE* store = static_cast<TrustStore*>(p)->acquire(error);
  if (!store) {
    Transfer* t = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
    if (t) t->trust_error = std::move(error);
    return CURLE_SSL_CACERT_BADFILE;
  }
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);  // takes the reference
  return CURLE_OK;
}

CURLcode on_ssl_ctx_extra(CURL*, void* ssl_ctx, void* p) {
  auto* cas = static_cast<const std::vector<X509*>*>(p);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (X509* ca : *cas) X509_STORE_add_cert(store, ca);  // a certificate already there is kept once
  return CURLE_OK;
}

Error::Kind kind_of(CURLcode code, bool request_started, long os_errno) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error::Kind::no_network;
    case CURLE_COULDNT_CONNECT:
      return no_network_errno(os_errno) ? Error::Kind::no_network : Error::Kind::connect;
    // The server answered, but with a certificate this computer does not trust: a captive
    // portal, an intercepting proxy or a misconfigured server. Trying again changes nothing.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return Error::Kind::untrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_PROXY:
      return Error::Kind::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return Error::Kind::timeout;
    case CURLE_SEND_ERROR:
      return request_started ? Error::Kind::send : Error::Kind::connect;
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_ABORTED_BY_CALLBACK:
      return request_started ? Error::Kind::receive : Error::Kind::connect;
    case CURLE_BAD_CONTENT_ENCODING:
      return Error::Kind::decode;
    case CURLE_TOO_MANY_REDIRECTS:
      return Error::Kind::redirect;
    default:
      return Error::Kind::build;
  }
}
}  // namespace net::http::transfer
