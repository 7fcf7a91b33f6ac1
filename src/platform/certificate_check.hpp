#pragma once
// The check a TLS client makes of a server's certificate, on its own: that the chain the server
// presented leads to a given authority, and that the certificate names the host it was
// presented by, as the service client (libcurl over OpenSSL) checks it.
#include <string_view>

namespace platform {

// `chain_pem`: the server's certificate first, then whatever certificates it sent with it (PEM,
// one after another). True when that certificate is valid now for a TLS server, chains up to the
// authority in `authority_pem` and to nothing else (the certificates the server sent count only
// as intermediates, never as authorities), and names `host`: an IP address (an IPv6 one with or
// without its brackets) against its IP address entries, any other name against its DNS names.
bool issued_for_host(std::string_view chain_pem, std::string_view authority_pem, std::string_view host);

}  // namespace platform
