/*
 * Fetches Grand Final documents and pictures with the main session's token, asking for a renewed
 * session and repeating the request once when the first answer is a 401. Agreements come in
 * through gf_contract_pdf, which checks the ids and builds the path; gf_document_fetch then picks
 * the host, fetches, and turns each failure into a sentence chosen by document kind. Pictures take
 * their host and first token from document_access instead and end as a data address. No session
 * lock is held here while a request runs, since the token is copied out first.
 */
#include "docs/grand_final_documents.hpp"

#include <optional>
#include <variant>

#include "docs/document_access.hpp"
#include "net/images.hpp"
#include "net/renewal.hpp"

namespace docs {

namespace {

// One set of sentences for each document kind, so that gf_document_fetch can share its steps. Only
// not_loaded goes to a failure's detail instead of its sentence.
struct Texts {
  std::string_view sign_in, too_large, gone, general;
  std::string_view not_loaded;  // the log's words, before what went wrong
};

constexpr Texts kAgreement{"Sign in again to open the agreement.",
                           "The agreement is too large to open here.",
                           "This agreement is no longer available. Close it and open it again.",
                           "We could not open the agreement.",
                           "the agreement did not load: "};
constexpr Texts kLetter{"Sign in again to open the letter.", "The letter is too large to open here.",
                        "This letter is no longer available.", "We could not open the letter.",
                        "the letter did not load: "};
constexpr std::string_view kSignFirst =
    "Sign the Grand Final agreement first. The invitation letter becomes available once the agreement is signed.";
constexpr std::string_view kLetterNotStored = "This letter is no longer stored. Issue a new letter if you need one.";

constexpr std::string_view kPictureDidNotLoad = "that picture did not load";
constexpr std::string_view kNotAPicture = "that address is not a picture";
constexpr std::string_view kPictureTooLarge = "that picture is too large to show here";

// The plain string becomes a Failure with an empty detail when it is returned as a Result, so use
// this only where the sentence says everything.
std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// The status is read only for a server error; a transport failure is no reason to renew.
bool is_401(const std::expected<net::FetchResult, net::ApiError>& got) {
  return !got && got.error().kind == net::ApiError::Kind::server && got.error().status == 401;
}

// The main session's access token after a 401: none when there is no session or the renewal failed.
boost::asio::awaitable<std::optional<std::string>> renewed_token(net::Net& net) {
  auto session = co_await net::main_session(net);
  // The first test covers a renewal that failed, the second a renewal that succeeded but found no
  // session.
  if (!session || !*session) co_return std::nullopt;
  co_return (*session)->access_token;
}

boost::asio::awaitable<std::optional<std::string>> held_main_token(net::Net& net) {
  // The read lock ends with this coroutine, so the caller sends its request with a copy of the
  // token and without the lock.
  auto lock = co_await net.session_lock.read();
  if (!net.session.main) co_return std::nullopt;
  co_return net.session.main->access_token;
}

}  // namespace

bool is_object_id(std::string_view text) {
  // The ids are joined into a path unescaped, so this check is what keeps "/", "?" and "%" out of
  // it.
  if (text.size() != 24) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

boost::asio::awaitable<Result<std::string>> gf_document_fetch(net::Net& net, std::string path, GfDocument kind) {
  const Texts& t = kind == GfDocument::agreement ? kAgreement : kLetter;
  std::string host = account_service_path(path) ? net.hosts().sign_in : net.hosts().grand_final;
  auto token = co_await held_main_token(net);
  if (!token) co_return fail(t.sign_in);

  // Host and path are captured by reference and not moved away, because the same request may be
  // sent twice. They live in this coroutine's frame across both waits.
  auto fetch = [&net, &host, &path](std::string bearer) {
    net::QueryPairs no_query;
    return net.api().fetch_document(host, path, std::move(no_query), std::move(bearer), kGrandFinalDocumentLimit);
  };
  auto got = co_await fetch(*token);
  // There is no loop: a second 401, after the renewal, ends in the general sentence with the error
  // in the detail.
  if (is_401(got)) {
    auto renewed = co_await renewed_token(net);
    if (!renewed) co_return fail(t.sign_in);
    got = co_await fetch(std::move(*renewed));
  }
  if (got) {
    // A success without bytes means the document passed kGrandFinalDocumentLimit, which is told as
    // too large and not as a failed load.
    if (auto* bytes = std::get_if<net::FetchedBytes>(&*got)) co_return std::move(bytes->bytes);
    co_return fail(t.too_large);
  }
  const net::ApiError& e = got.error();
  if (e.kind == net::ApiError::Kind::server) {
    if (e.status == 404) co_return fail(t.gone);
    // 409 and 410 have a meaning of their own only for letters; for an agreement they fall through
    // to the general sentence.
    if (kind == GfDocument::letter && e.status == 409) co_return fail(kSignFirst);
    if (kind == GfDocument::letter && e.status == 410) co_return fail(kLetterNotStored);
  }
  co_return std::unexpected(Failure(t.general, std::string(t.not_loaded) + detail_of(e)));
}

boost::asio::awaitable<Result<std::string>> gf_contract_pdf(std::shared_ptr<net::Net> net, std::string season_id,
                                                            std::string template_id) {
  if (!is_object_id(season_id) || !is_object_id(template_id)) co_return fail("That agreement's address is not valid.");
  std::string path = "/api/gf/" + season_id + "/contract/template/" + template_id + "/pdf";
  co_return co_await gf_document_fetch(*net, std::move(path), GfDocument::agreement);
}

boost::asio::awaitable<Result<std::string>> gf_image(std::shared_ptr<net::Net> net, std::string file_name,
                                                     std::string entity_type, std::string entity_id) {
  // The file store's path has none of the account service's prefixes, so the host is the Grand
  // Final service's.
  auto access = co_await document_access(*net, true, std::string(kPortalFilePath));
  if (!access) co_return std::unexpected(std::move(access.error()));
  auto fetch = [&](std::string token) {
    // The token is copied into the query before it is moved into the last use below; the order
    // matters.
    net::QueryPairs pairs{
        {"fileName", file_name}, {"entityType", entity_type}, {"entityId", entity_id}, {"access_token", token}};
    // The limit applies while the picture streams: an oversized one is never read whole.
    return net->api().fetch_bytes(access->host, std::string(kPortalFilePath), std::move(pairs), std::move(token),
                                  kPictureLimit);
  };
  auto got = co_await fetch(access->token);
  if (is_401(got)) {
    auto renewed = co_await renewed_token(*net);
    // The page gets the same phrase as for any failed load; only the detail tells that the session
    // was the cause.
    if (!renewed) co_return std::unexpected(Failure(kPictureDidNotLoad, "a 401, and the session was not renewed"));
    got = co_await fetch(std::move(*renewed));
  }
  if (!got) co_return std::unexpected(Failure(kPictureDidNotLoad, detail_of(got.error())));
  if (std::holds_alternative<net::OverCap>(*got)) co_return fail(kPictureTooLarge);
  auto* bytes = std::get_if<net::FetchedBytes>(&*got);
  if (!bytes) co_return fail(kPictureDidNotLoad);
  auto media = picture_media_type(bytes->content_type);
  // A page of text answered with a success status stops here and never becomes a data address.
  if (!media) co_return fail(kNotAPicture);
  co_return net::data_url(*media, bytes->bytes);
}

}  // namespace docs
