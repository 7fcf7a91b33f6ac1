#include "platform/paths.hpp"

#include <cstdlib>

#include <glib.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

// An XDG base directory: the variable when it holds an absolute path, else the fallback
// below the home directory.
std::expected<fs::path, std::string> xdg_base(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && *v && fs::path(v).is_absolute()) return fs::path(v);
  const char* home = std::getenv("HOME");
  if (!home || !*home || !fs::path(home).is_absolute())
    return std::unexpected(std::string("no home directory to place ") + var + " in");
  return fs::path(home) / fallback;
}

std::expected<fs::path, std::string> below(std::expected<fs::path, std::string> base, const fs::path& rest) {
  if (!base) return base;
  return *base / rest;
}

class XdgPathResolver final : public PathResolver {
 public:
  explicit XdgPathResolver(std::string identifier) : id_(std::move(identifier)) {}

  std::expected<fs::path, std::string> data_dir() const override {
    return below(xdg_base("XDG_DATA_HOME", ".local/share"), id_);
  }
  std::expected<fs::path, std::string> config_dir() const override {
    return below(xdg_base("XDG_CONFIG_HOME", ".config"), id_);
  }
  std::expected<fs::path, std::string> log_dir() const override {
    return below(xdg_base("XDG_STATE_HOME", ".local/state"), fs::path(id_) / "logs");
  }
  // The desktop's download folder as user-dirs.dirs names it, so a localised one
  // ("Téléchargements") is the one used; none when the desktop names none.
  std::expected<fs::path, std::string> downloads_dir() const override {
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (!dir || !*dir) return std::unexpected(std::string("the desktop names no download folder"));
    return fs::path(dir);
  }

 private:
  std::string id_;
};

}  // namespace

std::unique_ptr<PathResolver> make_path_resolver(std::string identifier) {
  return std::make_unique<XdgPathResolver>(std::move(identifier));
}

}  // namespace platform
