#pragma once

// The page commands of the group-challenge uploads and their rows for the command table.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/api_error.hpp"
#include "ogc/registry.hpp"
#include "ogc/upload_records.hpp"
#include "shell/commands.hpp"

namespace net {
class Net;
}

namespace ogc {

inline constexpr std::string_view kHandleGone = "That file is no longer selected. Choose it again.";
inline constexpr std::string_view kCannotResume = "This upload can't be resumed. Choose the file again.";
inline constexpr std::chrono::milliseconds kCommandAbortLimit{5'000};

// The registry's rows, then a "paused" row for every ledger entry no row has the fileId of.
std::vector<UploadRow> ogc_uploads(OgcState& state, const net::Net& net);

struct StartArgs {
  std::string handle;
  std::string challenge_id;
  std::string group_id;
  std::optional<std::string> step_id;  // none for the consent form
  std::optional<std::string> replace_file_id;
  bool rules_retry = false;
};
boost::asio::awaitable<std::expected<UploadRow, net::ApiError>> ogc_start(boost::asio::any_io_executor executor,
                                                                          std::shared_ptr<OgcState> state,
                                                                          std::shared_ptr<net::Net> net,
                                                                          StartArgs args);

boost::asio::awaitable<std::expected<UploadRow, net::ApiError>> ogc_upload_resume(boost::asio::any_io_executor executor,
                                                                                  std::shared_ptr<OgcState> state,
                                                                                  std::shared_ptr<net::Net> net,
                                                                                  std::string file_id);

boost::asio::awaitable<void> ogc_upload_cancel(std::shared_ptr<OgcState> state, std::shared_ptr<net::Net> net,
                                               std::string id);

void ogc_upload_forget(OgcState& state, const std::string& id);

// Every group-challenge command. Takes nothing of the services: the rows reach the upload
// registry and the shared Net through the registry.
std::vector<shell::CommandRow> command_rows(const shell::CommandServices& services);

}  // namespace ogc
