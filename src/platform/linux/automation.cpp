#include "platform/automation.hpp"

#include <atomic>

namespace platform {
namespace {
std::atomic<bool> requested{false};
}
void request_automation() { requested = true; }
bool automation_requested() { return requested; }
}  // namespace platform
