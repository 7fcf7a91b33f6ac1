// The system's certificate authorities on Windows: its certificate store, which libcurl's
// TLS back end there consults itself, as it always has for this program.

#include "platform/certificate_authorities.hpp"

namespace platform {

SystemAuthorities system_authorities() { return SystemCertificateStore{}; }

}  // namespace platform
