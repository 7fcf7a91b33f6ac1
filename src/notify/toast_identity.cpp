/*
 * Explains in the log why a desktop notification may be missing or unnamed. On Windows it searches
 * the Start Menu folders for the product's shortcut and logs one line whatever it finds; on Linux
 * it searches the application folders for a desktop entry and logs only when none has it.
 * Environment variables come in through the EnvRead given, and filesystem errors met while listing
 * folders or testing files count as not found.
 */
#include "notify/toast_identity.hpp"

#include <system_error>

#include "shell/log.hpp"

namespace notify {

namespace {

// Lowers A to Z only and leaves other bytes alone, so the result does not depend on the locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::vector<std::filesystem::path> start_menu_folders(const EnvRead& env) {
  std::vector<std::filesystem::path> out;
  for (const char* name : {"APPDATA", "ProgramData"}) {
    if (auto value = env(name))
      out.push_back(std::filesystem::path(*value) / "Microsoft" / "Windows" / "Start Menu" / "Programs");
  }
  return out;
}

// The caller must pass lower_name already in lower case, as only the file's name is lowered here.
// With depth 2 the search covers folder, folder/a and folder/a/b, but not folder/a/b/c.
std::optional<std::filesystem::path> find_shortcut(const std::filesystem::path& folder, std::string_view lower_name,
                                                   int depth) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::filesystem::path> folders;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A separate error code, so an entry whose kind cannot be read does not end the listing; it is
    // compared by name like a file.
    std::error_code kind_ec;
    if (it->is_directory(kind_ec)) {
      folders.push_back(it->path());
      continue;
    }
    if (ascii_lower(it->path().filename().string()) == lower_name) return it->path();
  }
  // Sub-folders wait until this folder's files are done, so a match here wins over one further
  // down.
  if (depth <= 0) return std::nullopt;
  for (const auto& sub : folders) {
    if (auto found = find_shortcut(sub, lower_name, depth - 1)) return found;
  }
  return std::nullopt;
}

bool build_output_mark(const std::optional<std::filesystem::path>& program) {
  if (!program) return false;
  // For C:/x/target/Release/app.exe the folder is Release and its parent is target, so the answer
  // is true; C:/x/Release/app.exe gives false.
  auto folder = program->parent_path();
  auto name = ascii_lower(folder.filename().string());
  if (name != "debug" && name != "release") return false;
  return ascii_lower(folder.parent_path().filename().string()) == "target";
}

std::string toast_identity_line(std::string_view identifier, std::string_view product, bool build_output,
                                const std::optional<std::filesystem::path>& found) {
  std::string line = "Windows: toasts carry AppUserModelID ";
  line += identifier;
  line += " (dropped by the plugin in a target dir: ";
  line += build_output ? "true" : "false";
  line += "); Start Menu shortcut ";
  line += product;
  line += ".lnk: ";
  line += found ? found->string() : "not found";
  line +=
      ". A toast whose id has no matching shortcut is discarded with no error \u2014 confirm the id with "
      "Get-StartApps.";
  return line;
}

void toast_identity_check(const config::AppConfig& config, const EnvRead& env,
                          const std::optional<std::filesystem::path>& program) {
  const std::string product = config.product_name.empty() ? "Corvantis" : config.product_name;
  const std::string wanted = ascii_lower(product) + ".lnk";
  std::optional<std::filesystem::path> found;
  for (const auto& folder : start_menu_folders(env)) {
    found = find_shortcut(folder, wanted, 2);
    if (found) break;
  }
  shell::log_line("notify", toast_identity_line(config.identifier, product, build_output_mark(program), found));
}

std::vector<std::filesystem::path> xdg_application_folders(const EnvRead& env) {
  namespace fs = std::filesystem;
  std::vector<fs::path> out;
  auto add = [&out](const fs::path& base) {
    if (base.is_absolute()) out.push_back(base / "applications");
  };
  // A relative XDG_DATA_HOME adds nothing and does not fall back to HOME, because the fallback is
  // taken only when the variable is unset or empty.
  if (auto home_data = env("XDG_DATA_HOME"); home_data && !home_data->empty())
    add(*home_data);
  else if (auto home = env("HOME"); home && !home->empty())
    add(fs::path(*home) / ".local" / "share");
  std::string dirs = env("XDG_DATA_DIRS").value_or("");
  if (dirs.empty()) dirs = "/usr/local/share/:/usr/share/";
  // Empty parts are skipped: /a::/b adds the part from 0 to 2, skips the empty one at 3, adds the
  // part from 4 to 6, then stops because at becomes 7, past the size of 6.
  for (std::size_t at = 0; at <= dirs.size();) {
    auto colon = dirs.find(':', at);
    if (colon == std::string::npos) colon = dirs.size();
    if (colon > at) add(dirs.substr(at, colon - at));
    at = colon + 1;
  }
  return out;
}

std::optional<std::filesystem::path> find_desktop_entry(const std::vector<std::filesystem::path>& folders,
                                                        std::string_view entry_id) {
  const std::string name = std::string(entry_id) + ".desktop";
  for (const auto& folder : folders) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(folder / name, ec)) return folder / name;
  }
  return std::nullopt;
}

void desktop_entry_check(const config::AppConfig& config, const EnvRead& env) {
  auto folders = xdg_application_folders(env);
  if (find_desktop_entry(folders, config.desktop_entry)) return;
  std::string searched;
  for (const auto& f : folders) searched += (searched.empty() ? "" : ", ") + f.string();
  shell::log_line("notify", "Linux: notifications name the desktop entry " + config.desktop_entry + "; " +
                                config.desktop_entry + ".desktop is in none of the application folders (" + searched +
                                "), so the desktop may show them without the program's name and icon.");
}

}  // namespace notify
