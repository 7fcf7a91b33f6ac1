#pragma once
// A certificate authority made at test time and a server certificate it signed, for the local
// fake services. The client trusts this authority only when a test (or a development build
// pointed at the fake) hands it over; nothing of it is ever built into the program.
#include <chrono>
#include <string>

namespace fakes {

struct TestCertificates {
  std::string ca_pem;           // the authority, PEM
  std::string server_cert_pem;  // for 127.0.0.1 and localhost, as a TLS server, unless told otherwise
  std::string server_key_pem;
};

// What the server certificate says of itself.
struct LeafNames {
  std::string alt_names = "IP:127.0.0.1,DNS:localhost";  // its subject alternative names
  std::string purposes = "serverAuth";                   // its extended key usage
};

// Fresh EC P-256 keys; the certificates are valid from an hour ago for `valid_for`. Every
// authority made gets the same name unless told another: OpenSSL finds an issuer by its name,
// so a test that trusts one authority and not another of the same name gives them two.
TestCertificates make_test_certificates(std::chrono::hours valid_for = std::chrono::hours(24),
                                        const std::string& authority = "Corvantis test authority",
                                        const LeafNames& leaf_names = {});

}  // namespace fakes
