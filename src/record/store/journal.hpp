#pragma once

// The byte journal of a stretch ("wal.bin"): the encoder's bytes exactly as received, appended
// chunk by chunk, and the cutting of fixed-size parts out of it into parts/N.part. The manifest
// says how far the journal has been cut (consumedOffset) and which number the next part gets.
// Concatenating parts 1, 2, 3 ... gives the whole stream of the stretch.
//
// Called with the stretch's mutex held, except the capture pump's own append (below). Order on
// disk for crash safety: a part file is complete before the manifest that records it is saved;
// the manifest that moves consumedOffset past the bytes is saved before the journal is emptied.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "record/store/stretch.hpp"

namespace record::store {

inline constexpr std::string_view kJournalFile = "wal.bin";

// Appends the bytes to the journal (created when missing; not flushed to the disk).
StoreResult<> wal_append(Stretch& stretch, std::span<const std::uint8_t> bytes);

// The capture pump's append to the journal of the live stretch it records, called without
// the stretch's mutex: it takes only the journal's lock, so it never waits behind a manifest
// save or a cut that is flushing to the disk. It reads no manifest field: a live stretch's
// journal is never shorter than its consumed offset, since a cut empties the journal and
// resets the offset together under the same lock.
StoreResult<> wal_append_live(const Stretch& stretch, std::span<const std::uint8_t> bytes);

// Journal bytes not yet cut into parts.
std::uint64_t wal_pending_bytes(const Stretch& stretch);

// Cuts one part: partTargetBytes when at least that many are pending, or (flush) everything
// pending. Answers the part's number, none when nothing was cut.
StoreResult<std::optional<std::uint32_t>> wal_cut_part(Stretch& stretch, bool flush);

// Cuts the parts that are full now, and only those: bytes appended meanwhile wait for the next
// call. A disk slower than the stream would otherwise keep one call cutting for as long as the
// capture writes, with the stretch's mutex held all along, and everything else that needs the
// stretch (its uploads, the heartbeat's count) waiting behind it. `after_each` runs after every
// part cut. Answers how many were cut; stops at the first failure, keeping what was cut before.
std::size_t wal_cut_full_parts(Stretch& stretch, const std::function<void()>& after_each = {});

}  // namespace record::store
