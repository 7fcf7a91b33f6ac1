#include "record/store/stretch.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/files.hpp"
#include "core/atomic_file.hpp"
#include "core/crash_points.hpp"
#include "core/utf8.hpp"

namespace record::store {

namespace fs = std::filesystem;

namespace {

StoreError io_error(std::string text) { return {StoreError::Kind::io, std::move(text)}; }

fs::path manifest_file(const fs::path& dir) { return dir / kManifestFile; }

bool contains(std::span<const std::uint32_t> numbers, std::uint32_t n) {
  return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The entries of `dir`; a folder that cannot be listed gives none, an unreadable entry is skipped.
std::vector<fs::path> entries_of(const fs::path& dir) {
  return platform::files::list(dir).value_or(std::vector<fs::path>{});
}

template <class Keep>
std::vector<fs::path> candidates(const fs::path& data, Keep keep) {
  std::vector<fs::path> out;
  for (const auto& application : entries_of(data / kRecordingDir)) {
    for (const auto& slot : entries_of(application)) {
      for (const auto& stretch : entries_of(slot)) {
        if (keep(stretch)) out.push_back(stretch);
      }
    }
  }
  return out;
}

// The manifest's state without touching the credential store; none when it does not read.
std::optional<StretchState> state_on_disk(const fs::path& dir) {
  auto text = core::read_file(manifest_file(dir));
  if (!text) return std::nullopt;
  auto m = core::json::from_text<Manifest>(*text);
  if (!m) return std::nullopt;
  return m->state;
}

// What stands where a folder should be. Not known when the system would not say (a folder
// above it that cannot be read): that is never taken for a removed folder.
enum class FolderPlace { folder, gone, not_a_folder, unknown };

FolderPlace folder_place(const fs::path& path) {
  std::error_code ec;
  switch (fs::symlink_status(path, ec).type()) {
    case fs::file_type::directory:
      return FolderPlace::folder;
    case fs::file_type::not_found:
      return FolderPlace::gone;
    case fs::file_type::none:
    case fs::file_type::unknown:
      return FolderPlace::unknown;
    case fs::file_type::symlink: {
      // A link to a folder serves as one; a link to nothing is as good as gone.
      const auto target = fs::status(path, ec).type();
      if (target == fs::file_type::directory) return FolderPlace::folder;
      if (target == fs::file_type::none || target == fs::file_type::unknown) return FolderPlace::unknown;
      return FolderPlace::not_a_folder;
    }
    default:
      return FolderPlace::not_a_folder;
  }
}

// Where set_aside puts what stood in a stretch folder's place, and where it goes once the
// folder is made again.
fs::path displaced_beside(const fs::path& dir) {
  fs::path aside = dir;
  aside += kDisplacedSuffix;
  return aside;
}

fs::path displaced_inside(const fs::path& dir) {
  return dir / (dir.filename().string() + std::string(kDisplacedSuffix));
}

// Only ever a file (set_aside moves nothing else), so nothing but a file is removed.
void remove_displaced_beside(const fs::path& dir) {
  if (!dir.empty()) (void)platform::files::remove(displaced_beside(dir));
}

// Something that is no folder, in a folder's place, goes beside it under its name with
// kDisplacedSuffix (replacing a file an earlier time set aside there); nothing there is fine.
StoreResult<> set_aside(const fs::path& path) {
  if (folder_place(path) != FolderPlace::not_a_folder) return {};
  if (auto moved = platform::files::rename(path, displaced_beside(path)); !moved)
    return std::unexpected(
        StoreError{StoreError::Kind::io, path.string() + " could not be set aside: " + moved.error().message(),
                   moved.error()});
  return {};
}

}  // namespace

std::string slug_chars(std::string_view text) {
  const std::string valid = core::utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (unsigned char c : valid) {
    if ((c & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    out.push_back(keep ? static_cast<char>(c) : '_');
  }
  return out;
}

fs::path stretch_dir(const fs::path& data, std::string_view application_id, std::string_view slot,
                     std::string_view session_id) {
  return data / kRecordingDir / slug_chars(application_id) / slug_chars(slot) / slug_chars(session_id);
}

Manifest make_manifest(std::string session_id, std::string application_id, std::string slot, std::uint32_t attempt,
                       std::uint64_t part_target_bytes, std::uint64_t min_part_bytes,
                       std::optional<std::string> brand) {
  Manifest m;
  m.session_id = std::move(session_id);
  m.application_id = std::move(application_id);
  m.slot = std::move(slot);
  m.attempt = attempt;
  m.part_target_bytes = std::max(part_target_bytes, min_part_bytes);
  m.min_part_bytes = min_part_bytes;
  m.brand = std::move(brand);
  return m;
}

StoreResult<> check_writable(const fs::path& data, std::string_view application_id, std::string_view tag) {
  const fs::path at = platform::files::nearest_existing(data / kRecordingDir / slug_chars(application_id));
  const fs::path probe = at / (".write-check-" + slug_chars(tag));
  auto failed = [&probe](const std::error_code& ec) {
    return std::unexpected(StoreError{StoreError::Kind::io, probe.string() + ": " + ec.message(), ec});
  };
  auto file = platform::files::File::open(probe, platform::files::Mode::replace);
  if (!file) return failed(file.error());
  auto written = file->write_all("0");
  auto closed = file->close();
  (void)platform::files::remove(probe);
  if (!written) return failed(written.error());
  if (!closed) return failed(closed.error());
  return {};
}

StoreResult<> make_stretch_folders(const fs::path& dir) {
  for (std::string_view sub : {kPartsDir, kFramesDir, kStillsDir}) {
    const fs::path folder = dir / sub;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(StoreError{StoreError::Kind::io, folder.string() + ": " + ec.message(), ec});
  }
  return {};
}

bool stretch_folder_lost(const fs::path& dir) {
  if (dir.empty()) return false;
  const FolderPlace place = folder_place(dir);
  return place == FolderPlace::gone || place == FolderPlace::not_a_folder;
}

bool stretch_folder_removed(const Stretch& stretch) {
  // A finished one was removed on purpose.
  if (stretch.manifest.state == StretchState::done) return false;
  return stretch_folder_lost(stretch.dir);
}

StoreResult<bool> keep_removed_stretch(Stretch& stretch) {
  if (!stretch_folder_removed(stretch)) return false;
  const bool displaced = folder_place(stretch.dir) == FolderPlace::not_a_folder;
  if (auto aside = set_aside(stretch.dir); !aside) return std::unexpected(std::move(aside.error()));
  if (auto made = make_stretch_folders(stretch.dir); !made) return std::unexpected(std::move(made.error()));
  // Into the folder made again, so that whatever removes the stretch (its finalising, the
  // launch's sweep, an account's files cleared) takes it too, and nothing is left beside the
  // stretches for good. Should the move fail, removing the stretch takes it from beside it.
  if (displaced) (void)platform::files::rename(displaced_beside(stretch.dir), displaced_inside(stretch.dir));
  if (auto saved = write_manifest(stretch); !saved) return std::unexpected(std::move(saved.error()));
  return true;
}

StoreResult<bool> keep_stretch_subfolder(const Stretch& stretch, std::string_view sub) {
  if (stretch.dir.empty() || stretch.manifest.state == StretchState::done) return false;
  // The stretch's own folder is its keeper's to make again, with its manifest.
  if (folder_place(stretch.dir) != FolderPlace::folder) return false;
  const fs::path folder = stretch.dir / sub;
  const FolderPlace place = folder_place(folder);
  if (place == FolderPlace::folder || place == FolderPlace::unknown) return false;
  if (auto aside = set_aside(folder); !aside) return std::unexpected(std::move(aside.error()));
  std::error_code ec;
  fs::create_directory(folder, ec);
  if (ec) return std::unexpected(StoreError{StoreError::Kind::io, folder.string() + ": " + ec.message(), ec});
  return true;
}

StoreResult<Stretch> create_stretch(const fs::path& data, Manifest manifest, std::shared_ptr<SecretStore> secrets) {
  Stretch stretch;
  stretch.dir = stretch_dir(data, manifest.application_id, manifest.slot, manifest.session_id);
  if (auto made = make_stretch_folders(stretch.dir); !made) return std::unexpected(std::move(made.error()));
  stretch.manifest = std::move(manifest);
  stretch.secrets = std::move(secrets);
  // Nothing is in a new stretch's journal yet: its appends are counted from here, so the first
  // one reads nothing the other users of the stretch may be changing.
  if (std::error_code ec; !fs::exists(stretch.dir / "wal.bin", ec) && !ec) stretch.journal->end = 0;
  // The service already holds the session: its record reaches the disk before the credential
  // store is asked anything. A store can take seconds (a locked keyring asks the user), and a
  // run that ends meanwhile must still leave the next launch's sweep a stretch to finalise.
  // For the same reason it is in place before the disk's flush, which a slow disk holds up.
  // Without the credential in the file the reader finds it in the store by the session id,
  // where it goes next.
  auto placed = [] { core::crash_points::reached("stretch-placed"); };
  if (auto written = write_first_manifest_file(manifest_file(stretch.dir), stretch.manifest, placed); !written)
    return std::unexpected(io_error(written.error()));
  core::crash_points::reached("stretch-noted");
  if (stretch.manifest.grant_secret) {
    if (!stretch.secrets) return std::unexpected(io_error("no credential store to keep the stretch's credential"));
    auto kept = keep_stretch_secret(*stretch.secrets, stretch.manifest);
    if (!kept) return std::unexpected(io_error(kept.error()));
    stretch.secret_kept = true;
  }
  return stretch;
}

StoreResult<> write_manifest(Stretch& stretch) {
  // The credential goes to the store before the file names the stretch as saved, so a stretch
  // on disk never loses the credential its requests need; a refusing store still lets the
  // progress reach the file.
  std::expected<void, std::string> kept;
  if (stretch.manifest.grant_secret && !stretch.secret_kept) {
    if (!stretch.secrets) {
      kept = std::unexpected(std::string("no credential store to keep the stretch's credential"));
    } else {
      kept = keep_stretch_secret(*stretch.secrets, stretch.manifest);
      stretch.secret_kept = kept.has_value();
    }
  }
  const bool carry = stretch.secret_in_file && !stretch.secret_kept;
  if (auto written = write_manifest_file(manifest_file(stretch.dir), stretch.manifest, carry); !written) {
    return std::unexpected(io_error(written.error()));
  }
  stretch.secret_in_file = carry;
  if (!kept) return std::unexpected(io_error(kept.error()));
  return {};
}

StoreResult<Stretch> read_manifest(const fs::path& dir, std::shared_ptr<SecretStore> secrets) {
  const fs::path file = manifest_file(dir);
  auto text = core::read_file(file);
  if (!text) return std::unexpected(io_error(text.error()));
  std::expected<Manifest, std::string> m = std::unexpected(std::string("no credential store to read the stretch with"));
  bool in_store = false;
  if (secrets) m = load_manifest_text(file, *text, *secrets, &in_store);
  if (!m) return std::unexpected(StoreError{StoreError::Kind::invalid_data, std::move(m.error())});
  Stretch stretch;
  stretch.secret_kept = in_store;
  stretch.secret_in_file = m->grant_secret && !in_store;
  stretch.manifest = std::move(*m);
  stretch.dir = dir;
  stretch.secrets = std::move(secrets);
  return stretch;
}

std::vector<PartRecord> pending_parts(const Stretch& stretch) {
  std::vector<PartRecord> out;
  for (const auto& p : stretch.manifest.parts) {
    if (!p.etag) out.push_back(p);
  }
  return out;
}

std::vector<PartRecord> unreported_parts(const Stretch& stretch) {
  std::vector<PartRecord> out;
  for (const auto& p : stretch.manifest.parts) {
    if (p.etag && !p.reported) out.push_back(p);
  }
  return out;
}

StoreResult<> set_part_etag(Stretch& stretch, std::uint32_t n, std::string_view etag) {
  auto& parts = stretch.manifest.parts;
  if (auto it = std::find_if(parts.begin(), parts.end(), [n](const PartRecord& p) { return p.n == n; });
      it != parts.end()) {
    it->etag = std::string(etag);
    it->attempts = 0;
    it->next_attempt_at = 0;
  }
  return write_manifest(stretch);
}

StoreResult<> mark_reported(Stretch& stretch, std::span<const std::uint32_t> numbers) {
  for (auto& p : stretch.manifest.parts) {
    if (contains(numbers, p.n)) p.reported = true;
  }
  if (auto saved = write_manifest(stretch); !saved) return saved;
  for (auto n : numbers) remove_quietly(part_path(stretch, n));
  return {};
}

StoreResult<std::vector<std::uint32_t>> resend_mismatched(Stretch& stretch, std::span<const std::uint32_t> numbers) {
  std::vector<std::uint32_t> given_up;
  auto& parts = stretch.manifest.parts;
  for (auto n : numbers) {
    std::error_code ec;
    const bool file_there = fs::exists(part_path(stretch, n), ec);
    auto it = std::find_if(parts.begin(), parts.end(), [n](const PartRecord& p) { return p.n == n; });
    if (it == parts.end()) continue;
    if (file_there && it->resends <= 2) {
      ++it->resends;
      it->etag.reset();
      it->reported = false;
      it->attempts = 0;
      it->next_attempt_at = 0;
    } else {
      it->reported = true;
      given_up.push_back(n);
    }
  }
  if (auto saved = write_manifest(stretch); !saved) return std::unexpected(std::move(saved.error()));
  for (auto n : given_up) remove_quietly(part_path(stretch, n));
  return given_up;
}

StoreResult<> mark_bundle_uploaded(Stretch& stretch, std::uint64_t seq) {
  auto& bundles = stretch.manifest.bundles;
  if (auto it = std::find_if(bundles.begin(), bundles.end(), [seq](const BundleRecord& b) { return b.seq == seq; });
      it != bundles.end()) {
    it->uploaded = true;
  }
  if (auto saved = write_manifest(stretch); !saved) return saved;
  remove_quietly(bundle_path(stretch, seq));
  return {};
}

std::optional<std::int64_t> modified_unix_ms(const fs::path& file) { return platform::files::modified_unix_ms(file); }

PendingTotals pending_totals(const Stretch& stretch) {
  PendingTotals totals;
  for (const auto& p : stretch.manifest.parts) {
    if (p.etag) continue;
    ++totals.parts;
    totals.bytes += p.bytes;
  }
  return totals;
}

std::optional<std::uint32_t> first_hole(const Manifest& manifest) {
  std::optional<std::uint32_t> hole;
  for (const auto& p : manifest.parts) {
    if (p.etag == kMissingPartEtag && (!hole || p.n < *hole)) hole = p.n;
  }
  return hole;
}

std::size_t drop_parts_from(Manifest& manifest, std::uint32_t n) {
  std::size_t dropped = 0;
  for (auto& p : manifest.parts) {
    if (p.n < n || p.etag == kMissingPartEtag) continue;
    p.etag = std::string(kMissingPartEtag);
    p.reported = false;
    p.attempts = 0;
    p.next_attempt_at = 0;
    ++dropped;
  }
  return dropped;
}

void fill_captured_until(Stretch& stretch) {
  if (!stretch.manifest.captured_until_ms)
    stretch.manifest.captured_until_ms = modified_unix_ms(stretch.dir / "wal.bin");
}

fs::path part_path(const Stretch& stretch, std::uint32_t n) {
  return stretch.dir / kPartsDir / (std::to_string(n) + ".part");
}

fs::path bundle_path(const Stretch& stretch, std::uint64_t seq) {
  std::string digits = std::to_string(seq);
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return stretch.dir / kFramesDir / (digits + ".sfb");
}

std::vector<fs::path> list_finished_stretches(const fs::path& data) {
  return candidates(data, [](const fs::path& dir) { return state_on_disk(dir) == StretchState::done; });
}

std::vector<fs::path> list_unfinished_stretches(const fs::path& data) {
  return candidates(data, [](const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(manifest_file(dir), ec)) return false;
    return state_on_disk(dir) != StretchState::done;
  });
}

void remove_stretch(const Stretch& stretch) {
  std::error_code ec;
  fs::remove_all(stretch.dir, ec);
  remove_displaced_beside(stretch.dir);
  if (stretch.secrets && (stretch.manifest.grant_secret || stretch.secret_kept)) {
    (void)forget_stretch_secret(*stretch.secrets, stretch.manifest.session_id);
  }
}

void remove_stretch_dir(const fs::path& dir, const std::shared_ptr<SecretStore>& secrets) {
  std::optional<std::string> session;
  if (auto text = core::read_file(manifest_file(dir))) {
    if (auto m = core::json::from_text<Manifest>(*text)) session = std::move(m->session_id);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  remove_displaced_beside(dir);
  if (secrets && session) (void)forget_stretch_secret(*secrets, *session);
}

}  // namespace record::store
