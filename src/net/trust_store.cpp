// The certificate authorities of a transport, built once: see trust_store.hpp.

#include "net/trust_store.hpp"

#include <openssl/err.h>

namespace net::http {

TrustStore::TrustStore(platform::AuthorityFiles system, std::vector<X509*> extra,
                       std::shared_ptr<const core::Clock> clock)
    : system_(std::move(system)), extra_(std::move(extra)), clock_(std::move(clock)) {}

TrustStore::~TrustStore() {
  if (store_) X509_STORE_free(store_);
  for (X509* c : extra_) X509_free(c);
}

X509_STORE* TrustStore::acquire(std::string& error) {
  std::lock_guard lock(mutex_);
  const auto now = clock_->mono_now();
  if (store_ && now - built_ >= kMaxAge) {
    // Connections still open keep the old store through their own reference.
    X509_STORE_free(store_);
    store_ = nullptr;
  }
  if (!store_) {
    store_ = build(error);
    if (!store_) return nullptr;
    built_ = now;
  }
  if (!X509_STORE_up_ref(store_)) {
    error = "the certificate authorities could not be shared with the connection";
    return nullptr;
  }
  return store_;
}

X509_STORE* TrustStore::build(std::string& error) const {
  X509_STORE* store = X509_STORE_new();
  if (!store) {
    error = "the certificate authorities could not be set up";
    return nullptr;
  }
  auto fail = [&](std::string text) -> X509_STORE* {
    X509_STORE_free(store);
    ERR_clear_error();  // left queued, OpenSSL's errors would be taken for a later handshake's
    error = std::move(text);
    return nullptr;
  };
  // The same sources and checks as libcurl's own load: the bundle is read now, the folder
  // is looked into for an issuer the bundle does not hold.
  if (!system_.file.empty() && !X509_STORE_load_file(store, system_.file.c_str()))
    return fail("the system's certificate authorities could not be read from " + system_.file);
  if (!system_.folder.empty() && !X509_STORE_load_path(store, system_.folder.c_str()))
    return fail("the system's certificate authorities could not be read from " + system_.folder);
  for (X509* c : extra_) {
    if (!X509_STORE_add_cert(store, c)) return fail("the extra certificate authority could not be added");
  }
  // Chains are built from the trusted authorities first, and an intermediate in the store is
  // an anchor of its own, as libcurl sets its stores up.
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

}  // namespace net::http
