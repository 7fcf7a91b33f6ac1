#pragma once
// The registry of shared objects: one object per type, registered at start-up and looked
// up by type by every command and task that needs it. Objects live as long as the program:
// the registry lets go of one only when it is replaced, never at exit, so a thread still
// running while the program ends finds its objects whole.
#include <memory>
#include <string>
#include <typeindex>

#include "core/fatal.hpp"

namespace core {

namespace registry_detail {
std::shared_ptr<void> find(std::type_index type);
// Stores the object unless one of that type is already there; answers whether it stored.
bool insert(std::type_index type, std::shared_ptr<void> object);
void replace(std::type_index type, std::shared_ptr<void> object);
void clear_for_tests();
std::string type_name(const std::type_info& type);
}  // namespace registry_detail

// Registers the object for its type; a second object of the same type has no effect.
template <typename T>
bool register_object(std::shared_ptr<T> object) {
  return registry_detail::insert(typeid(T), std::static_pointer_cast<void>(std::move(object)));
}

// Puts the object in place of whatever was registered for its type. Only the automation
// build's stand-ins use it, when a test steers them: they take over from the real object then.
template <typename T>
void replace_object(std::shared_ptr<T> object) {
  registry_detail::replace(typeid(T), std::static_pointer_cast<void>(std::move(object)));
}

// The object of a type, or null when none was registered.
template <typename T>
std::shared_ptr<T> find_object() {
  return std::static_pointer_cast<T>(registry_detail::find(typeid(T)));
}

// The object of a type that must exist; a type that was never registered stops the program.
template <typename T>
T& object() {
  auto p = find_object<T>();
  if (!p) fatal("the shared object " + registry_detail::type_name(typeid(T)) + " was never registered");
  return *p;
}

}  // namespace core
