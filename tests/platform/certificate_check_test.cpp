// The server certificate check: the chain must lead to the one authority given, the
// certificate must name the host, as the service client checks it.
#include "platform/certificate_check.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "fakes/test_ca.hpp"

namespace {

struct Row {
  const char* what;
  std::string chain;
  std::string host;
  bool issued;
  std::string authority = {};  // the fake's unless given
};

TEST(CertificateCheck, OnlyTheAuthoritysCertificateForTheHostsItNames) {
  // The fake's authority; another of the same name (OpenSSL finds an issuer by its name, so
  // only the signature tells them apart); one that has expired.
  const auto fake = fakes::make_test_certificates();
  const auto other = fakes::make_test_certificates();
  const auto expired = fakes::make_test_certificates(std::chrono::hours(-2));
  const std::string leaf = fake.server_cert_pem;  // names IP 127.0.0.1 and DNS localhost
  // A certificate for a TLS client, not a server; one whose names hold wildcards.
  const auto client_only =
      fakes::make_test_certificates(std::chrono::hours(24), "Corvantis test authority", {.purposes = "clientAuth"});
  const auto wildcards = fakes::make_test_certificates(std::chrono::hours(24), "Corvantis test authority",
                                                       {.alt_names = "DNS:*.whole.test,DNS:f*.partial.test"});

  const Row rows[] = {
      {"the fake's certificate on its address", leaf, "127.0.0.1", true},
      {"on its name", leaf, "localhost", true},
      {"on its name in capitals", leaf, "LOCALHOST", true},
      {"with the authority sent along", leaf + fake.ca_pem, "127.0.0.1", true},
      {"on another loopback address", leaf, "127.0.0.2", false},
      {"on the IPv6 loopback", leaf, "[::1]", false},
      {"on a name under its name", leaf, "www.localhost", false},
      {"on a name that starts with its address", leaf, "127.0.0.1.example", false},
      {"another authority's", other.server_cert_pem, "127.0.0.1", false},
      {"another authority's, sending that authority along", other.server_cert_pem + other.ca_pem, "127.0.0.1", false},
      {"an expired one of an expired authority", expired.server_cert_pem, "127.0.0.1", false, expired.ca_pem},
      {"no certificate", "", "127.0.0.1", false},
      {"no PEM", "not a certificate", "127.0.0.1", false},
      {"no host", leaf, "", false},
      {"no authority", leaf, "127.0.0.1", false, "none"},
      {"trusting another authority only", leaf, "127.0.0.1", false, other.ca_pem},
      {"one for a TLS client only", client_only.server_cert_pem, "127.0.0.1", false, client_only.ca_pem},
      {"a wildcard for a whole label", wildcards.server_cert_pem, "any.whole.test", true, wildcards.ca_pem},
      {"a wildcard for part of a label", wildcards.server_cert_pem, "foo.partial.test", false, wildcards.ca_pem},
  };
  for (const Row& r : rows) {
    const std::string& authority = r.authority.empty() ? fake.ca_pem : r.authority;
    EXPECT_EQ(platform::issued_for_host(r.chain, authority, r.host), r.issued) << r.what;
  }
}

}  // namespace
