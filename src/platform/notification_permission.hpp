#pragma once
// Whether the system lets the program show desktop notifications. Registered with the
// application at set-up (core::register_object<platform::NotificationPermission>(…)).
#include <memory>

namespace platform {

class NotificationPermission {
 public:
  enum class State {
    granted,
    denied,
    prompt,                 // not asked yet
    prompt_with_rationale,  // not asked yet; the system wants the reason explained first
  };
  virtual ~NotificationPermission() = default;
  // May block briefly; asks the student nothing.
  virtual State state() = 0;
};

// The system's answer. Linux and Windows show notifications without a permission: granted.
std::shared_ptr<NotificationPermission> make_notification_permission();

}  // namespace platform
