#pragma once

// Opening a file the group has uploaded: the service gives a short-lived storage address; a
// video goes to the browser, any other file is downloaded (capped), saved in the Downloads
// folder under a name that fits its type, and opened with the desktop's application for it.
// The document viewer fetches such files through the same address request and download.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/api_error.hpp"

namespace net {
class Net;
}

namespace ogc {

inline constexpr std::size_t kOpenFileCap = 536'870'912;
inline constexpr std::string_view kCouldNotOpen = "That file could not be opened.";
inline constexpr std::string_view kTooLarge = "That file is too large to open here.";

struct OgcDownloadLink {
  std::string url;  // an https address under the storage domain
  std::optional<std::string> file_name;
  std::optional<std::string> mime_type;
};

// An absolute https address whose host is the storage domain or a name under it.
bool is_storage_address(std::string_view text, std::string_view domain);
// This build's storage domain.
std::string_view storage_domain();

boost::asio::awaitable<std::expected<OgcDownloadLink, net::ApiError>> ogc_download_url(std::shared_ptr<net::Net> net,
                                                                                       std::string file_id,
                                                                                       std::string disposition);
// The file's bytes, at most `cap` of them, fetched without any credential of ours.
boost::asio::awaitable<std::expected<std::string, net::ApiError>> ogc_download(std::shared_ptr<net::Net> net,
                                                                               std::string url, std::size_t cap);

// The name to save under, with an extension that fits the type; none for a type that is not
// in the catalogue.
std::optional<std::string> ogc_download_name(const std::optional<std::string>& file_name,
                                             const std::optional<std::string>& mime_type);

// The command `ogc_open_file`: "browser" or "system".
boost::asio::awaitable<std::expected<std::string, net::ApiError>> ogc_open_file(std::shared_ptr<net::Net> net,
                                                                                std::string file_id,
                                                                                std::optional<std::string> category,
                                                                                std::optional<std::string> mime_type);

// Lets the document viewer fetch uploaded group-challenge files.
void install_viewer_fetch();

}  // namespace ogc
