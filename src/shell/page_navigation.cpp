#include "shell/page_navigation.hpp"

#include "platform/windows.hpp"
#include "shell/log.hpp"

namespace shell {

std::string address_host(std::string_view address) {
  auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = address.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    return std::string(rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

bool own_pages_navigation(std::string_view scope, std::string_view address) {
  if (platform::is_own_page(address)) return true;
  log_line(scope, "refused navigation to " + address_host(address));
  return false;
}

}  // namespace shell
