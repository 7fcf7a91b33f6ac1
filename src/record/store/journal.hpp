#pragma once

// The byte journal of a stretch ("wal.bin"): the encoder's bytes exactly as received, appended
// chunk by chunk, and the cutting of fixed-size parts out of it into parts/N.part. The manifest
// says how far the journal has been cut (consumedOffset) and which number the next part gets.
// Concatenating parts 1, 2, 3 ... gives the whole stream of the stretch.
//
// Called with the stretch's mutex held, except the capture pump's own append (below). Order on
// disk for crash safety: a part file is complete before the manifest that records it is saved;
// the manifest that moves consumedOffset past the bytes is saved before the journal is emptied
// or rewritten.
//
// Whole appends. An append that fails part way (a full disk, a file size limit) is cut back
// off the journal at once; beside the journal, "wal.ends" records, append by append, where
// the last whole append ends (8-byte little-endian offsets, one per append), so that what a
// crash in the middle of an append leaves behind is never sealed into a part either. A
// journal without that file (written by an older version) counts whole to its end.
//
// Bounded journal. Once the bytes already cut pass kCompactAfterParts parts and outweigh the
// bytes still waiting, the journal is rewritten with only the waiting bytes: they go to
// "wal.bin.new" (flushed), which replaces the journal by a rename, "wal.ends" starts again
// with their length, and only then is consumedOffset 0 saved. A crash before the rename leaves
// the old journal as it was; after it, the journal is shorter than the saved consumedOffset,
// which reads as a journal that starts again at 0 (as after it was emptied), and the waiting
// bytes are all there.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "record/store/stretch.hpp"

namespace record::store {

inline constexpr std::string_view kJournalFile = "wal.bin";
inline constexpr std::string_view kJournalEndsFile = "wal.ends";
inline constexpr std::string_view kJournalRewriteFile = "wal.bin.new";
// The journal is rewritten once this many parts' worth of its head has been cut.
inline constexpr std::uint64_t kCompactAfterParts = 4;

// Appends the bytes to the journal (created when missing; not flushed to the disk).
StoreResult<> wal_append(Stretch& stretch, std::span<const std::uint8_t> bytes);

// The capture pump's append to the journal of the live stretch it records, called without
// the stretch's mutex: it takes only the journal's lock, so it never waits behind a manifest
// save or a cut that is flushing to the disk. It reads no manifest field: a live stretch's
// journal is never shorter than its consumed offset, since a cut empties the journal and
// resets the offset together under the same lock.
StoreResult<> wal_append_live(const Stretch& stretch, std::span<const std::uint8_t> bytes);

// Journal bytes not yet cut into parts, up to the end of the last whole append.
std::uint64_t wal_pending_bytes(const Stretch& stretch);

// Cuts what follows the last whole append off the journal (what a failed append or a crash
// in the middle of one left). Answers how many bytes were cut off. The launch sweep calls it
// before a left-behind stretch is finished; every cut does it first as well.
StoreResult<std::uint64_t> wal_settle_tail(const Stretch& stretch);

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
