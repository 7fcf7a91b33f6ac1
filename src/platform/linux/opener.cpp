// The opener on Linux: GIO's default handler for the address's scheme, as the desktop's
// mimeapps.list names it (x-scheme-handler/https for a web address).
#include "platform/opener.hpp"

#include <gio/gio.h>

namespace platform {

std::expected<void, std::string> open_address(std::string_view address) {
  std::string uri(address);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string text = error && error->message ? error->message : "no handler could be started";
  if (error) g_error_free(error);
  return std::unexpected(std::move(text));
}

}  // namespace platform
