/*
 * Keeps two process-wide atomic values, an automation flag that is only ever raised and a
 * replaceable camera count, so threads can share them without a lock.
 */
#include "platform/automation.hpp"

#include <atomic>

namespace platform {
namespace {
std::atomic<bool> requested{false};
std::atomic<unsigned> test_cameras{0};
}  // namespace
void request_automation() { requested = true; }
bool automation_requested() { return requested; }
void offer_test_camera(unsigned cameras) { test_cameras = cameras; }
bool test_camera_offered() { return test_cameras > 0; }
unsigned test_cameras_offered() { return test_cameras; }
}  // namespace platform
