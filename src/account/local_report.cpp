/*
 * Gathers what lies on disk for an account, adds the exam log's summary, then asks the olympiad
 * portals which applications the signed-in account has. The ids present on both sides become the
 * report, and are also added to the shared SeenDeletionRecord. The local side is read first
 * because it decides whether the portals are asked at all, and which of them. A portal that fails
 * is listed as unchecked and the walk goes on, while a missing data directory, a failed disk job
 * or a missing session ends the report with an error.
 */
#include "account/local_report.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "account/deletion_call.hpp"
#include "account/exam_log_parts.hpp"
#include "account/seen_deletion.hpp"
#include "core/atomic_file.hpp"
#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "core/saturating.hpp"
#include "core/time.hpp"
#include "net/authorised.hpp"
#include "net/renewal.hpp"
#include "net/tenant.hpp"
#include "platform/paths.hpp"
#include "record/manifest.hpp"
#include "settings/settings_window.hpp"
#include "shell/guard_sources.hpp"
#include "shell/log.hpp"

namespace account {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::string_view kOverviewPath = "/api/user/my/overview";

void log(const std::string& text) { shell::log_line("deletion", text); }

// A folder whose manifest is missing, unreadable or not valid JSON for a Manifest gives nothing,
// so one broken stretch drops out of the list and does not fail the report.
std::optional<StretchSummary> summarise(const fs::path& folder, std::int64_t now_ms) {
  auto text = core::read_file(folder / record::kManifestFile);
  if (!text) return std::nullopt;
  auto m = core::json::from_text<record::Manifest>(*text);
  if (!m) return std::nullopt;
  StretchSummary s;
  s.folder = folder;
  s.application_id = m->application_id;
  s.session_id = m->session_id;
  s.done = m->state == record::StretchState::done;
  if (!s.done)
    s.pending_parts =
        static_cast<std::uint64_t>(std::ranges::count_if(m->parts, [](const auto& p) { return !p.etag; }));
  s.live = !s.done && stretch_live(m->captured_from_ms, m->credential_ends_ms, now_ms);
  if (m->brand) s.brand = net::brand_from_slug(*m->brand);
  return s;
}

std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error-code overloads keep a missing folder from throwing: it simply gives an empty list,
  // and an error halfway through keeps the names read so far.
  for (fs::directory_iterator it{dir, ec}, end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // symlink_status does not follow links, so a link that points to a directory is not taken for
    // an application's folder.
    if (it->symlink_status(type_ec).type() == fs::file_type::directory && !type_ec)
      out.push_back(it->path().filename().string());
  }
  std::ranges::sort(out);
  return out;
}

void sort_unique(std::vector<std::string>& v) {
  std::ranges::sort(v);
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The account's olympiads as the session keeps them, renewing the session when it has to.
boost::asio::awaitable<std::expected<std::vector<net::OlympiadEntry>, net::ApiError>> account_olympiads(net::Net& net) {
  {
    // The inner block releases the read lock before main_session runs, so the lock is not held
    // while the session is being renewed.
    auto lock = co_await net.session_lock.read();
    if (net.session.main && net.session.olympiads) co_return *net.session.olympiads;
  }
  auto session = co_await net::main_session(net);
  if (!session) co_return std::unexpected(session.error());
  // Two different outcomes: an error above means the session could not be obtained, while an empty
  // value here means that nobody is signed in.
  if (!*session) co_return std::unexpected(net::ApiError::no_session(std::string(kSignInFirst)));
  auto lock = co_await net.session_lock.read();
  co_return net.session.olympiads.value_or(std::vector<net::OlympiadEntry>{});
}

boost::asio::awaitable<bool> holds_tenant_session(net::Net& net, net::Brand brand) {
  auto lock = co_await net.session_lock.read();
  co_return std::ranges::any_of(net.session.tenants, [brand](const auto& t) { return t.second.brand == brand; });
}

}  // namespace

bool stretch_live(std::optional<std::int64_t> captured_from_ms, std::optional<std::int64_t> credential_ends_ms,
                  std::int64_t now_ms) {
  // A missing, zero or negative end counts as a credential that has not ended.
  const bool credential_alive = !credential_ends_ms || *credential_ends_ms <= 0 || now_ms < *credential_ends_ms;
  if (!captured_from_ms || *captured_from_ms <= 0) return credential_alive;
  // The first UTC midnight at or after 24 hours past the start of the capture.
  const std::int64_t later = core::sat_add(*captured_from_ms, kDayMs);
  // Division rounded up to whole days. A start at 90,000,000 ms gives 176,400,000 a day later,
  // which is 2 days and a remainder, so 3 days and a bound of 259,200,000. A start exactly at
  // midnight, 86,400,000, has no remainder and gets 172,800,000, exactly 24 hours.
  const std::int64_t days = later / kDayMs + (later % kDayMs != 0 ? 1 : 0);
  // Saturating, because rounding up a start near the end of the 64-bit range could otherwise
  // overflow.
  const std::int64_t bound = core::sat_mul(days, kDayMs);
  return credential_alive && now_ms < bound;
}

std::vector<StretchSummary> recordings_of_applications(const fs::path& data_dir, std::int64_t now_ms) {
  auto listing = settings::list_stretches(data_dir);
  std::vector<StretchSummary> out;
  for (const auto* group : {&listing.unfinished, &listing.finished})
    for (const auto& folder : *group)
      if (auto s = summarise(folder, now_ms)) out.push_back(std::move(*s));
  return out;
}

LocalData collect_local_data(const fs::path& data_dir, std::int64_t now_ms) {
  LocalData data;
  data.stretches = recordings_of_applications(data_dir, now_ms);
  data.folders = folder_names(data_dir / "drafts");
  // The folder names serve as application ids. An application with both drafts and unsent answers
  // appears twice here; local_account_report removes the repeat when it puts them in a set.
  for (auto& name : folder_names(data_dir / "outbox")) data.folders.push_back(std::move(name));
  return data;
}

PendingCounts count_pending_stretches(const std::vector<StretchSummary>& stretches,
                                      const std::set<std::string>& account_applications) {
  PendingCounts c;
  for (const auto& s : stretches) {
    if (s.done || !account_applications.contains(s.application_id)) continue;
    // Only live stretches add their parts. With two live ones lacking 4 and 2 parts and an expired
    // one lacking 5, the result is 2 pending stretches, 6 pending parts and 1 stranded stretch.
    if (s.live) {
      ++c.pending_stretches;
      c.pending_parts = core::sat_add(c.pending_parts, s.pending_parts);
    } else {
      ++c.stranded_stretches;
    }
  }
  return c;
}

// Tolerant of the answer's shape: an answer that is not an object, a list that is absent or an
// item without a non-empty string id is passed over without an error.
std::vector<std::string> account_application_ids(const nlohmann::json& answer) {
  std::vector<std::string> ids;
  if (!answer.is_object()) return ids;
  for (const char* key : {"activeApplications", "applications", "oldApplications"}) {
    auto list = answer.find(key);
    if (list == answer.end() || !list->is_array()) continue;
    for (const auto& item : *list) {
      if (!item.is_object()) continue;
      auto id = item.find("applicationId");
      if (id == item.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
      const auto& text = id->get_ref<const std::string&>();
      if (std::ranges::find(ids, text) == ids.end()) ids.push_back(text);
    }
  }
  return ids;
}

std::expected<fs::path, net::ApiError> app_data_dir() {
  constexpr std::string_view kNoData = "This computer has no application data directory: ";
  auto paths = core::find_object<platform::PathResolver>();
  if (!paths) return std::unexpected(net::ApiError::storage(std::string(kNoData) + "no path resolver is registered"));
  auto dir = paths->data_dir();
  if (!dir) return std::unexpected(net::ApiError::storage(std::string(kNoData) + dir.error()));
  return *dir;
}

bool recorder_busy() {
  auto recorder = core::find_object<shell::RecordingGuardSource>();
  if (!recorder) return false;
  return recorder->recording_started() || recorder->is_busy() || recorder->open_stretch_count() > 0;
}

boost::asio::awaitable<std::vector<std::string>> tenant_user_ids(net::Net& net, std::string account_id) {
  std::vector<std::string> ids;
  auto lock = co_await net.session_lock.read();
  // The account is compared under the same lock that covers the reading of the tenants, so a
  // session that has meanwhile passed to another account yields no ids instead of that account's.
  if (!net.session.main || net.session.main->account_id != account_id) co_return ids;
  for (const auto& [organization, tenant] : net.session.tenants)
    if (!tenant.tenant_user_id.empty()) ids.push_back(tenant.tenant_user_id);
  sort_unique(ids);
  co_return ids;
}

boost::asio::awaitable<std::expected<net::LocalDeletionReport, net::ApiError>> local_account_report(
    std::shared_ptr<net::Net> net, std::vector<std::string> known) {
  auto data_dir = app_data_dir();
  if (!data_dir) co_return std::unexpected(data_dir.error());
  const std::int64_t now = core::unix_millis_now();

  // The job owns copies of the directory and the time, so it does not refer to this coroutine's
  // locals from the blocking thread.
  auto collect = [dir = *data_dir, now] { return collect_local_data(dir, now); };
  auto collected = co_await core::spawn_blocking(std::move(collect));
  if (!collected) co_return std::unexpected(net::ApiError::client(collected.error().message));
  const LocalData local = std::move(*collected);
  const exam::PendingSummary summary = co_await exam_log_summary(*data_dir);
  // Empty ids go before `known` is tested below; otherwise a single empty one would cause every
  // portal to be asked.
  std::erase_if(known, [](const std::string& id) { return id.empty(); });

  std::optional<std::string> account;
  if (net) account = co_await current_account_id(*net);
  net::LocalDeletionReport report;
  report.finishing = recorder_busy();

  const bool brandless = !local.folders.empty() || !summary.wills.empty() || !known.empty();
  // With nothing local to attribute, no portal is contacted. The tenant user ids are still
  // recorded for a signed-in account. `account` is set only when `net` is not null, which is what
  // allows the dereference here and at the end.
  if (local.stretches.empty() && !brandless && summary.lines.empty()) {
    if (account) {
      auto users = co_await tenant_user_ids(*net, *account);
      core::object<SeenDeletionRecord>().add_tenant_user_ids(*account, users);
    }
    co_return report;
  }
  // A null client becomes an error only from here on, once there is local data whose owner must be
  // found.
  if (!net) co_return std::unexpected(net::ApiError::no_session(std::string(kSignInFirst)));

  std::set<std::string> local_ids;
  for (const auto& s : local.stretches) local_ids.insert(s.application_id);
  local_ids.insert(local.folders.begin(), local.folders.end());
  local_ids.insert(summary.wills.begin(), summary.wills.end());
  for (const auto& line : summary.lines)
    if (line.application) local_ids.insert(*line.application);

  // Drafts, answers, wills and the page's own data name no olympiad: then every one is asked.
  std::optional<std::set<net::Brand>> only;
  // An unset `only` means no filter, while a set one limits the portals to the brands named by the
  // stretches and log lines. If those name a single brand, just the olympiads of that brand are
  // asked.
  if (!brandless) {
    only.emplace();
    for (const auto& s : local.stretches)
      if (s.brand) only->insert(*s.brand);
    for (const auto& line : summary.lines)
      if (auto b = net::brand_from_slug(line.brand)) only->insert(*b);
  }

  auto olympiads = co_await account_olympiads(*net);
  if (!olympiads) co_return std::unexpected(olympiads.error());

  std::set<std::string> account_set;
  for (const auto& olympiad : *olympiads) {
    if (!olympiad.brand) continue;
    auto brand = net::brand_from_slug(*olympiad.brand);
    if (!brand || *brand == net::kSvoBrand || (only && !only->contains(*brand))) continue;
    // A tenant session already held for the brand is reused; one is opened only when there is
    // none.
    if (!co_await holds_tenant_session(*net, *brand)) {
      auto opened = co_await net::open_tenant_session(*net, olympiad.organization, std::nullopt);
      if (!opened) {
        log("could not open '" + olympiad.organization + "' to read its applications: " + opened.error().fmt());
        report.unchecked.push_back(olympiad.organization);
        continue;
      }
    }
    net::BrandRequest overview;
    overview.brand = *brand;
    overview.method = "GET";
    overview.path = std::string(kOverviewPath);
    auto answer = co_await net::request(*net, std::move(overview));
    if (!answer) {
      log("could not read the applications of '" + olympiad.organization + "': " + answer.error().fmt());
      report.unchecked.push_back(olympiad.organization);
      continue;
    }
    // The ids of all portals merge into one set, so an application reported by two of them counts
    // once.
    for (auto& id : account_application_ids(*answer)) account_set.insert(std::move(id));
  }

  const PendingCounts counts = count_pending_stretches(local.stretches, account_set);
  report.pending_stretches = counts.pending_stretches;
  report.pending_parts = counts.pending_parts;
  report.stranded_stretches = counts.stranded_stretches;
  // Walking the sorted set gives own_applications in order and without repeats. The ids in `known`
  // are not part of local_ids: they widen the choice of portals but do not enter this list by
  // themselves.
  for (const auto& id : local_ids)
    if (account_set.contains(id)) report.own_applications.push_back(id);
  report.account_applications.assign(account_set.begin(), account_set.end());

  // Adds to the record without marking any deletion as scheduled. The id is the one read before
  // the portals were asked, and tenant_user_ids checks it against the session again.
  if (account) {
    auto users = co_await tenant_user_ids(*net, *account);
    core::object<SeenDeletionRecord>().add_found(*account, report.own_applications, users);
  }
  co_return report;
}

}  // namespace account
