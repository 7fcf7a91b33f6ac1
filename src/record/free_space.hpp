#pragma once

// How much free space the recording store's disk needs: below kMinFreeBytes the pages warn
// that the computer is running out of space; only below kRecordingNeedsBytes, a disk about
// full, does the automatic retry of a failed source wait instead of starting stretches that
// could not be written. A disk that is merely low still records: a source is never left off
// while one part of it would fit beside the room kept for the exam's own files.

#include <cstdint>
#include <optional>

namespace record {

inline constexpr std::uint64_t kMinFreeBytes = 2'147'483'648;
// One part as the recording service usually asks for it (8 MiB; its storage's least is 5 MiB):
// a source restarted with less could not finish the part it begins.
inline constexpr std::uint64_t kOnePartBytes = 8ULL * 1024 * 1024;
// Left to the exam's answers, drafts and log, which matter more than a recording: a restarted
// source never takes the last of it.
inline constexpr std::uint64_t kExamFilesReserveBytes = 8ULL * 1024 * 1024;
inline constexpr std::uint64_t kRecordingNeedsBytes = kOnePartBytes + kExamFilesReserveBytes;
// How often a running recording measures the free space.
inline constexpr std::int64_t kFreeSpaceEveryMs = 5'000;

// A free space that cannot be read never counts as low: no exam is stopped over it.
inline bool disk_is_low(std::optional<std::uint64_t> free_bytes) { return free_bytes && *free_bytes < kMinFreeBytes; }

}  // namespace record
