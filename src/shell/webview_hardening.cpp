/*
 * Asks the platform layer to harden the labelled window; a failure is logged and not returned.
 */
#include "shell/webview_hardening.hpp"

#include <string>

#include "shell/log.hpp"

namespace shell {

void harden_webview(platform::Windows& windows, std::string_view label) {
  if (auto r = windows.harden(label); !r) log_line("webview", "could not reach the webview to harden it: " + r.error());
}

}  // namespace shell
