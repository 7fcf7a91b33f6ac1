#include <string_view>

#include "app/run.hpp"
#include "platform/automation.hpp"

int main(int argc, char** argv) {
#if CORVANTIS_AUTOMATION
  // Test builds may be driven through WebDriver, which starts the program with this switch.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") platform::request_automation();
#else
  (void)argc;
  (void)argv;
#endif
  app::run();
}
