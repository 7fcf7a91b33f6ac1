#pragma once

// The file work every part of the program shares, over the operating system's own calls:
// opening, whole writes, flushes to the disk, replacing renames, removal, listing, file
// times and the room left on a disk. Failures are the system's own error codes, so a caller
// can show the system's description and its number.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::files {

template <class T = void>
using Result = std::expected<T, std::error_code>;

enum class Mode {
  read,        // an existing file, for reading
  create_new,  // a new file for writing; fails when the name is taken
  replace,     // for writing, created when missing, emptied when present
  append,      // for writing at the end, created when missing
};

// The permissions a newly created file gets where the system has them (the user's file
// creation mask still applies); elsewhere the folder's own access rules hold.
inline constexpr auto kAnyoneReads = std::filesystem::perms(0666);
inline constexpr auto kOwnerOnly = std::filesystem::perms(0600);

// What tells one file from another on its disk, whatever name it has now: a file put in
// another's place under the same name (a rename over it, a copy restored) has another one.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// An open file, closed on every way out unless it was closed on purpose. The handle is never
// handed to child processes.
class File {
 public:
  static Result<File> open(const std::filesystem::path& path, Mode mode, std::filesystem::perms created = kAnyoneReads);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const;

  // All of `bytes`, retrying interrupted and partial writes; a write that takes nothing fails.
  Result<> write_all(std::string_view bytes);
  // Up to `buffer.size()` bytes from the current position; 0 at the end of the file.
  Result<std::size_t> read_some(std::span<char> buffer);
  // Up to `buffer.size()` bytes from `offset`, leaving the current position alone; 0 past the end.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer);
  // Everything from the current position to the end.
  Result<std::string> read_rest();
  // The file's length now.
  Result<std::uint64_t> size() const;
  // Which file this is (see FileId).
  Result<FileId> id() const;
  // Every byte written so far reaches the disk.
  Result<> flush();
  // Closes the file; it is gone whatever the answer.
  Result<> close();

 private:
  explicit File(std::intptr_t handle) : handle_(handle) {}
  // A descriptor or a handle; -1 (also Windows' invalid handle) when none is open.
  std::intptr_t handle_ = -1;
};

// True for the failure a missing file or folder gives.
bool is_missing(const std::error_code& ec);
// True for the failure opening a taken name with Mode::create_new gives.
bool is_taken(const std::error_code& ec);

// Renames `from` to `to` in one step, replacing a file that has that name.
Result<> rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes a file; a missing one is no failure.
Result<> remove(const std::filesystem::path& file);

// The entries of a folder, in the file system's order; a failure part way through ends the
// list there. Fails only when the folder cannot be opened.
Result<std::vector<std::filesystem::path>> list(const std::filesystem::path& folder);

// A file's length.
Result<std::uint64_t> file_size(const std::filesystem::path& file);

// Which file has this name now (see FileId).
Result<FileId> file_id(const std::filesystem::path& file);

// A file's last-modified time in whole ms since 1970; none when it cannot be read or lies before.
std::optional<std::int64_t> modified_unix_ms(const std::filesystem::path& file);

// Flushes a folder's entries (a rename or a new file in it) to the disk; best effort, since
// some file systems refuse it on folders and some keep their entries safe without it.
void sync_folder(const std::filesystem::path& folder);

// The folder itself when it exists, else the nearest existing folder above it.
std::filesystem::path nearest_existing(std::filesystem::path at);

// The bytes an unprivileged program may still write on the file system of `folder` (the
// nearest existing folder above it when it does not exist yet), or none when the system
// cannot say.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder);

}  // namespace platform::files
