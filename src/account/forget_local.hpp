#pragma once
// Removing a deleted account's data from this computer: its recording stretches, essay
// drafts, unsent answers, exam-log wills and queued lines. Only applications the page names
// and this process's own local report found to be the account's are touched, only after this
// process saw the deletion scheduled, never while an exam window is open, and recordings not
// while the recording engine is busy (the launch sweep of a later start takes those).
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/account_records.hpp"
#include "net/api_error.hpp"
#include "platform/windows.hpp"
#include "record/secret_store.hpp"

namespace account {

// Blocking. Removes the stretch folders (unless `busy`) with the credential entry a stretch
// keeps in `secrets` (when given), draft folders and unsent answers of the applications; ids
// that are not plain path segments are ignored.
net::ForgetLocalReport local_data_walk(const std::filesystem::path& data_dir,
                                       const std::vector<std::string>& application_ids, bool busy,
                                       std::shared_ptr<record::SecretStore> secrets = nullptr);

// `account_deletion_forget_local`. `windows` is asked on the main thread; none: no window.
boost::asio::awaitable<std::expected<net::ForgetLocalReport, net::ApiError>> forget_local_data(
    platform::Windows* windows, std::vector<std::string> application_ids,
    std::shared_ptr<record::SecretStore> secrets = nullptr);

}  // namespace account
