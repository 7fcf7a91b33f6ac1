#pragma once
// A stand-in for the system's folders: every folder is one the test chose, or unknown with the
// error the system's resolver would give. TempFolders makes a fresh folder for a test and
// removes it afterwards.
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "core/uuid.hpp"
#include "platform/paths.hpp"

namespace fakes {

class FakePaths : public platform::PathResolver {
 public:
  using Folder = std::expected<std::filesystem::path, std::string>;
  FakePaths() = default;
  // Every folder at `root`.
  explicit FakePaths(const std::filesystem::path& root) : data(root), config(root), log(root), downloads(root) {}

  // A folder the system cannot name, with the reason its resolver gives.
  static Folder unknown(std::string why = "no home directory") { return std::unexpected(std::move(why)); }

  Folder data = unknown();
  Folder config = unknown();
  Folder log = unknown();
  Folder downloads = unknown();

  Folder data_dir() const override { return data; }
  Folder config_dir() const override { return config; }
  Folder log_dir() const override { return log; }
  Folder downloads_dir() const override { return downloads; }
};

// A new empty folder under the system's temporary folder, removed with everything in it when
// this goes.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "cv-test-")
      : path_(std::filesystem::temp_directory_path() / (std::string(prefix) + core::uuid_v4_string())) {
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace fakes
