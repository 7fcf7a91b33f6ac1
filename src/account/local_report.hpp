#pragma once
// What of an account lies on this computer before it is deleted: its recording stretches and
// whether they can still be sent, essay drafts, unsent answers, exam-log wills and queued
// log lines, and which applications belong to the account at all (asked of each olympiad
// portal). What the report finds is added to the record of the seen deletion, so that the
// later clean-up removes only what this report showed as the account's.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "net/account_records.hpp"
#include "net/api_error.hpp"
#include "net/brand.hpp"
#include "net/net.hpp"

namespace account {

// One recording stretch on disk.
struct StretchSummary {
  std::filesystem::path folder;
  std::string application_id;
  std::string session_id;
  std::uint64_t pending_parts = 0;  // parts without an ETag; 0 once done
  bool done = false;
  bool live = false;  // can still be sent
  std::optional<net::Brand> brand;
};

// Blocking. The stretches of the recording store whose manifest reads: first those not done,
// then the done ones. `now_ms` only decides `live`.
std::vector<StretchSummary> recordings_of_applications(const std::filesystem::path& data_dir, std::int64_t now_ms);

// Whether a stretch that is not done can still be sent at `now_ms`: its credential has not
// ended, and it began (when known) less than a day before the UTC midnight after.
bool stretch_live(std::optional<std::int64_t> captured_from_ms, std::optional<std::int64_t> credential_ends_ms,
                  std::int64_t now_ms);

struct LocalData {
  std::vector<StretchSummary> stretches;
  std::vector<std::string> folders;  // the sub-folders of "drafts", then of "outbox"
};

// Blocking.
LocalData collect_local_data(const std::filesystem::path& data_dir, std::int64_t now_ms);

struct PendingCounts {
  std::uint64_t pending_stretches = 0;
  std::uint64_t pending_parts = 0;
  std::uint64_t stranded_stretches = 0;
};

// Over the stretches not done whose application is the account's.
PendingCounts count_pending_stretches(const std::vector<StretchSummary>& stretches,
                                      const std::set<std::string>& account_applications);

// The application ids of a portal's account overview, in the order first seen, no repeats.
std::vector<std::string> account_application_ids(const nlohmann::json& answer);

// The application data directory, or kind "storage" with the resolver's text.
std::expected<std::filesystem::path, net::ApiError> app_data_dir();

// A recording is running, or the engine has a stretch open; false without an engine.
bool recorder_busy();

// The user ids of the tenant sessions the signed-in session holds when it belongs to the
// account; sorted, no repeats, empty ones left out.
boost::asio::awaitable<std::vector<std::string>> tenant_user_ids(net::Net& net, std::string account_id);

// `account_deletion_local`. `known`: the application ids the page keeps data for.
boost::asio::awaitable<std::expected<net::LocalDeletionReport, net::ApiError>> local_account_report(
    std::shared_ptr<net::Net> net, std::vector<std::string> known);

}  // namespace account
