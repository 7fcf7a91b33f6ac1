#include <cstdlib>
#include <string_view>

#include "app/run.hpp"
#include "platform/automation.hpp"

int main(int argc, char** argv) {
#if CORVANTIS_AUTOMATION
  // Test builds may be driven through WebDriver, which starts the program with this switch.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") platform::request_automation();
  // Test builds under a display server with no camera: CORVANTIS_TEST_CAMERA=1 lists a
  // synthetic camera, so that a recording of the screen and a camera can run for real.
  if (const char* camera = std::getenv("CORVANTIS_TEST_CAMERA"); camera && std::string_view(camera) == "1")
    platform::offer_test_camera();
#else
  (void)argc;
  (void)argv;
#endif
  app::run();
}
