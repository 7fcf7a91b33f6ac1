#pragma once
// Bytes handed on without a copy: a view and whatever keeps the viewed bytes alive (none for
// bytes that live as long as the program, such as the packaged pages stored as they are).
#include <memory>
#include <string>
#include <string_view>

namespace core {

struct SharedBytes {
  std::string_view view;
  std::shared_ptr<const void> owner;

  static SharedBytes of(std::string text) {
    auto held = std::make_shared<const std::string>(std::move(text));
    return {std::string_view(*held), held};
  }
};

}  // namespace core
