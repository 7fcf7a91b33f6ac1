/*
 * Makes a throwaway certificate authority and a leaf certificate signed by it, and returns them as
 * PEM text with the leaf's key. new_cert() prepares an unsigned certificate with no issuer; the
 * caller then sets the issuer, adds extensions through add_ext() and signs last, because the
 * signature covers all that came before. The authority must be finished first, as the leaf takes
 * its issuer name and key identifier from it.
 */
#include "fakes/test_ca.hpp"

#include <memory>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace fakes {

namespace {

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("test certificates: ") + what); }

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key new_key() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) fail("key generation");
  return Key(k);
}

// `issuer` and `cert` feed the values that are computed: "hash" digests the public key of `cert`,
// and "keyid" copies the issuer's subject key identifier. Both must therefore be in place before
// the call.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) fail("extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

Cert new_cert(EVP_PKEY* key, const char* common_name, std::chrono::hours valid_for) {
  Cert c(X509_new());
  if (!c) fail("certificate");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clears the top bit, so 0xFF becomes 0x7F and the DER integer needs no extra leading zero byte.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c.get()));
  BN_free(bn);
  // Starting an hour back lets a client whose clock is slightly behind accept the certificate.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), static_cast<long>(valid_for.count()) * 3600);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Corvantis tests"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return c;
}

std::string cert_pem(X509* c) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, c);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own buffer, so the text must be copied before BIO_free.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string key_pem(EVP_PKEY* k) {
  BIO* bio = BIO_new(BIO_s_mem());
  // With no cipher given the key is written unencrypted, and no passphrase is needed to load it.
  PEM_write_bio_PrivateKey(bio, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace

TestCertificates make_test_certificates(std::chrono::hours valid_for, const std::string& authority,
                                        const LeafNames& leaf_names) {
  Key ca_key = new_key();
  Cert ca = new_cert(ca_key.get(), authority.c_str(), valid_for);
  // Issuer equals subject: the authority is self-signed.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  if (!X509_sign(ca.get(), ca_key.get(), EVP_sha256())) fail("signing the authority");

  Key key = new_key();
  Cert leaf = new_cert(key.get(), "127.0.0.1", valid_for);
  X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca.get()));
  add_ext(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  // Both texts from `leaf_names` use OpenSSL's extension syntax; one it cannot parse ends in
  // fail().
  add_ext(leaf.get(), ca.get(), NID_ext_key_usage, leaf_names.purposes.c_str());
  add_ext(leaf.get(), ca.get(), NID_subject_alt_name, leaf_names.alt_names.c_str());
  add_ext(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid");
  if (!X509_sign(leaf.get(), ca_key.get(), EVP_sha256())) fail("signing the server certificate");

  // The authority's private key is not returned, so nothing more can be signed under it once this
  // function ends.
  return TestCertificates{cert_pem(ca.get()), cert_pem(leaf.get()), key_pem(key.get())};
}

}  // namespace fakes
