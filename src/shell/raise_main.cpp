#include "shell/raise_main.hpp"

#include "shell/log.hpp"

namespace shell {

void raise_main_for_menu(platform::Windows& windows, std::string_view payload, const RaiseTexts& texts) {
  if (windows.exists("exam")) {
    log_line(texts.scope, texts.exam_open);
    return;
  }
  if (!windows.exists("main")) {
    log_line(texts.scope, texts.no_desk);
    return;
  }
  (void)windows.unminimize("main");
  (void)windows.show("main");
  if (auto r = windows.emit("menu", nlohmann::json(payload)); !r)
    log_line(texts.scope, std::string(texts.emit_failed) + r.error());
  (void)windows.focus("main");
}

}  // namespace shell
