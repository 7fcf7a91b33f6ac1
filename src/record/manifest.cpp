#include "record/manifest.hpp"

#include <algorithm>
#include <limits>

#include "core/atomic_file.hpp"
#include "core/saturating.hpp"

namespace record {

nlohmann::json stretch_state_value(StretchState state) {
  return core::json::names_of<StretchState>.names[static_cast<std::size_t>(state)];
}

std::string stretch_secret_entry(std::string_view session_id) {
  return "recording-stretch-grant:" + std::string(session_id);
}

std::expected<void, std::string> write_manifest_file(const std::filesystem::path& file, const Manifest& m,
                                                     bool with_secret) {
  std::string text = core::json::to_text(m, core::json::Layout::indented);
  if (with_secret && m.grant_secret) {
    // The writer leaves the key out; it goes last, where readers take any key.
    std::string member = ",\n  \"grantSecret\": ";
    core::json::append_string(member, *m.grant_secret);
    text.insert(text.rfind('\n'), member);
  }
  return core::write_file_atomic(file, text);
}

std::expected<void, std::string> write_first_manifest_file(const std::filesystem::path& file, const Manifest& m,
                                                           const std::function<void()>& placed) {
  return core::write_new_file_placed_first(file, core::json::to_text(m, core::json::Layout::indented), placed);
}

std::expected<void, std::string> keep_stretch_secret(SecretStore& store, const Manifest& m) {
  if (!m.grant_secret) return {};
  if (auto kept = store.set(stretch_secret_entry(m.session_id), *m.grant_secret); !kept) {
    return std::unexpected("the credential store did not keep the stretch's credential: " + kept.error());
  }
  return {};
}

std::expected<Manifest, std::string> load_manifest_text(const std::filesystem::path& file, std::string_view text,
                                                        SecretStore& store, bool* in_store) {
  auto m = core::json::from_text<Manifest>(text);
  if (!m) return std::unexpected(m.error().text());
  bool held = false;
  if (m->grant_secret) {
    held = keep_stretch_secret(store, *m).has_value();
    if (held) (void)write_manifest_file(file, *m);
  } else if (auto secret = store.get(stretch_secret_entry(m->session_id)); secret && *secret) {
    m->grant_secret = std::move(**secret);
    held = true;
  }
  if (in_store) *in_store = held;
  return std::move(*m);
}

std::expected<void, std::string> forget_stretch_secret(SecretStore& store, std::string_view session_id) {
  return store.erase(stretch_secret_entry(session_id));
}

std::int64_t retry_at(std::int64_t now_ms, std::uint32_t attempts) {
  const std::int64_t wait = std::min<std::int64_t>(std::int64_t{1000} << std::min<std::uint32_t>(attempts, 5), 30'000);
  std::int64_t sub_second = now_ms % 1000;
  if (sub_second < 0) sub_second += 1000;
  return core::sat_add(core::sat_add(now_ms, sub_second), wait);
}

bool note_failed_sweep(Manifest& m) {
  m.sweeps = core::sat_add<std::uint32_t>(m.sweeps, 1);
  return m.sweeps <= 4;
}

}  // namespace record
