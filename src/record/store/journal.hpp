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
// Bounded journal. Once every byte of the journal is cut, or once the bytes already cut pass
// kCompactAfterParts parts and outweigh the bytes still waiting, the journal is rewritten
// with only the waiting bytes: they go to "wal.bin.new" (flushed), the manifest saves a mark
// (journalRewriteFrom), the new file replaces the journal by a rename, "wal.ends" starts
// again with its length, and consumedOffset 0 is saved with the mark cleared and that length
// (journalRewrittenBytes). A crash with the mark saved is settled by whether "wal.bin.new" is
// still there (never renamed) or gone (renamed). The capture pump's append waits for none of
// these flushes: the journal's lock is held only for the swap. The rewritten bytes are copies
// of whole appends: they count whole even when the record of appends, then holding the
// rewrite's end alone, is emptied or torn, and a journal shorter than them lost appends.
//
// Lost bytes. Appends are not flushed, so a power cut can leave the journal shorter than the
// consumedOffset the manifest saved. Without the mark that is never a rewrite: the bytes
// after the offset are gone, nothing more is sealed from the journal, and the loss is
// recorded as a part under the missing marker, so the recording ends there and the service
// counts it dropped. A manifest written before the mark existed reads the same way: a short
// journal there may also be a rewrite whose offset's return to 0 was never saved, but taking
// it for lost only cuts the recording short and says so, while taking lost bytes for a
// rewrite sends bytes already sealed again as the stream's end.
//
// The same cut can leave the journal or its record of appends short of the other; each is
// read against the offset. A journal shorter than the last append its record counts lost
// the appends past its end: what it holds is sealed, and the loss is recorded after it as
// above. A record that ends before the offset, or before the bytes the last rewrite wrote,
// lost its own last ends (the bytes up to the offset were sealed from the journal, so they
// were there, and the rewrite's were copied there): the journal counts whole to its end, and
// the record starts again with its length. A record whose ends go back does not
// read, and the journal counts whole to its end.
//
// Cut short while recording. Before each of the capture pump's appends the journal's length
// (read on the file it opened) is held against where this process's last whole append ended.
// A shorter journal lost bytes under the recording: the append fails as `lost` and adds
// nothing, and wal_settle_loss seals what the journal still holds and records the loss after
// it, as above. A longer one holds bytes that are none of its appends, which go first. The
// cuts read where the whole appends end from the same count while this process appends, so a
// record of appends damaged meanwhile never cuts whole bytes off the journal.
//
// Not the file appended to. This process also knows which file its appends went into: another
// file under the journal's name (a restore or a sync tool put a copy back) holds none of the
// stream, so it is read as a journal that lost every append not yet cut, whatever its length.
// A stretch whose whole folder was removed lost the same, and its parts not yet sent: its
// folder is made again for the manifest that records the loss, so that the stretch is still
// finalised with what storage holds, by this run or by a later launch's sweep. A file put in
// the folder's place ("Not a directory" on the next append) is the same loss; the file is set
// aside and kept inside the folder made again, so that it goes with the stretch. A journal
// whose length cannot be read at all is never taken for sealed.
//
// Parts folder removed. The cut that finds the parts folder gone makes it again, so that the
// capture's cuts, the close's seal and a later launch's sweep write parts again. The journal
// lost nothing; the parts not yet sent went with the folder, so the first of them is the
// stretch's hole and its video ends before it. With every cut part in storage, nothing was
// lost and the stream goes on whole.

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
// save or a cut that is flushing to the disk (a rewrite holds that lock only for its swap).
// It reads no manifest field: what the journal's start means is the cut's to settle.
StoreResult<> wal_append_live(const Stretch& stretch, std::span<const std::uint8_t> bytes);

// The capture pump's append answers a `lost` error once the journal is shorter than the
// appends it took (something cut it short while it recorded) and appends nothing more to it.
// This then seals what the journal still holds and records the loss after it as a part under
// the missing marker, so the stretch's video ends there. Answers the lost part's number, none
// when the journal lost nothing. Every cut and append with the stretch's mutex does it first.
StoreResult<std::optional<std::uint32_t>> wal_settle_loss(Stretch& stretch);

// Journal bytes not yet cut into parts, up to the end of the last whole append.
std::uint64_t wal_pending_bytes(const Stretch& stretch);

// Cuts what follows the last whole append off the journal (what a failed append or a crash
// in the middle of one left). Answers how many bytes were cut off. A record of appends that
// no longer counts this journal (one a rewrite replaced, or one cut short of the offset)
// starts again with its length. The launch sweep calls it before a left-behind stretch is
// finished; every cut does it first as well.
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
