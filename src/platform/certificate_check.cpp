/*
 * Parses both PEM texts into OpenSSL certificates, gathers them into a store and a context that
 * live for one call, and takes the verdict from X509_verify_cert. Input without a readable
 * certificate answers false before any verification. Parsing and verifying empty OpenSSL's
 * per-thread error queue, so a caller's pending errors may be lost.
 */
#include "platform/certificate_check.hpp"

#include <memory>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace platform {

namespace {

struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Cert = std::unique_ptr<X509, CertFree>;

std::vector<Cert> read_certificates(std::string_view pem) {
  std::vector<Cert> out;
  // Above 1 MiB (1,048,576 bytes) a text counts as holding no certificate, which also keeps its
  // size within the int cast below.
  if (pem.empty() || pem.size() > 1 << 20) return out;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return out;
  while (X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.emplace_back(c);
  BIO_free(bio);
  ERR_clear_error();  // the end of the text reads as an error
  return out;
}

}  // namespace

bool issued_for_host(std::string_view chain_pem, std::string_view authority_pem, std::string_view host) {
  std::vector<Cert> chain = read_certificates(chain_pem);
  std::vector<Cert> authorities = read_certificates(authority_pem);
  if (chain.empty() || authorities.empty() || host.empty()) return false;
  std::string name(host);
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);

  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  // The deleter frees the stack alone: its certificates stay owned by `chain`, which is declared
  // earlier and so outlives it.
  std::unique_ptr<STACK_OF(X509), decltype([](STACK_OF(X509) * s) { sk_X509_free(s); })> sent(sk_X509_new_null());
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  if (!store || !sent || !ctx) return false;
  for (const Cert& a : authorities)
    if (!X509_STORE_add_cert(store.get(), a.get())) return false;
  // Starts at 1 because the first certificate is the one being verified and goes to the context
  // separately.
  for (std::size_t i = 1; i < chain.size(); ++i)
    if (!sk_X509_push(sent.get(), chain[i].get())) return false;
  if (!X509_STORE_CTX_init(ctx.get(), store.get(), chain.front().get(), sent.get())) return false;
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // An address is matched against the IP address entries only, a name against the DNS names
  // (wildcards only as a whole left-most label).
  if (!X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())) {
    // A DNS name fails the address parse, which can leave an error queued.
    ERR_clear_error();
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (!X509_VERIFY_PARAM_set1_host(param, name.data(), name.size())) return false;
  }
  bool ok = X509_verify_cert(ctx.get()) == 1;
  ERR_clear_error();
  return ok;
}

}  // namespace platform
