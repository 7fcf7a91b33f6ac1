/*
 * Takes an update from configuration to installer: make checks the settings and builds a read-only
 * updater, check offers the feed's release only when it is newer, download fetches and verifies
 * its package, and install passes the bytes on. The two network steps each open their own HTTP
 * client and shut its transport down once the exchange ends, before they judge the answer. The
 * version helpers work on views into the caller's text, and a version they cannot read counts as
 * not newer. Failures come back as text in the result.
 */
#include "update/feed.hpp"

#include <algorithm>
#include <charconv>
#include <compare>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/percent.hpp"
#include "net/http.hpp"
#include "update/minisign.hpp"

namespace update {
namespace {

using namespace std::chrono_literals;

// 1 MiB, or 1,048,576 bytes. A longer answer is an error in check and is not parsed.
constexpr std::size_t kMaxFeedBytes = 1 << 20;
constexpr std::chrono::minutes kDownloadTimeout{30};

// The feed's answer when an update is offered.
struct FeedAnswer {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

constexpr auto json_fields(core::json::tag<FeedAnswer>) {
  using namespace core::json;
  return fields<FeedAnswer>("FeedAnswer", required("version", &FeedAnswer::version),
                            optional("notes", &FeedAnswer::notes), required("url", &FeedAnswer::url),
                            required("signature", &FeedAnswer::signature));
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not expanded again and the loop ends.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// A version as semantic versioning reads it: dot-separated numeric identifiers (a "v" before
// them is allowed, missing trailing ones count as 0), an optional pre-release after "-" of
// dot-separated identifiers, and build metadata after "+", which takes no part in the order.
// Numeric identifiers have no leading zeros; identifiers are made of ASCII letters, digits and
// "-", and none is empty.
struct Version {
  // Both lists hold views into the text given to read_version, which must outlive them.
  std::vector<std::string_view> numbers;
  // Empty for a release; read_version refuses a "-" with nothing after it.
  std::vector<std::string_view> pre;
};

bool identifier_chars(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

bool all_digits(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A lone "0" passes, "10" passes and "01" does not. compare_numbers relies on this, since it takes
// the longer text for the larger number.
bool numeric_identifier(std::string_view id) { return all_digits(id) && (id.size() == 1 || id.front() != '0'); }

// The identifiers between dots; none when one does not pass `ok`.
template <class Ok>
std::optional<std::vector<std::string_view>> identifiers(std::string_view text, Ok ok) {
  std::vector<std::string_view> out;
  while (true) {
    auto dot = text.find('.');
    auto id = text.substr(0, dot);
    // Empty pieces reach the check too: "1..2" gives "1" and then "", which each of the checks
    // used here refuses. The same happens to a leading or trailing dot.
    if (!ok(id)) return std::nullopt;
    out.push_back(id);
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

std::optional<Version> read_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // Build metadata is cut off before the search for "-", because it may contain one: "1.0.0+a-b"
  // is a release, not a pre-release. It is still checked, so "1.0.0+" does not read.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!identifiers(text.substr(plus + 1), identifier_chars)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    // Only the first "-" separates, so "1.0.0-rc-1" has the single identifier "rc-1". An
    // identifier of digits alone may not start with 0: "-01" is refused while "-0a" passes.
    auto pre = identifiers(text.substr(dash + 1), [](std::string_view id) {
      return identifier_chars(id) && (!all_digits(id) || numeric_identifier(id));
    });
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  auto numbers = identifiers(text, numeric_identifier);
  if (!numbers) return std::nullopt;
  v.numbers = std::move(*numbers);
  return v;
}

// Numeric identifiers without leading zeros order by length, then digit by digit.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  // Comparing text avoids a conversion to an integer, so a number of any length cannot overflow.
  // For "10" and "9" the lengths 2 and 1 already decide; "12" and "19" go on to the text
  // comparison.
  if (auto by_length = a.size() <=> b.size(); by_length != 0) return by_length;
  return a <=> b;
}

// Pre-release identifiers: numeric ones by number and before alphanumeric ones, alphanumeric
// ones in ASCII order; a shorter list that agrees with the start of a longer one comes first.
std::strong_ordering compare_pre(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool na = all_digits(a[i]), nb = all_digits(b[i]);
    if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
    // The first difference decides: "beta.2" comes before "beta.11" because "2" is shorter than
    // "11", though plain text order would say otherwise.
    if (auto o = na ? compare_numbers(a[i], b[i]) : a[i] <=> b[i]; o != 0) return o;
  }
  return a.size() <=> b.size();
}

// A client of its own for one exchange: the updater runs rarely, so nothing is kept between.
std::expected<std::pair<std::shared_ptr<net::http::Transport>, net::http::Client>, std::string> open_client(
    const UpdaterOptions& options, const std::string& user_agent) {
  // On success the caller owns the shutdown of the transport. When the client cannot be made, it
  // is shut down here, since the caller never receives it.
  auto transport = net::http::Transport::create({options.extra_ca_pem});
  if (!transport) return std::unexpected(transport.error());
  auto client = net::http::Client::create(*transport, {user_agent});
  if (!client) {
    (*transport)->shutdown();
    return std::unexpected(client.error().message);
  }
  return std::pair{*transport, *client};
}

std::string http_failure(const net::http::Error& e) { return e.message; }

}  // namespace

bool version_newer(std::string_view offered, std::string_view current) {
  auto a = read_version(offered);
  auto b = read_version(current);
  if (!a || !b) return false;
  auto size = std::max(a->numbers.size(), b->numbers.size());
  // Pads the shorter list so both have the same length: "1.2" against "1.2.0" becomes 1, 2, 0 on
  // both sides and is not newer. The literal "0" lives as long as the program, so the added views
  // stay valid.
  a->numbers.resize(size, "0");
  b->numbers.resize(size, "0");
  for (std::size_t i = 0; i < size; ++i) {
    if (auto o = compare_numbers(a->numbers[i], b->numbers[i]); o != 0) return o > 0;
  }
  // A release comes after its pre-releases.
  if (a->pre.empty() || b->pre.empty()) return a->pre.empty() && !b->pre.empty();
  return compare_pre(a->pre, b->pre) > 0;
}

std::string fill_feed_template(std::string_view address, std::string_view target, std::string_view arch,
                               std::string_view version) {
  std::string out(address);
  // Values are encoded before they are inserted, so they land in the address as data and not as
  // part of its structure. A placeholder the template lacks is simply passed over.
  replace_all(out, "{{target}}", core::percent_encode(target));
  replace_all(out, "{{arch}}", core::percent_encode(arch));
  replace_all(out, "{{current_version}}", core::percent_encode(version));
  return out;
}

std::expected<std::shared_ptr<const Updater>, std::string> Updater::make(const config::AppConfig& config,
                                                                         UpdaterOptions options) {
  const auto& settings = config.updater;
  // Only the first endpoint is used; further ones are neither checked nor tried.
  if (settings.endpoints.empty()) return std::unexpected(std::string("no update feed address is configured"));
  if (!settings.endpoints.front().starts_with("https://"))
    return std::unexpected(std::string("the update feed address is not an https address"));
  // Checking the key now makes a malformed one fail at creation instead of after a long download.
  if (auto key = minisign_key_check(settings.pubkey); !key) return std::unexpected(key.error());
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<Updater> u(new Updater());
  u->feed_ = fill_feed_template(settings.endpoints.front(), platform::update_target(), platform::update_arch(),
                                config.version);
  u->public_key_ = settings.pubkey;
  u->version_ = config.version;
  u->user_agent_ = "Corvantis/" + config.version + " (desktop)";
  u->install_mode_ = settings.windows_install_mode;
  u->options_ = std::move(options);
  return std::shared_ptr<const Updater>(std::move(u));
}

boost::asio::awaitable<std::expected<std::optional<UpdateRelease>, std::string>> Updater::check() const {
  auto opened = open_client(options_, user_agent_);
  if (!opened) co_return std::unexpected(opened.error());
  auto& [transport, client] = *opened;
  net::http::Request request;
  request.url = feed_;
  request.headers = {{"Accept", "application/json"}};
  request.body_cap = kMaxFeedBytes;
  auto answer = co_await client.perform(std::move(request));
  // Shut down before any return below, so the failure paths need no cleanup of their own.
  transport->shutdown();
  if (!answer) co_return std::unexpected(http_failure(answer.error()));
  // Has to come before the parsing, because a 204 answer has no body to read.
  if (answer->status == 204) co_return std::nullopt;
  if (answer->over_cap) co_return std::unexpected(std::string("the update feed's answer is too large"));
  if (answer->status < 200 || answer->status > 299)
    co_return std::unexpected(fmt::format("the update feed answered {}", answer->status));
  auto read = core::json::from_text<FeedAnswer>(answer->body);
  if (!read) co_return std::unexpected("the update feed's answer does not read: " + read.error().text());
  if (!read->url.starts_with("https://"))
    co_return std::unexpected(std::string("the update's package address is not an https address"));
  // The feed's offer is not taken on its word: an equal, older or unreadable version ends as no
  // update, not as an error.
  if (!version_newer(read->version, version_)) co_return std::nullopt;
  co_return UpdateRelease{std::move(read->version), std::move(read->notes), std::move(read->url),
                          std::move(read->signature)};
}

boost::asio::awaitable<std::expected<std::string, std::string>> Updater::download(const UpdateRelease& release,
                                                                                  ChunkSeen on_chunk) const {
  auto opened = open_client(options_, user_agent_);
  if (!opened) co_return std::unexpected(opened.error());
  auto& [transport, client] = *opened;
  // Both callbacks run on the transport's one driver thread, one after the other.
  auto announced = std::make_shared<std::optional<std::uint64_t>>();
  net::http::Request request;
  request.url = release.url;
  request.timeout = kDownloadTimeout;
  request.body_cap = kMaxPackageBytes;
  request.body_only_on_success = true;
  // The announced size is shared between the two callbacks: this one stores it and on_body passes
  // it on with each piece.
  request.on_headers = [announced](long, const net::http::Headers& headers) {
    // Cleared first, so a size from earlier headers cannot remain when these carry none.
    announced->reset();
    if (const std::string* length = net::http::find_header(headers, "Content-Length")) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
      // The whole value must be a number that fits 64 bits. "1024" is announced as 1024, while
      // "1024x" or an overflowing value leaves the size unknown and the download goes on.
      if (ec == std::errc{} && end == length->data() + length->size() && !length->empty()) *announced = n;
    }
  };
  // Pieces are reported before the signature is checked, so a full count does not yet mean an
  // accepted package. An empty callback is allowed.
  request.on_body = [announced, on_chunk = std::move(on_chunk)](std::size_t n) {
    if (on_chunk) on_chunk(n, *announced);
  };
  auto answer = co_await client.perform(std::move(request));
  transport->shutdown();
  if (!answer) co_return std::unexpected(http_failure(answer.error()));
  // The status is judged before the size and the signature, so an error page is reported as a
  // failed download and not as a bad signature.
  if (answer->body_skipped || answer->status < 200 || answer->status > 299)
    co_return std::unexpected(fmt::format("the package download answered {}", answer->status));
  if (answer->over_cap) co_return std::unexpected(std::string("the package is larger than an update can be"));
  auto checked = minisign_verify(public_key_, release.signature, answer->body);
  if (!checked) co_return std::unexpected(checked.error());
  // A valid signature is not enough, since an older package also has one. If the feed offers 2.0.0
  // with the package and signature of 1.0.0, both signatures hold, but the comment names 1.0.0 and
  // the package is refused.
  if (*checked != trusted_comment_for(release.version))
    co_return std::unexpected(std::string("the package was signed for another version or system"));
  co_return std::move(answer->body);
}

// Checks no signature itself, so pass only bytes that download returned for this same release.
std::expected<void, std::string> Updater::install(const UpdateRelease& release, std::string_view package,
                                                  std::string_view package_kind) const {
  return platform::install_package(release, package, install_mode_, package_kind);
}

// The result is compared character for character, so the signing step must use the same spacing
// and the version exactly as the feed spells it; "v1.2.0" and "1.2.0" give different comments.
std::string trusted_comment_for(std::string_view version) {
  return fmt::format("corvantis {} {} {}", version, platform::update_target(), platform::update_arch());
}

}  // namespace update
