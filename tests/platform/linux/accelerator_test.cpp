/*
 * Runs a table of shortcut texts through gtk_accelerator_from_text, where a plus can be separator
 * or key: "CmdOrCtrl++" gives "<Primary>plus", while "CmdOrCtrl+" names no key and gives nullopt,
 * as does empty text.
 */
#include "platform/linux/accelerator.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Accelerator, TextsToGtkForm) {
  struct Case {
    const char* text;
    std::optional<std::string> gtk;
  } cases[] = {
      {"CmdOrCtrl+,", "<Primary>comma"},
      {"Ctrl+Shift+S", "<Primary><Shift>s"},
      {"Alt+F4", "<Alt>F4"},
      {"CmdOrCtrl++", "<Primary>plus"},
      {"", std::nullopt},
      {"Hyper+,", std::nullopt},         // unknown modifier
      {"CmdOrCtrl+Nope", std::nullopt},  // unknown key
      {"CmdOrCtrl+", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::gtk_accelerator_from_text(c.text), c.gtk) << c.text;
}

}  // namespace
