#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Turns an accelerator text such as "CmdOrCtrl+," or "Shift+Alt+F4" into GTK's form
// ("<Primary>comma"). Answers nothing for an empty or unreadable text.
std::optional<std::string> gtk_accelerator_from_text(std::string_view text);

}  // namespace platform
