/*
 * Translates the text piece by piece: each part before a separator must be a known modifier, and
 * what remains is the key. The assembled text is then parsed by GTK, which has the last say on
 * whether the key exists. The result is that text itself, with modifiers in the order they were
 * given.
 */
#include "platform/linux/accelerator.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include <gtk/gtk.h>

namespace platform {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::optional<std::string> gtk_accelerator_from_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  static const std::map<std::string, std::string> modifiers = {
      {"cmdorctrl", "<Primary>"}, {"commandorcontrol", "<Primary>"},
      {"ctrl", "<Primary>"},      {"control", "<Primary>"},
      {"shift", "<Shift>"},       {"alt", "<Alt>"},
      {"option", "<Alt>"},        {"super", "<Super>"},
      {"meta", "<Super>"},
  };
  static const std::map<std::string, std::string> keys = {
      {",", "comma"},
      {".", "period"},
      {"-", "minus"},
      {"=", "equal"},
      {"+", "plus"},
      {"/", "slash"},
      {";", "semicolon"},
      {"'", "apostrophe"},
      {"[", "bracketleft"},
      {"]", "bracketright"},
      {"\\", "backslash"},
      {"`", "grave"},
      {"space", "space"},
      {"tab", "Tab"},
      {"enter", "Return"},
      {"return", "Return"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
  };
  std::string accel;
  std::string_view rest = text;
  // Split at '+' separators; a trailing "+" key ("Ctrl++") is the key itself.
  while (true) {
    // Searching from index 1 leaves a leading '+' as the key: "Ctrl++" splits at 4, the remaining
    // "+" has no further separator, and the result is "<Primary>plus".
    auto plus = rest.find('+', 1);
    if (plus == std::string_view::npos) break;
    auto m = modifiers.find(lower(rest.substr(0, plus)));
    if (m == modifiers.end()) return std::nullopt;
    accel += m->second;
    rest.remove_prefix(plus + 1);
  }
  if (rest.empty()) return std::nullopt;
  std::string key(rest);
  // Longer names outside the table keep their case, as GTK's key names are case-sensitive:
  // "Shift+Alt+F4" gives "<Shift><Alt>F4".
  if (auto k = keys.find(lower(key)); k != keys.end())
    key = k->second;
  else if (key.size() == 1)
    key = lower(key);
  accel += key;
  guint keyval = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accel.c_str(), &keyval, &mods);
  if (keyval == 0) return std::nullopt;
  return accel;
}

}  // namespace platform
