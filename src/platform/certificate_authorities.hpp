#pragma once

// Where the certificate authorities this system trusts are kept, for the HTTPS connections
// the program makes.

#include <string>
#include <variant>

namespace platform {

// A bundle of authorities (PEM) and a folder of them under their hashed names (as c_rehash
// makes it); either empty for none. The program reads them into its own store.
struct AuthorityFiles {
  std::string file;
  std::string folder;
};

// A store of the system's own that only the TLS library's back end consults (Windows'
// certificate store): there are no files to read, and each connection is left to verify
// against it as the back end does.
struct SystemCertificateStore {};

using SystemAuthorities = std::variant<AuthorityFiles, SystemCertificateStore>;

// Linux: the bundle and the folder libcurl was built to read (Debian's libcurl names both).
// Windows: the system's certificate store.
SystemAuthorities system_authorities();

}  // namespace platform
