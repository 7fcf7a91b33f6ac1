#pragma once
// The window services the features need, addressed by window label ("main", "exam", …).
// Calls are made on the main thread. Failures of show, focus and the like are reported
// as values; most callers ignore them.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

class Windows {
 public:
  virtual ~Windows() = default;
  virtual bool exists(std::string_view label) const = 0;
  virtual std::expected<void, std::string> unminimize(std::string_view label) = 0;
  virtual std::expected<void, std::string> show(std::string_view label) = 0;
  virtual std::expected<void, std::string> focus(std::string_view label) = 0;
  virtual std::expected<void, std::string> center(std::string_view label) = 0;
  // Sends a named event with its JSON payload to the program's own pages: to every
  // window, or only to the window with the given label.
  virtual std::expected<void, std::string> emit(std::string_view event,
                                                const nlohmann::json& payload,
                                                std::string_view target = {}) = 0;
};

}  // namespace platform
