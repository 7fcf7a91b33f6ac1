#include "platform/linux/bridge_script.hpp"

#include <nlohmann/json.hpp>

#include "platform/bridge_script_text.hpp"

namespace platform {

namespace {
void replace(std::string& s, std::string_view what, const std::string& with) {
  if (auto at = s.find(what); at != std::string::npos) s.replace(at, what.size(), with);
}
}  // namespace

std::string bridge_script(std::string_view label, std::string_view dispatcher, std::string_view theme) {
  std::string s(generated::kBridgeScript);
  // The names are replaced with JSON literals, so no value can break out of them.
  replace(s, "__CORVANTIS_LABEL__", nlohmann::json(label).dump());
  replace(s, "__CORVANTIS_DISPATCHER__", nlohmann::json(dispatcher).dump());
  replace(s, "__CORVANTIS_THEME__", theme.empty() ? std::string("null") : nlohmann::json(theme).dump());
  replace(s, "__CORVANTIS_HANDLER__", nlohmann::json(kMessageHandler).dump());
  return s;
}

}  // namespace platform
