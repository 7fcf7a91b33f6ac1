#pragma once
// Answers to a request of one of the program's schemes (its pages, its commands).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

#include "core/shared_bytes.hpp"

namespace platform::linux_backend {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The answer's bytes go to WebKit as they are: the stream keeps their owner alive until the
// page has read them. An empty content type sends no Content-Type.
void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, core::SharedBytes body,
            const Headers& headers);
void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
            const Headers& headers);

}  // namespace platform::linux_backend
