#include "core/path_segment.hpp"

namespace core {

bool is_path_segment(std::string_view text) {
  if (text.empty() || text.size() > kMaxPathSegment) return false;
  for (unsigned char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void is_path_segment(std::span<const std::string> texts, std::set<std::string>& into) {
  for (const auto& t : texts)
    if (is_path_segment(t)) into.insert(t);
}

}  // namespace core
