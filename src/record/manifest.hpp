#pragma once

// The record of one recording stretch on disk ("manifest.json" in the stretch's directory,
// indented): its session, the part sizes agreed with the service, how far the byte journal
// has been cut, the upload state of every part and frame bundle, and what a later launch
// needs to finish it.
//
// A stretch recorded under a camera pairing grant carries the grant's credential; it is kept
// in a credential store entry of the stretch's own, never in the file. A file written by an
// older build may still hold it: loading moves it to the store and rewrites the file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "record/secret_store.hpp"

namespace record {

enum class StretchState { recording, draining, finalizing, done };

constexpr auto json_names(core::json::tag<StretchState>) {
  return core::json::names<StretchState>("recording", "draining", "finalizing", "done");
}

// The state's name as a JSON string value (for the details of a telemetry event).
nlohmann::json stretch_state_value(StretchState state);

struct PartRecord {
  std::uint32_t n = 0;  // counted from 1 in cutting order
  std::uint64_t bytes = 0;
  std::optional<std::string> etag;  // none until uploaded
  bool reported = false;
  std::uint32_t attempts = 0;
  std::int64_t next_attempt_at = 0;  // Unix ms; 0: at once
  std::uint32_t resends = 0;
  friend bool operator==(const PartRecord&, const PartRecord&) = default;
};

constexpr auto json_fields(core::json::tag<PartRecord>) {
  using namespace core::json;
  return fields<PartRecord>("PartRecord", required("n", &PartRecord::n), required("bytes", &PartRecord::bytes),
                            optional("etag", &PartRecord::etag), defaulted("reported", &PartRecord::reported),
                            defaulted("attempts", &PartRecord::attempts),
                            defaulted("next_attempt_at", &PartRecord::next_attempt_at),
                            defaulted("resends", &PartRecord::resends));
}

struct BundleRecord {
  std::uint64_t seq = 0;
  std::uint64_t bytes = 0;
  bool uploaded = false;
  std::uint32_t attempts = 0;
  std::int64_t next_attempt_at = 0;
  bool lost = false;
  friend bool operator==(const BundleRecord&, const BundleRecord&) = default;
};

constexpr auto json_fields(core::json::tag<BundleRecord>) {
  using namespace core::json;
  return fields<BundleRecord>(
      "BundleRecord", required("seq", &BundleRecord::seq), required("bytes", &BundleRecord::bytes),
      defaulted("uploaded", &BundleRecord::uploaded), defaulted("attempts", &BundleRecord::attempts),
      defaulted("next_attempt_at", &BundleRecord::next_attempt_at), defaulted("lost", &BundleRecord::lost));
}

struct Manifest {
  std::string session_id;
  std::string application_id;
  std::string slot;
  std::uint32_t attempt = 0;
  std::uint64_t part_target_bytes = 0;
  std::uint64_t min_part_bytes = 0;
  std::uint64_t consumed_offset = 0;
  std::uint32_t next_part_number = 1;
  std::vector<PartRecord> parts;
  std::vector<BundleRecord> bundles;
  StretchState state = StretchState::recording;
  std::optional<std::string> brand;
  std::optional<std::string> grant_secret;  // in memory; kept in the store, never in the file
  std::uint32_t sweeps = 0;
  std::optional<std::int64_t> captured_from_ms;
  std::optional<std::int64_t> captured_until_ms;
  std::optional<std::int64_t> credential_ends_ms;
  // Set while the journal is being replaced by one that holds only its bytes from this offset
  // on ("wal.bin.new", renamed over it): saved before the rename and cleared with the offset's
  // return to 0, so that a journal shorter than the offset is never taken for a rewritten one.
  std::optional<std::uint64_t> journal_rewrite_from;
  // How many bytes the journal's last rewrite wrote at its start: copies of whole appends, so
  // they count whole even when the record of appends beside the journal no longer says so, and
  // a journal shorter than this lost appends. None once the journal starts again empty.
  std::optional<std::uint64_t> journal_rewritten_bytes;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

constexpr auto json_fields(core::json::tag<Manifest>) {
  using namespace core::json;
  using M = Manifest;
  return fields<M>("Manifest", required("sessionId", &M::session_id), required("applicationId", &M::application_id),
                   required("slot", &M::slot), required("attempt", &M::attempt),
                   required("partTargetBytes", &M::part_target_bytes), required("minPartBytes", &M::min_part_bytes),
                   defaulted("consumedOffset", &M::consumed_offset), required("nextPartNumber", &M::next_part_number),
                   defaulted("parts", &M::parts), defaulted("bundles", &M::bundles), required("state", &M::state),
                   optional("brand", &M::brand), optional("grantSecret", &M::grant_secret).never_written(),
                   defaulted("sweeps", &M::sweeps),
                   optional("capturedFromMs", &M::captured_from_ms).left_out_when_none(),
                   optional("capturedUntilMs", &M::captured_until_ms).left_out_when_none(),
                   optional("credentialEndsMs", &M::credential_ends_ms).left_out_when_none(),
                   optional("journalRewriteFrom", &M::journal_rewrite_from).left_out_when_none(),
                   optional("journalRewrittenBytes", &M::journal_rewritten_bytes).left_out_when_none());
}

inline constexpr std::string_view kManifestFile = "manifest.json";

// The ETag of a part whose bytes are not there (its file gone or short, or the journal lost
// them): it counts as uploaded and is reported with this marker, so the service leaves it out
// and counts it dropped.
inline constexpr std::string_view kMissingPartEtag = "\"missing\"";

// The credential store entry of a stretch's credential.
std::string stretch_secret_entry(std::string_view session_id);

// The file only (the frequent rewrites while a stretch records): whole, through a temporary
// file and a rename. `with_secret` writes the credential into the file as well: only for a
// credential that reached this computer in the file and that the store has not yet taken,
// so that a rewrite never drops its one lasting copy.
std::expected<void, std::string> write_manifest_file(const std::filesystem::path& file, const Manifest& m,
                                                     bool with_secret = false);

// A new stretch's first manifest, without the credential: in place under its name as soon as
// its bytes are written, before the disk has flushed it (core::write_new_file_placed_first),
// since until it is found there nothing tells a later launch that the service holds the
// session. `placed` runs between the two.
std::expected<void, std::string> write_first_manifest_file(const std::filesystem::path& file, const Manifest& m,
                                                           const std::function<void()>& placed = {});

// Keeps the stretch's credential (when it has one) in its store entry.
std::expected<void, std::string> keep_stretch_secret(SecretStore& store, const Manifest& m);

// The manifest read from a file's text, with its credential (from the file's `grantSecret` when
// it holds a string, else from the stretch's entry), or the reader's failure text (the
// stretch's data is then invalid). A credential found in the file moves to the store and the
// file is rewritten without it; while the store refuses, the file is left as it is.
// `in_store`, when given, is set to whether the store holds the credential (false when there
// is none, or when it is only in the file because the store refused it).
std::expected<Manifest, std::string> load_manifest_text(const std::filesystem::path& file, std::string_view text,
                                                        SecretStore& store, bool* in_store = nullptr);

// Removes the stretch's entry (with its directory).
std::expected<void, std::string> forget_stretch_secret(SecretStore& store, std::string_view session_id);

// When a part or bundle whose upload just failed (with `attempts` already counting it) may be
// tried again: now + the sub-second part of now + min(1000 × 2^min(attempts, 5), 30000),
// held at the top of the range.
std::int64_t retry_at(std::int64_t now_ms, std::uint32_t attempts);

// A failed launch sweep: one more, held at the largest value; true while the stretch is kept
// for the next launch (at most 4 failures).
bool note_failed_sweep(Manifest& m);

}  // namespace record
