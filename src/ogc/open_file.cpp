/*
 * Turns the id of an uploaded file into something open on the desktop. ogc_download_url asks the
 * service for an address and accepts it only under the storage domain; ogc_open_file then hands a
 * video's address to the system opener, or downloads any other file, names it by its MIME type,
 * saves it and opens the saved copy. A failed step ends the coroutine with an error, so the later
 * steps do not run. The save and the opener call go through spawn_blocking to keep them off the
 * coroutine's thread. The document viewer gets the same address and download steps with a limit of
 * its own.
 */
#include "ogc/open_file.hpp"

#include <utility>

#include "config/build_settings.hpp"
#include "core/percent.hpp"
#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "docs/file_types.hpp"
#include "docs/saved_files.hpp"
#include "docs/viewer.hpp"
#include "net/api_client.hpp"
#include "net/authorised.hpp"
#include "net/net.hpp"
#include "ogc/ids.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"
#include "shell/log.hpp"

namespace ogc {

namespace {

namespace asio = boost::asio;
using net::ApiError;

// Changes only A to Z, whatever the locale, so comparing schemes, hosts and extensions gives the
// same result on every system. Bytes of multi-byte characters pass through as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_blanks(std::string_view t) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  auto b = t.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  // The last non-blank is sure to exist once a first one was found, so only the first search needs
  // a check.
  return t.substr(b, t.find_last_not_of(blanks) - b + 1);
}

ApiError could_not_open() { return ApiError::client(std::string(kCouldNotOpen)); }

// A missing key, a null and a value of another type all read as none. Callers decide what that
// means: ogc_download_url refuses an answer without a url but passes on a missing name or type.
std::optional<std::string> text_member(const nlohmann::json& answer, const char* key) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find(key);
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A local file as an address the desktop's opener takes.
std::string file_address(const std::filesystem::path& path) {
  return "file://" + core::percent_encode(path.string(), "/");
}

// The desktop's own words when it would not open the address.
asio::awaitable<std::expected<void, std::string>> open_with_system(std::string address) {
  // The closure owns the string, since it runs outside this coroutine's own flow of control.
  auto job = [address = std::move(address)] { return platform::open_address(address); };
  auto opened = co_await core::spawn_blocking(std::move(job));
  // Two results are nested here: the outer one fails when the job itself did not complete, the
  // inner one when the opener refused. Both are reduced to text for not_opened.
  if (!opened) co_return std::unexpected(opened.error().message);
  co_return std::move(*opened);
}

ApiError not_opened(std::string sentence, const std::string& why) {
  return ApiError::client(std::move(sentence), "the desktop would not open it: " + why);
}

}  // namespace

std::string_view storage_domain() { return config::build::storage_domain; }

// Cuts the host out of the text step by step (scheme, authority, user part, port) and compares
// only that with the domain, ignoring ASCII case. Finding the domain elsewhere in the address,
// such as in its path, is not enough.
bool is_storage_address(std::string_view text, std::string_view domain) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos || ascii_lower(text.substr(0, sep)) != "https") return false;
  // The scan covers the whole text, path and query included, so one blank or backslash anywhere
  // refuses the address.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F || c == '\\') return false;  // read differently by different parsers
  std::string_view rest = text.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  // A bracketed IPv6 host contains colons itself, so it is cut at its closing bracket; the search
  // for a port's colon would cut it short.
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(0, close + 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  const std::string h = ascii_lower(host);
  const std::string d = ascii_lower(domain);
  // Without this test an empty domain would match any longer host ending in a dot, because every
  // string ends with the empty string.
  if (h.empty() || d.empty()) return false;
  // The character before the suffix must be a dot. With domain d.test, a.d.test passes (index 8 -
  // 6 - 1 = 1 holds the dot), while bad.test has an "a" there and fails. The size test comes first
  // so that the index cannot wrap below zero.
  return h == d || (h.size() > d.size() + 1 && h.ends_with(d) && h[h.size() - d.size() - 1] == '.');
}

asio::awaitable<std::expected<OgcDownloadLink, ApiError>> ogc_download_url(std::shared_ptr<net::Net> net,
                                                                           std::string file_id,
                                                                           std::string disposition) {
  // The id is checked before it becomes part of a request path, so a malformed one costs no
  // request.
  if (!is_ogc_id(file_id)) co_return std::unexpected(not_an_id_error());
  net::TargetRequest request;
  request.target = net::Target::tenant;
  request.method = "GET";
  request.path = std::string(kOgcBase) + "/files/" + path_segment(file_id) + "/download-url";
  request.query = nlohmann::json{{"disposition", disposition}};
  auto answer = co_await net::request_for_target(*net, std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto url = text_member(*answer, "url");
  // Both users of the link, the desktop opener and ogc_download, take the address without a check
  // of their own, so it has to be made here. The log line leaves the address out.
  if (!url || !is_storage_address(*url, storage_domain())) {
    shell::log_line("ogc", "a download URL was not an https storage address; refused");
    co_return std::unexpected(could_not_open());
  }
  co_return OgcDownloadLink{std::move(*url), text_member(*answer, "fileName"), text_member(*answer, "mimeType")};
}

asio::awaitable<std::expected<std::string, ApiError>> ogc_download(std::shared_ptr<net::Net> net, std::string url,
                                                                   std::size_t cap) {
  net::http::ClientSettings settings;
  settings.timeout = std::chrono::seconds(300);
  // A separate client is made on the shared transport, so the 300-second timeout applies to this
  // download alone.
  auto client = net::http::Client::create(net->api().transport(), settings);
  if (!client) co_return std::unexpected(ApiError::from_http(client.error()));
  net::http::Request get;
  get.method = "GET";
  get.url = std::move(url);
  get.body_cap = cap;
  get.body_only_on_success = true;
  auto answer = co_await client->perform(std::move(get));
  if (!answer) co_return std::unexpected(ApiError::from_http(answer.error()));
  // The status is tested before the size, so an error answer is reported as "could not be opened"
  // and not as too large.
  if (answer->status < 200 || answer->status > 299) co_return std::unexpected(could_not_open());
  // A body of exactly cap bytes still passes. An over-long one is an error, not a shortened
  // result.
  if (answer->over_cap || answer->body.size() > cap)
    co_return std::unexpected(ApiError::client(std::string(kTooLarge)));
  co_return std::move(answer->body);
}

// The MIME type decides the extension, not the given name. For a type listed with .jpg and .jpeg,
// "Photo.JPEG" is kept, while "photo.exe" becomes "photo.exe.jpg": the fitting extension is
// appended and nothing is replaced.
std::optional<std::string> ogc_download_name(const std::optional<std::string>& file_name,
                                             const std::optional<std::string>& mime_type) {
  if (!mime_type) return std::nullopt;
  const docs::FileType* row = docs::file_type_of(trim_blanks(*mime_type));
  if (!row) return std::nullopt;
  std::string name = docs::safe_file_name(file_name.value_or(""));
  auto dot = name.rfind('.');
  // A name whose only dot comes first counts as having no extension, so one is appended below.
  if (dot != std::string::npos && dot != 0) {
    const std::string ext = ascii_lower(std::string_view(name).substr(dot));
    for (auto fits : row->extensions)
      if (!fits.empty() && fits == ext) return name;
  }
  // The name has grown since it was first made safe, so the result goes through safe_file_name
  // again.
  return docs::safe_file_name(name + std::string(row->extensions[0]));
}

asio::awaitable<std::expected<std::string, ApiError>> ogc_open_file(std::shared_ptr<net::Net> net, std::string file_id,
                                                                    std::optional<std::string> category,
                                                                    std::optional<std::string> mime_type) {
  if (!is_ogc_id(file_id)) co_return std::unexpected(not_an_id_error());
  // Either hint from the caller is enough to choose the browser route; the type in the service's
  // answer is not consulted for this. The prefix test is case-sensitive.
  const bool video = (category && *category == "video") || (mime_type && mime_type->starts_with("video/"));
  if (video) {
    auto link = co_await ogc_download_url(net, std::move(file_id), "inline");
    if (!link) co_return std::unexpected(std::move(link.error()));
    if (auto opened = co_await open_with_system(std::move(link->url)); !opened)
      co_return std::unexpected(not_opened("This computer would not open that video.", opened.error()));
    co_return std::string("browser");
  }

  auto link = co_await ogc_download_url(net, std::move(file_id), "attachment");
  if (!link) co_return std::unexpected(std::move(link.error()));
  // The name is settled before the download, so a type outside the catalogue ends the command
  // without fetching the file.
  auto name = ogc_download_name(link->file_name, link->mime_type);
  if (!name) {
    shell::log_line("ogc", "a download's type is not in the catalogue; not saved");
    co_return std::unexpected(could_not_open());
  }
  auto bytes = co_await ogc_download(net, std::move(link->url), kOpenFileCap);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));

  auto paths = core::find_object<platform::PathResolver>();
  if (!paths) co_return std::unexpected(ApiError::client(std::string(docs::kNowhereToSave)));
  auto folder = docs::download_folder(*paths);
  if (!folder) co_return std::unexpected(ApiError::client(folder.error()));
  // The job takes the folder, name and bytes by move: it must own them while it runs, and a copy
  // could double a body of up to 512 MiB (kOpenFileCap).
  auto save = [folder = std::move(*folder), name = std::move(*name), bytes = std::move(*bytes)] {
    return docs::save_download(folder, name, bytes);
  };
  auto saved = co_await core::spawn_blocking(std::move(save));
  // This is the failure of the job itself; the next test is for a save that ran and reported its
  // own sentence and detail.
  if (!saved) co_return std::unexpected(ApiError::client(std::string(docs::kCouldNotSave), saved.error().message));
  if (!*saved) {
    docs::Failure failure = std::move(saved->error());
    co_return std::unexpected(ApiError::client(std::move(failure.sentence), std::move(failure.detail)));
  }
  // The saved file stays in place when the opener refuses, and the message tells the user so.
  if (auto opened = co_await open_with_system(file_address(saved->value())); !opened)
    co_return std::unexpected(not_opened("It was saved, but this computer would not open it.", opened.error()));
  co_return std::string("system");
}

void install_viewer_fetch() {
  docs::set_ogc_document_fetch(
      [](std::string file_id, std::size_t limit) -> asio::awaitable<std::expected<std::string, std::string>> {
        // The client is looked up at each fetch, not at installation, so this function may run
        // before the client is registered.
        auto net = core::find_object<net::Net>();
        if (!net) co_return std::unexpected(std::string("no service client"));
        auto link = co_await ogc_download_url(net, std::move(file_id), "attachment");
        if (!link) co_return std::unexpected(docs::detail_of(link.error()));
        auto bytes = co_await ogc_download(net, std::move(link->url), limit);
        if (!bytes) co_return std::unexpected(docs::detail_of(bytes.error()));
        co_return std::move(*bytes);
      });
}

}  // namespace ogc
