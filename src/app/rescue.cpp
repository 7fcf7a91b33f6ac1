/*
 * Walks an older recording tree by application, slot and session, and renames each session folder
 * that holds a manifest into the current tree. Everything that could not be listed or moved is
 * counted in one summary, and that count alone decides whether the old tree is deleted at the end.
 * Errors are counted or logged and do not stop the walk, so a later start can pick up what stayed.
 */
#include "app/rescue.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "shell/log.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view scope = "record";

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// A stretch is a session folder that holds its manifest.
bool is_stretch(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p / "manifest.json", ec);
}

// The folders among the entries of `dir`, in name order. A folder that cannot be listed is
// counted as left in place: it may hold unsent stretches, so the older tree must survive.
std::vector<fs::path> subfolders(const fs::path& dir, const ListFolder& list, RescueSummary& summary) {
  auto entries = list(dir);
  if (!entries) {
    ++summary.left;
    return {};
  }
  std::vector<fs::path> folders;
  for (auto& e : *entries) {
    if (is_folder(e)) folders.push_back(std::move(e));
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

void rescue_stretch(const fs::path& stretch, const fs::path& dest, RescueSummary& summary) {
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  // The rename runs only once the parent exists. It also fails when a non-empty folder already has
  // the destination's name, so a stretch already there is not overwritten.
  if (!ec) fs::rename(stretch, dest, ec);
  if (ec) {
    shell::log_line(scope, fmt::format("could not rescue the orphaned stretch at {}: {}; it stays where it is",
                                       stretch.string(), ec.message()));
    ++summary.left;
    return;
  }
  ++summary.rescued;
}

}  // namespace

std::expected<std::vector<fs::path>, std::error_code> list_folder(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it{dir, ec}, end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  // A listing that breaks off is an error, not a shorter list: the caller would otherwise take the
  // unseen entries for absent and delete them with the tree.
  if (ec) return std::unexpected(ec);
  return entries;
}

RescueSummary rescue_orphaned_recordings(const fs::path& data_dir, const ListFolder& list) {
  RescueSummary summary;
  const fs::path old_root = data_dir / "recordings";
  const fs::path tree = old_root / "Recording";
  const fs::path new_root = data_dir / "Recording";

  if (!is_folder(tree)) return summary;

  std::error_code ec;
  const fs::path old_canonical = fs::canonical(old_root, ec);
  if (ec) return summary;
  // If both roots resolve to the same folder, for instance through a link, the removal below would
  // delete the current recordings. A new root that does not exist yet fails to resolve, which is
  // fine and lets the walk go on.
  if (const fs::path new_canonical = fs::canonical(new_root, ec); !ec && new_canonical == old_canonical) {
    return summary;
  }
  summary.found = true;

  for (const auto& application : subfolders(tree, list, summary)) {
    for (const auto& slot : subfolders(application, list, summary)) {
      auto sessions = list(slot);
      if (!sessions) {
        ++summary.left;
        continue;
      }
      std::sort(sessions->begin(), sessions->end());
      for (const auto& session : *sessions) {
        // A session entry without a manifest is not counted as left, so it does not keep the old
        // tree alive and goes with it.
        if (!is_stretch(session)) continue;
        rescue_stretch(session, new_root / application.filename() / slot.filename() / session.filename(), summary);
      }
    }
  }

  // One failure is enough to keep the whole tree: with 3 stretches moved and 1 left, nothing is
  // removed, and the next walk finds only the remaining one.
  if (summary.left == 0) {
    fs::remove_all(old_root, ec);
    if (ec) {
      shell::log_line(scope, fmt::format("could not remove the orphaned recording tree at {}: {}", old_root.string(),
                                         ec.message()));
    } else {
      summary.removed = true;
    }
  }

  shell::log_line(scope, fmt::format("the orphaned recording tree an older build left: {} stretch(es) rescued, "
                                     "{} left in place, {}",
                                     summary.rescued, summary.left,
                                     summary.removed ? "the rest removed" : "kept for the next launch"));
  return summary;
}

}  // namespace app
