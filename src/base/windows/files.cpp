// The file primitives over Win32 file handles. Files are opened sharing reading, writing and
// deleting, so a file another part of the program has open can still be replaced or removed,
// as on POSIX systems.
#include "base/files.hpp"

#include <limits>
#include <utility>

#include <windows.h>

namespace platform::files {

namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

std::unexpected<std::error_code> failed() { return std::unexpected(last_error()); }

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// A single ReadFile or WriteFile moves at most this much.
constexpr DWORD kMaxChunk = 1u << 30;

DWORD chunk(std::size_t size) { return size > kMaxChunk ? kMaxChunk : static_cast<DWORD>(size); }

bool is_end_of_file(DWORD err) { return err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE; }

// 100 ns ticks from 1601 to 1970.
constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;

}  // namespace

Result<File> File::open(const std::filesystem::path& path, Mode mode, std::filesystem::perms) {
  DWORD access = GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case Mode::read:
      access = GENERIC_READ;
      disposition = OPEN_EXISTING;
      break;
    case Mode::create_new:
      disposition = CREATE_NEW;
      break;
    case Mode::replace:
      disposition = CREATE_ALWAYS;
      break;
    case Mode::append:
      access = FILE_APPEND_DATA | SYNCHRONIZE;
      disposition = OPEN_ALWAYS;
      break;
  }
  // No security attributes: the handle is not inherited by child processes.
  HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failed();
  return File(reinterpret_cast<std::intptr_t>(h));
}

Result<> File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), bytes.data(), chunk(bytes.size()), &written, nullptr)) return failed();
    if (written == 0) return std::unexpected(std::error_code(ERROR_WRITE_FAULT, std::system_category()));
    bytes.remove_prefix(written);
  }
  return {};
}

Result<std::size_t> File::read_some(std::span<char> buffer) {
  DWORD got = 0;
  if (!ReadFile(as_handle(handle_), buffer.data(), chunk(buffer.size()), &got, nullptr)) {
    const DWORD err = GetLastError();
    if (is_end_of_file(err)) return 0;
    return std::unexpected(std::error_code(static_cast<int>(err), std::system_category()));
  }
  return static_cast<std::size_t>(got);
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<char> buffer) {
  // Past the largest position a file can have there is nothing to read; the system would
  // refuse such an offset as a bad parameter instead of answering the end.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) return 0;
  // A positioned read on a synchronous handle moves the file position too: it is put back.
  LARGE_INTEGER here{};
  if (!SetFilePointerEx(as_handle(handle_), LARGE_INTEGER{}, &here, FILE_CURRENT)) return failed();
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFF'FFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const bool ok = ReadFile(as_handle(handle_), buffer.data(), chunk(buffer.size()), &got, &at);
  const DWORD err = ok ? ERROR_SUCCESS : GetLastError();
  SetFilePointerEx(as_handle(handle_), here, nullptr, FILE_BEGIN);
  if (!ok) {
    if (is_end_of_file(err)) return 0;
    return std::unexpected(std::error_code(static_cast<int>(err), std::system_category()));
  }
  return static_cast<std::size_t>(got);
}

Result<std::uint64_t> File::size() const {
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(as_handle(handle_), &length)) return failed();
  return length.QuadPart > 0 ? static_cast<std::uint64_t>(length.QuadPart) : 0;
}

namespace {

Result<FileId> id_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return failed();
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

Result<FileId> File::id() const { return id_of(as_handle(handle_)); }

Result<> File::flush() {
  if (!FlushFileBuffers(as_handle(handle_))) return failed();
  return {};
}

Result<> File::close() {
  HANDLE h = as_handle(std::exchange(handle_, -1));
  if (!CloseHandle(h)) return failed();
  return {};
}

// The standard library's file system calls report some failures as errno values, so both
// kinds are recognised.
bool is_missing(const std::error_code& ec) {
  if (ec == std::errc::no_such_file_or_directory) return true;
  return ec.category() == std::system_category() &&
         (ec.value() == ERROR_FILE_NOT_FOUND || ec.value() == ERROR_PATH_NOT_FOUND);
}

bool is_taken(const std::error_code& ec) {
  if (ec == std::errc::file_exists) return true;
  return ec.category() == std::system_category() &&
         (ec.value() == ERROR_FILE_EXISTS || ec.value() == ERROR_ALREADY_EXISTS);
}

Result<> rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Write-through: the call returns once the rename itself is on the disk.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return failed();
  return {};
}

Result<> remove(const std::filesystem::path& file) {
  if (!DeleteFileW(file.c_str())) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return std::unexpected(std::error_code(static_cast<int>(err), std::system_category()));
  }
  return {};
}

Result<std::uint64_t> file_size(const std::filesystem::path& file) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return failed();
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

Result<FileId> file_id(const std::filesystem::path& file) {
  // Opened for its attributes alone, sharing everything, so no writer or remover is held up.
  HANDLE h = CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failed();
  auto id = id_of(h);
  CloseHandle(h);
  return id;
}

std::optional<std::int64_t> modified_unix_ms(const std::filesystem::path& file) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  if (ticks < static_cast<std::uint64_t>(kUnixEpochTicks)) return std::nullopt;
  return static_cast<std::int64_t>((ticks - static_cast<std::uint64_t>(kUnixEpochTicks)) / 10'000);
}

// NTFS journals its folder entries, and renames are written through (see rename), so there is
// nothing left to flush here.
void sync_folder(const std::filesystem::path&) {}

// The bytes available to this user on the folder's volume (quotas included).
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder) {
  const std::filesystem::path at = nearest_existing(folder);
  ULARGE_INTEGER available{};
  if (at.empty() || !GetDiskFreeSpaceExW(at.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace platform::files
