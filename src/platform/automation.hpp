#pragma once
// Browser automation (WebDriver) of the program's own windows, and the synthetic test camera.
// Only test builds offer either; a release build never turns them on.
namespace platform {
void request_automation();
bool automation_requested();

// The camera list then also offers a synthetic camera: FFmpeg's moving test pattern, for
// recordings under a display server with no camera behind it; with 2, a second one whose
// pattern is grey, so that what a recording holds tells the two apart.
void offer_test_camera(unsigned cameras = 1);
bool test_camera_offered();
unsigned test_cameras_offered();
}  // namespace platform
