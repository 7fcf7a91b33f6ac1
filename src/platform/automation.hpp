#pragma once
// Browser automation (WebDriver) of the program's own windows, and the synthetic test camera.
// Only test builds offer either; a release build never turns them on.
namespace platform {
void request_automation();
bool automation_requested();

// The camera list then also offers a synthetic camera: FFmpeg's moving test pattern, for
// recordings under a display server with no camera behind it.
void offer_test_camera();
bool test_camera_offered();
}  // namespace platform
