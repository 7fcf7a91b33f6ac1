#pragma once
#include <string_view>

#include "platform/windows.hpp"

namespace shell {

// The log texts of one own menu entry that brings the desk forward.
struct RaiseTexts {
  std::string_view scope;
  std::string_view exam_open;    // logged when an exam window is open
  std::string_view no_desk;      // logged when there is no main window
  std::string_view emit_failed;  // prefix of the line when the event cannot be sent
};

// Refused while an exam window is open; otherwise un-minimises and shows the desk, sends
// "menu" with the payload to all windows and focuses the desk.
void raise_main_for_menu(platform::Windows& windows, std::string_view payload, const RaiseTexts& texts);

}  // namespace shell
