/*
 * Wraps a body in a GLib memory stream and finishes a WebKit request with it, its status and its
 * headers. The string overload turns its text into shared bytes and takes the same path.
 */
#include "platform/linux/scheme_response.hpp"

#include <memory>

#include <libsoup/soup.h>

namespace platform::linux_backend {

void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, core::SharedBytes body,
            const Headers& headers) {
  // The owner moves to the heap so that a plain C callback can delete it when the last reference
  // to the bytes goes. The view stays usable for the pointer and size below.
  auto* owner = new std::shared_ptr<const void>(std::move(body.owner));
  auto* bytes = g_bytes_new_with_free_func(
      body.view.data(), body.view.size(), [](gpointer p) { delete static_cast<std::shared_ptr<const void>*>(p); },
      owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(body.view.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The header list replaces what set_content_type gave, so the type is repeated in it.
  if (!content_type.empty()) soup_message_headers_append(h, "Content-Type", std::string(content_type).c_str());
  // Appending keeps repeated names as separate headers instead of replacing the earlier value.
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the references made here; whatever WebKit still holds keeps the stream, and
  // through it the body, alive.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
            const Headers& headers) {
  finish(request, status, content_type, core::SharedBytes::of(std::move(body)), headers);
}

}  // namespace platform::linux_backend
