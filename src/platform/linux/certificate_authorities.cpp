// The system's certificate authorities on Linux: the files libcurl (with OpenSSL) reads
// when it is given none, as its build named them.

#include "platform/certificate_authorities.hpp"

#include <curl/curl.h>

namespace platform {

SystemAuthorities system_authorities() {
  AuthorityFiles a;
  if (CURL* e = curl_easy_init()) {
    char* file = nullptr;
    char* folder = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_CAINFO, &file) == CURLE_OK && file) a.file = file;
    if (curl_easy_getinfo(e, CURLINFO_CAPATH, &folder) == CURLE_OK && folder) a.folder = folder;
    curl_easy_cleanup(e);
  }
  return a;
}

}  // namespace platform
