#pragma once

// Inside of net::http: the certificate authorities a transport's connections verify their
// servers against, read once and shared by every connection.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/x509.h>

#include "net/http.hpp"

namespace net::http {

// The system's authorities and the extra ones, in one X509_STORE. Reading and decoding the
// system bundle is most of what a new TLS connection costs here, and libcurl's own cache of
// it does not hold for a build that also names a folder of authorities (as Debian's does), so
// the store is built here once and handed to each connection. It is built again once it is a
// day old, as libcurl's cache would be, so an update of the system's authorities reaches a
// client that runs that long. Safe from any thread.
class TrustStore {
 public:
  static constexpr std::chrono::hours kMaxAge{24};

  TrustStore(platform::AuthorityFiles system, std::vector<X509*> extra, std::shared_ptr<const core::Clock> clock);
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // The store for a new connection, with a reference the caller owns; null, with the reason
  // in `error`, when the system's authorities cannot be read (then no connection verifies,
  // as libcurl would have it, and the next one tries again).
  X509_STORE* acquire(std::string& error);

 private:
  X509_STORE* build(std::string& error) const;

  const platform::AuthorityFiles system_;
  const std::vector<X509*> extra_;
  const std::shared_ptr<const core::Clock> clock_;
  std::mutex mutex_;
  X509_STORE* store_ = nullptr;  // under mutex_
  std::chrono::steady_clock::time_point built_;
};

}  // namespace net::http
