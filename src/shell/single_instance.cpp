#include "shell/single_instance.hpp"

#include <string>

#include "shell/log.hpp"

namespace shell {
void on_second_instance(platform::Windows& windows) {
  const char* label = windows.exists("exam") ? "exam" : "main";
  if (windows.exists(label)) {
    (void)windows.unminimize(label);
    (void)windows.show(label);
    (void)windows.focus(label);
  }
  log_line("launch", std::string("a second launch was folded into the ") + label + " window");
}
}  // namespace shell
