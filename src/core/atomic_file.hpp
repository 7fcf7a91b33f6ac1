#pragma once

// Whole-file writes that a crash or a power cut cannot leave half done: the bytes go to a
// temporary file beside the target, reach the disk, and the temporary is renamed over the
// target in one step. A reader sees the old content or the new, never a mixture.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace core {

// Replaces (or creates) `target` with `bytes`. The temporary has a unique name in the
// target's folder ("<name>.<16 hex digits>.tmp"), so concurrent writes never share one; it
// is flushed to the disk before the rename, and the folder is flushed afterwards where the
// system allows. The folder must exist. On failure the temporary is removed, the target is
// left as it was, and the error is a lower-case text naming the step and the path.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Flushes a folder's entries (a rename or a new file in it) to the disk; best effort, since
// some file systems refuse it on folders.
void sync_folder(const std::filesystem::path& folder);

// The whole content of `path`, or a lower-case text naming the path and the failure.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace core
