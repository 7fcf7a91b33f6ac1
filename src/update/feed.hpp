#pragma once
// The updater: asks the update feed whether a newer version exists, downloads its package
// and checks the package's minisign signature against the key of this build, and hands a
// checked package to the system's installer. The feed address template, the key and the
// install mode come from the built-in configuration.
//
// The feed answers 204 when nothing is newer, else a JSON object with `version`, optional
// `notes`, the package's https address `url` and `signature`, the text of its minisign
// signature file. A version counts as newer only when it is above the running one.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "config/app_config.hpp"
#include "platform/updater.hpp"

namespace update {

using platform::UpdateRelease;

// A piece of the package arrived: its length and the size the server announced, if any.
using ChunkSeen = std::function<void(std::uint64_t length, std::optional<std::uint64_t> announced)>;

struct UpdaterOptions {
  // Trusted besides the system store: the local fake's authority in development builds.
  std::string extra_ca_pem;
};

// The largest package accepted; a longer one fails its download.
inline constexpr std::uint64_t kMaxPackageBytes = 1ull << 30;

class Updater {
 public:
  // Fails without a feed address, with one that is not https, or without a usable key.
  static std::expected<std::shared_ptr<const Updater>, std::string> make(const config::AppConfig& config,
                                                                         UpdaterOptions options = {});

  // The feed's address for this computer and version.
  const std::string& feed_address() const { return feed_; }

  // The update the feed offers, none when nothing is newer, or why the feed could not say.
  boost::asio::awaitable<std::expected<std::optional<UpdateRelease>, std::string>> check() const;

  // The package's bytes once its signature holds; `on_chunk` hears of every piece (on another
  // thread). Fails when the request fails, its status is not a success, the stream breaks,
  // the package is too large or the signature does not match.
  boost::asio::awaitable<std::expected<std::string, std::string>> download(const UpdateRelease& release,
                                                                           ChunkSeen on_chunk) const;

  // Blocking: hands the package to the system's installer (see install_package).
  std::expected<void, std::string> install(const UpdateRelease& release, std::string_view package,
                                           std::string_view package_kind) const;

 private:
  Updater() = default;
  std::string feed_;
  std::string public_key_;
  std::string version_;
  std::string user_agent_;
  std::string install_mode_;
  UpdaterOptions options_;
};

// The trusted comment a package for this version, system and processor is signed with:
// "corvantis <version> <target> <arch>". A package whose signed comment names anything else
// is refused, so a signature made for one release cannot vouch for another.
std::string trusted_comment_for(std::string_view version);

// Whether `offered` is a later version than `current` in semantic versioning's order: the
// dot-separated numbers by number, then a pre-release after "-" before its release, its
// identifiers compared one by one (numeric ones by number, below any alphanumeric one);
// "+build" takes no part. False when either does not read, a number with a leading zero too.
bool version_newer(std::string_view offered, std::string_view current);

// The feed address template with {{target}}, {{arch}} and {{current_version}} filled in,
// each value percent-encoded.
std::string fill_feed_template(std::string_view address, std::string_view target, std::string_view arch,
                               std::string_view version);

}  // namespace update
