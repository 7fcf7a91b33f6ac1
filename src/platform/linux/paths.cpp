#include "platform/paths.hpp"

#include <cstdlib>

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

std::expected<fs::path, std::string> below(std::expected<fs::path, std::string> base,
                                           const fs::path& rest) {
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
  std::expected<fs::path, std::string> downloads_dir() const override {
    return xdg_base("XDG_DOWNLOAD_DIR", "Downloads");
  }

 private:
  std::string id_;
};

}  // namespace

std::unique_ptr<PathResolver> make_path_resolver(std::string identifier) {
  return std::make_unique<XdgPathResolver>(std::move(identifier));
}

}  // namespace platform
