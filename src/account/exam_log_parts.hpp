#pragma once
// The exam log's part in account deletion: what it still holds of which applications, and
// forgetting those of given applications and students. With a running exam log both go to
// its disk worker and take in what it holds in memory; without one the folder "telemetry" of
// the data directory is read in place on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exam/log/telemetry_cleanup.hpp"

namespace account {

// Counts as empty when it cannot be had.
boost::asio::awaitable<exam::PendingSummary> exam_log_summary(std::filesystem::path data_dir);

// The number of files and held lines removed; 0 when the removal fails.
boost::asio::awaitable<std::uint64_t> exam_log_forget(std::filesystem::path data_dir,
                                                      std::vector<std::string> application_ids,
                                                      std::vector<std::string> user_ids);

}  // namespace account
