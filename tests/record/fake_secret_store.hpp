/*
 * Keeps credentials in a map and answers get, set and erase from it. While refuse is true, all
 * three return "store locked" before they touch the map or the counter, so earlier entries are
 * still there once refuse is cleared.
 */
#pragma once

// An in-memory credential store that can be told to refuse.

#include <map>
#include <string>

#include "record/secret_store.hpp"

namespace record::testing {

class FakeSecretStore : public SecretStore {
 public:
  std::map<std::string, std::string, std::less<>> entries;
  bool refuse = false;
  // Counts successful writes, overwrites included; a refused set returns before the increment.
  int sets = 0;

  std::expected<std::optional<std::string>, std::string> get(std::string_view entry) override {
    if (refuse) return std::unexpected(std::string("store locked"));
    auto it = entries.find(entry);
    // An absent entry is a success holding an empty optional, distinct from the refusal error.
    if (it == entries.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }
  std::expected<void, std::string> set(std::string_view entry, std::string_view text) override {
    if (refuse) return std::unexpected(std::string("store locked"));
    ++sets;
    entries.insert_or_assign(std::string(entry), std::string(text));
    return {};
  }
  std::expected<void, std::string> erase(std::string_view entry) override {
    if (refuse) return std::unexpected(std::string("store locked"));
    if (auto it = entries.find(entry); it != entries.end()) entries.erase(it);
    return {};
  }
};

}  // namespace record::testing
