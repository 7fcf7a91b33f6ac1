#pragma once

// Documents and pictures the services keep for the student, fetched with the right token from
// the right host: pictures of rich texts as data addresses, and documents saved into the
// download folder and opened with the program the system associates with them.
//
// These requests go through the service client's general HTTP client without its API headers;
// a token travels only as the query pair "access_token". A token is used as held: a 401 is not
// answered by a renewal here.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "docs/failure.hpp"
#include "net/address.hpp"
#include "net/http.hpp"
#include "net/net.hpp"

namespace docs {

inline constexpr std::string_view kPortalFilePath = "/api/file/s3/fetch/file";
inline constexpr std::size_t kPictureLimit = 8'388'608;
// The largest document downloaded, applied while it streams.
inline constexpr std::size_t kDocumentLimit = 52'428'800;

inline constexpr std::string_view kSignInAgain = "Sign in again to open this document.";
inline constexpr std::string_view kNoOlympiad = "No olympiad is open.";

// Whether a Grand Final path belongs to the account and sign-in service ("/api/gf",
// "/api/payment", "/api/user", "/api/utils") rather than to the Grand Final service.
bool account_service_path(std::string_view path);

// Host and token of a document or picture request.
struct DocumentAccess {
  std::string host;
  std::string token;
};

// For the Grand Final: the main session's token, on the sign-in service's host for paths under
// "/api/gf", "/api/payment", "/api/user" and "/api/utils", else the Grand Final service's host.
// Otherwise the entered olympiad's tenant session on its portal. The caller holds the session
// lock for reading.
std::expected<DocumentAccess, std::string> document_host_allowed(const net::Net& net, const net::SessionState& state,
                                                                 bool grand_final, std::string_view path);

// The same under the read side of the session lock, released before the answer.
boost::asio::awaitable<std::expected<DocumentAccess, std::string>> document_access(net::Net& net, bool grand_final,
                                                                                   std::string path);

// "https://" + host + "/api/file/s3/fetch/file" with fileName, entityType, entityId and
// access_token, in this order.
std::string portal_file_address(const DocumentAccess& access, std::string_view file_name, std::string_view entity_type,
                                std::string_view entity_id);

// A GET of the address on the general client with no header of the service client's own.
boost::asio::awaitable<net::http::Result<net::http::Response>> plain_get(const net::Net& net, std::string address,
                                                                         std::optional<std::size_t> cap = std::nullopt);

// The Content-Type when it is all visible ASCII and tabs, else empty.
std::string plain_content_type(const net::http::Response& response);

// The media type of a picture: the content type cut at ";" and trimmed, when it begins with
// "image/" and is at least 6 characters long; else none.
std::optional<std::string> picture_media_type(std::string_view content_type);

// How a saved document reaches the student: the folder it is saved in, and the system's
// opening of the saved file.
struct Saving {
  std::function<std::expected<std::filesystem::path, std::string>()> folder;
  std::function<boost::asio::awaitable<std::expected<void, std::string>>(std::filesystem::path)> open;

  // The download folder of this computer and the system's opener.
  static Saving system();
};

// The address of a saved file for the system's opener.
std::string file_address(const std::filesystem::path& path);

// Whether a saved file may go to the system's opener: only a document, picture, text, audio,
// video or archive of the types the services hand out, by its name's last extension, and
// never a program or script by its first bytes, since opening one runs it. Anything else (a
// program, an installer, a launcher, a disk image, a name without an extension or one that
// ends in a dot or a blank) stays saved.
bool safe_to_open(std::string_view name, std::string_view bytes);
// What the student reads when a saved file stays unopened: the kinds and extensions that are
// opened, named from the same list `safe_to_open` goes by (a ".7z" archive or a ".bmp" picture
// is saved and not opened, so the sentence cannot say "archives" or "pictures" alone).
const std::string& saved_not_run_sentence();
// What the student reads when the name is of an opened type but the file holds a program
// ("notes.txt" that begins "#!"): the sentence above would name its type among those opened.
inline constexpr std::string_view kSavedProgramNotRun =
    "It was saved to your downloads, but Corvantis did not open it: it holds a program, whatever its name says.";

// `rich_image`: a "/" path on the entered olympiad's portal (with the token), or an https
// address (with the token only on the portal's host). A data address, or a lower-case phrase.
boost::asio::awaitable<Result<std::string>> rich_image(std::shared_ptr<net::Net> net, std::string url);

// `open_authed_file`: downloads an https document on the chosen host, saves and opens it.
// The saved file's path, or a sentence.
boost::asio::awaitable<Result<std::string>> open_authed_file(std::shared_ptr<net::Net> net, Saving saving,
                                                             std::string url, std::optional<std::string> suggested_name,
                                                             bool grand_final);

// `open_document`: downloads a file of the portal's file store, saves and opens it.
boost::asio::awaitable<Result<std::string>> open_document(std::shared_ptr<net::Net> net, Saving saving,
                                                          std::string file_name, std::string entity_type,
                                                          std::string entity_id,
                                                          std::optional<std::string> suggested_name, bool grand_final);

}  // namespace docs
