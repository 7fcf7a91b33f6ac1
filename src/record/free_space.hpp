#pragma once

// How much free space the recording store's disk needs: below kMinFreeBytes the pages warn
// that the computer is running out of space; only below kRecordingNeedsBytes, a disk about
// full, does the automatic retry of a failed source wait instead of starting stretches that
// could not be written. A disk that is merely low still records: a source is never left off
// while its bytes would fit.

#include <cstdint>
#include <optional>

namespace record {

inline constexpr std::uint64_t kMinFreeBytes = 2'147'483'648;
inline constexpr std::uint64_t kRecordingNeedsBytes = 64ULL * 1024 * 1024;
// How often a running recording measures the free space.
inline constexpr std::int64_t kFreeSpaceEveryMs = 5'000;

// A free space that cannot be read never counts as low: no exam is stopped over it.
inline bool disk_is_low(std::optional<std::uint64_t> free_bytes) { return free_bytes && *free_bytes < kMinFreeBytes; }

}  // namespace record
