#pragma once
// What the fakes' handlers share, written once: an answer that carries a message, a string
// field of a request's body, and the wall clock in milliseconds.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_services.hpp"

namespace fakes::replies {

inline Reply message(int status, const std::string& text) { return Reply::json(status, {{"message", text}}); }

inline std::optional<std::string> text(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

inline std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace fakes::replies
