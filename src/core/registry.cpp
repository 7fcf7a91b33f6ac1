#include "core/registry.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include <cxxabi.h>

namespace core::registry_detail {
namespace {
struct Table {
  std::mutex mutex;
  std::map<std::type_index, std::shared_ptr<void>> objects;
};

// Made on first use and never destroyed, nor is anything it holds: the program ends through
// std::exit with the runtime's workers, the transport's thread and the exam log's disk
// worker still running, and they look objects up and use them while static objects are torn
// down. The notification and update tasks' objects in particular must outlive the exit: their
// wake-ups belong to the runtime's io_context, which is never torn down either.
Table& table() {
  static Table& t = *new Table();
  return t;
}
}  // namespace

std::shared_ptr<void> find(std::type_index type) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(type);
  return it == t.objects.end() ? nullptr : it->second;
}

bool insert(std::type_index type, std::shared_ptr<void> object) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  return t.objects.emplace(type, std::move(object)).second;
}

void replace(std::type_index type, std::shared_ptr<void> object) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.objects.insert_or_assign(type, std::move(object));
}

void clear_for_tests() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.objects.clear();
}

std::string type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  return name;
}

}  // namespace core::registry_detail
