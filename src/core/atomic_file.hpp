#pragma once

// Whole-file writes that a crash or a power cut cannot leave half done: the bytes go to a
// temporary file beside the target, reach the disk, and the temporary is renamed over the
// target in one step. A reader sees the old content or the new, never a mixture.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace core {

// Replaces (or creates) `target` with `bytes`. The temporary has a unique name in the
// target's folder ("<name>.<16 hex digits>.tmp"), so concurrent writes never share one; it
// is flushed to the disk before the rename, and the folder is flushed afterwards where the
// system allows. The folder must exist. On failure the temporary is removed, the target is
// left as it was, and the error is a lower-case text naming the step and the path. `whole`
// runs once the temporary is whole on the disk, before the rename.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                   const std::function<void()>& whole = {});

// Creates `target`, a record written once that has no earlier content to protect, so that it
// takes its name as soon as its bytes are written and only then waits for the disk: a process
// killed while a slow disk flushes it (hundreds of ms on a busy card) still leaves the whole
// file for the next run, since the system keeps what was written. A power cut before the flush
// may leave it empty or cut short, where write_file_atomic would leave no file at all; for a
// record whose absence loses as much as its damage, that is no worse. `placed` runs between
// the rename and the flush. The temporary and the failures are as for write_file_atomic; a
// failed flush leaves the file in place and reports the failure.
std::expected<void, std::string> write_new_file_placed_first(const std::filesystem::path& target,
                                                             std::string_view bytes,
                                                             const std::function<void()>& placed = {});

// Flushes a folder's entries (a rename or a new file in it) to the disk; best effort, since
// some file systems refuse it on folders.
void sync_folder(const std::filesystem::path& folder);

// The whole content of `path`, or a lower-case text naming the path and the failure.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace core
