#include "core/registry.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include <cxxabi.h>

namespace core::registry_detail {
namespace {
std::mutex mutex;
std::map<std::type_index, std::shared_ptr<void>>& objects() {
  static std::map<std::type_index, std::shared_ptr<void>> map;
  return map;
}
}  // namespace

std::shared_ptr<void> find(std::type_index type) {
  std::lock_guard lock(mutex);
  auto it = objects().find(type);
  return it == objects().end() ? nullptr : it->second;
}

bool insert(std::type_index type, std::shared_ptr<void> object) {
  std::lock_guard lock(mutex);
  return objects().emplace(type, std::move(object)).second;
}

void replace(std::type_index type, std::shared_ptr<void> object) {
  std::lock_guard lock(mutex);
  objects().insert_or_assign(type, std::move(object));
}

void clear_for_tests() {
  std::lock_guard lock(mutex);
  objects().clear();
}

std::string type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  return name;
}

}  // namespace core::registry_detail
