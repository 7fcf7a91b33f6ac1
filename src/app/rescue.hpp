#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

namespace app {

// What one rescue of an older build's recording tree did.
struct RescueSummary {
  bool found = false;       // an older tree was there and was walked
  std::size_t rescued = 0;  // stretches moved into the current recording tree
  std::size_t left = 0;     // stretches (or folders that could not be listed) left where they are
  bool removed = false;     // the older tree was removed afterwards
};

// The entries of one folder as full paths, or why the folder could not be listed completely.
using ListFolder =
    std::function<std::expected<std::vector<std::filesystem::path>, std::error_code>(const std::filesystem::path&)>;

std::expected<std::vector<std::filesystem::path>, std::error_code> list_folder(const std::filesystem::path& dir);

// Moves the stretches an older build left under <data>/recordings/Recording/<application>/<slot>/
// <session> to <data>/Recording/..., one rename each, then removes <data>/recordings unless
// anything had to stay. Logs under "record". Runs once at start-up, before the recorder exists.
RescueSummary rescue_orphaned_recordings(const std::filesystem::path& data_dir, const ListFolder& list = list_folder);

}  // namespace app
