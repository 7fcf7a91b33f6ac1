#pragma once
// Where the program keeps its data, configuration and log. Resolution can fail (no home
// directory); callers treat a failure as "not known" rather than inventing a place.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class PathResolver {
 public:
  virtual ~PathResolver() = default;
  // The student's roaming data: settings, identity, queues, recordings.
  virtual std::expected<std::filesystem::path, std::string> data_dir() const = 0;
  virtual std::expected<std::filesystem::path, std::string> config_dir() const = 0;
  // The program log's folder.
  virtual std::expected<std::filesystem::path, std::string> log_dir() const = 0;
  virtual std::expected<std::filesystem::path, std::string> downloads_dir() const = 0;
};

// The resolver of the system this runs on, for the given application identifier.
std::unique_ptr<PathResolver> make_path_resolver(std::string identifier);

}  // namespace platform
