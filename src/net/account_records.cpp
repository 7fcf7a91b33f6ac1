/*
 * Copies the accountDeletion object out of an answer; a missing key or non-object value gives
 * none.
 */
#include "net/account_records.hpp"

namespace net {

std::optional<nlohmann::json> account_deletion_of(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find("accountDeletion");
  if (it == answer.end() || !it->is_object()) return std::nullopt;
  return *it;
}

}  // namespace net
