// Desktop notifications on Linux go to the session's notification server, which asks for
// no permission.
#include "platform/notification_permission.hpp"

namespace platform {
namespace {
class AlwaysGranted final : public NotificationPermission {
 public:
  State state() override { return State::granted; }
};
}  // namespace

std::shared_ptr<NotificationPermission> make_notification_permission() { return std::make_shared<AlwaysGranted>(); }

}  // namespace platform
