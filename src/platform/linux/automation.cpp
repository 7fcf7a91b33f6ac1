#include "platform/automation.hpp"

#include <atomic>

namespace platform {
namespace {
std::atomic<bool> requested{false};
std::atomic<bool> test_camera{false};
}  // namespace
void request_automation() { requested = true; }
bool automation_requested() { return requested; }
void offer_test_camera() { test_camera = true; }
bool test_camera_offered() { return test_camera; }
}  // namespace platform
