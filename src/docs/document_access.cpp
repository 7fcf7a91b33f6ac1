#include "docs/document_access.hpp"

#include "core/percent.hpp"
#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "docs/file_types.hpp"
#include "docs/saved_files.hpp"
#include "docs/web_address.hpp"
#include "net/images.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"

namespace docs {

namespace {

constexpr std::string_view kBadPicture = "that picture's address is not valid";
constexpr std::string_view kPictureDidNotLoad = "that picture did not load";
constexpr std::string_view kNotAPicture = "that address is not a picture";
constexpr std::string_view kPictureTooLarge = "that picture is too large to show here";

constexpr std::string_view kBadFileAddress = "That file's address is not valid.";
constexpr std::string_view kNotOnGrandFinal = "That file is not on the Grand Final's site.";
constexpr std::string_view kNotOnOlympiad = "That file is not on your olympiad's site.";
constexpr std::string_view kCouldNotDownload = "We could not download that file.";
constexpr std::string_view kWebPageInstead = "That file is not where we expected it to be.";
constexpr std::string_view kSavedNotOpened = "It was saved, but this computer would not open it.";
constexpr std::string_view kFileTooLarge = "That file is too large to download here.";

bool is_success(long status) { return status >= 200 && status <= 299; }

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

bool visible_ascii(std::string_view s) {
  for (char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The downloaded document's bytes: a 2xx answer that is not a web page and within the limit.
Result<std::string> document_bytes(net::http::Result<net::http::Response> got) {
  if (!got || !is_success(got->status) || got->body_skipped)
    return std::unexpected(Failure(kCouldNotDownload, detail_of(got)));
  if (got->over_cap) return fail(kFileTooLarge);
  if (plain_content_type(*got).starts_with("text/html")) return fail(kWebPageInstead);
  return std::move(got->body);
}

// The last segment of the path as written; empty when the path ends with "/".
std::string last_segment(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

boost::asio::awaitable<Result<std::string>> save_and_open(Saving saving, std::string name, std::string bytes) {
  auto folder = saving.folder();
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  const bool openable = safe_to_open(name, bytes);
  // No bytes at all: whether the name alone would go to the opener.
  const bool program_inside = !openable && safe_to_open(name, {});
  auto job = [folder = std::move(*folder), name = std::move(name), bytes = std::move(bytes)] {
    return save_download(folder, name, bytes);
  };
  auto saved = co_await core::spawn_blocking(std::move(job));
  if (!saved) co_return std::unexpected(Failure(kCouldNotSave, saved.error().message));
  if (!*saved) co_return std::unexpected(std::move(saved->error()));
  std::filesystem::path path = std::move(**saved);
  if (!openable) co_return fail(program_inside ? kSavedProgramNotRun : saved_not_run_sentence());
  auto opened = co_await saving.open(path);
  if (!opened) co_return std::unexpected(Failure(kSavedNotOpened, "the desktop would not open it: " + opened.error()));
  co_return path.string();
}

}  // namespace

bool account_service_path(std::string_view path) {
  return path.starts_with("/api/gf") || path.starts_with("/api/payment") || path.starts_with("/api/user") ||
         path.starts_with("/api/utils");
}

std::expected<DocumentAccess, std::string> document_host_allowed(const net::Net& net, const net::SessionState& state,
                                                                 bool grand_final, std::string_view path) {
  if (grand_final) {
    if (!state.main) return fail(kSignInAgain);
    return DocumentAccess{account_service_path(path) ? net.hosts().sign_in : net.hosts().grand_final,
                          state.main->access_token};
  }
  const net::TenantSession* tenant = state.current_olympiad();
  if (!tenant) return fail(kNoOlympiad);
  return DocumentAccess{net.hosts().brand_host(tenant->brand), tenant->access_token};
}

boost::asio::awaitable<std::expected<DocumentAccess, std::string>> document_access(net::Net& net, bool grand_final,
                                                                                   std::string path) {
  auto lock = co_await net.session_lock.read();
  co_return document_host_allowed(net, net.session, grand_final, path);
}

std::string portal_file_address(const DocumentAccess& access, std::string_view file_name, std::string_view entity_type,
                                std::string_view entity_id) {
  net::QueryPairs pairs{{"fileName", std::string(file_name)},
                        {"entityType", std::string(entity_type)},
                        {"entityId", std::string(entity_id)},
                        {"access_token", access.token}};
  return net::service_address(access.host, kPortalFilePath, pairs);
}

boost::asio::awaitable<net::http::Result<net::http::Response>> plain_get(const net::Net& net, std::string address,
                                                                         std::optional<std::size_t> cap) {
  net::http::Request request;
  request.url = std::move(address);
  request.body_cap = cap;
  request.body_only_on_success = true;
  co_return co_await net.api().http_client(net::HttpClientKind::general).perform(std::move(request));
}

std::string plain_content_type(const net::http::Response& response) {
  return visible_ascii(response.content_type_raw) ? response.content_type_raw : std::string();
}

std::optional<std::string> picture_media_type(std::string_view content_type) {
  std::string_view media = trim(content_type.substr(0, content_type.find(';')));
  // A type with no subtype names no picture format.
  if (media.size() <= 6 || !media.starts_with("image/")) return std::nullopt;
  return std::string(media);
}

bool safe_to_open(std::string_view name, std::string_view bytes) {
  // A name that ends in a dot or a blank is not the one the desktop goes by: Windows drops the
  // end ("evil.exe." runs as "evil.exe"), and Linux, finding no extension, goes by the content
  // ("launch.pdf." holding a Java launcher runs as one).
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
  auto dot = name.rfind('.');
  // Only the last extension counts: "report.pdf.exe" is a program.
  if (dot == std::string_view::npos || dot == 0 || !listed_extension(name.substr(dot))) return false;
  // A program or script by its content: ELF, a "#!" script, a Windows program.
  if (bytes.starts_with("\x7F"
                        "ELF") ||
      bytes.starts_with("#!") || bytes.starts_with("MZ"))
    return false;
  return true;
}

const std::string& saved_not_run_sentence() {
  static const std::string sentence =
      "It was saved to your downloads, but Corvantis opens only " + listed_kinds_text() + ".";
  return sentence;
}

std::string file_address(const std::filesystem::path& path) {
  return "file://" + core::percent_encode(path.generic_string(), "/");
}

Saving Saving::system() {
  Saving s;
  s.folder = [] { return download_folder(core::object<platform::PathResolver>()); };
  s.open = [](std::filesystem::path path) -> boost::asio::awaitable<std::expected<void, std::string>> {
    auto job = [address = file_address(path)] { return platform::open_address(address); };
    auto opened = co_await core::spawn_blocking(std::move(job));
    if (!opened) co_return std::unexpected(opened.error().message);
    co_return std::move(*opened);
  };
  return s;
}

boost::asio::awaitable<Result<std::string>> rich_image(std::shared_ptr<net::Net> net, std::string url) {
  std::string host, token;
  {
    auto lock = co_await net->session_lock.read();
    const net::TenantSession* tenant = net->session.current_olympiad();
    if (!tenant) co_return fail(kNoOlympiad);
    host = net->hosts().brand_host(tenant->brand);
    token = tenant->access_token;
  }
  std::string address;
  if (url.starts_with("/") && !url.starts_with("//")) {
    address = net::service_address(host, url, {{"access_token", token}});
  } else {
    auto parsed = parse_address(url);
    if (!parsed || parsed->scheme != "https") co_return fail(kBadPicture);
    address = on_service_host(*parsed, host) ? with_query_pair(*parsed, "access_token", token) : parsed->text;
  }
  auto got = co_await plain_get(*net, std::move(address), kPictureLimit);
  if (!got || !is_success(got->status) || got->body_skipped)
    co_return std::unexpected(Failure(kPictureDidNotLoad, detail_of(got)));
  auto media = picture_media_type(plain_content_type(*got));
  if (!media) co_return fail(kNotAPicture);
  if (got->over_cap) co_return fail(kPictureTooLarge);
  co_return net::data_url(*media, got->body);
}

boost::asio::awaitable<Result<std::string>> open_authed_file(std::shared_ptr<net::Net> net, Saving saving,
                                                             std::string url, std::optional<std::string> suggested_name,
                                                             bool grand_final) {
  auto parsed = parse_address(url);
  if (!parsed || parsed->scheme != "https") co_return fail(kBadFileAddress);
  auto access = co_await document_access(*net, grand_final, parsed->path);
  if (!access) co_return std::unexpected(std::move(access.error()));
  if (!on_service_host(*parsed, access->host)) co_return fail(grand_final ? kNotOnGrandFinal : kNotOnOlympiad);

  auto got = co_await plain_get(*net, with_query_pair(*parsed, "access_token", access->token), kDocumentLimit);
  auto bytes = document_bytes(std::move(got));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));

  std::string source = last_segment(parsed->path);
  std::string extension;
  if (auto dot = source.rfind('.'); dot != std::string::npos && dot != 0) extension = source.substr(dot);
  std::string name = suggested_name ? *suggested_name : source;
  if (!extension.empty() && !name.ends_with(extension)) name += extension;
  co_return co_await save_and_open(std::move(saving), safe_file_name(name), std::move(*bytes));
}

boost::asio::awaitable<Result<std::string>> open_document(std::shared_ptr<net::Net> net, Saving saving,
                                                          std::string file_name, std::string entity_type,
                                                          std::string entity_id,
                                                          std::optional<std::string> suggested_name, bool grand_final) {
  auto access = co_await document_access(*net, grand_final, std::string(kPortalFilePath));
  if (!access) co_return std::unexpected(std::move(access.error()));
  auto got = co_await plain_get(*net, portal_file_address(*access, file_name, entity_type, entity_id), kDocumentLimit);
  auto bytes = document_bytes(std::move(got));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  std::string name = safe_file_name(suggested_name ? *suggested_name : file_name);
  co_return co_await save_and_open(std::move(saving), std::move(name), std::move(*bytes));
}

}  // namespace docs
