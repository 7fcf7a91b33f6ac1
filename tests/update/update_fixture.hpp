/*
 * Signs packages and serves them from an in-process HTTPS fake, so that a real `Updates` can
 * fetch, verify and hold them while the test thread waits. `offer` registers the feed's answer and
 * the package, `check` runs the update coroutine on the runtime and blocks on its future, and the
 * callbacks built by `deps` read the test's flags or append to the lists that assertions look at.
 * Those callbacks may run off the test thread, so the flags are atomic and the lists sit behind
 * `m`; the error strings and `pubkey` are plain and must be set while no call is running.
 */
#pragma once
// An update feed on the local fake with packages signed in minisign form by a key made for
// the test, and an `Updates` over it whose windows, recording flag, clock and installer the
// test controls.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

#include "config/app_config.hpp"
#include "core/crypto.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "fakes/fake_services.hpp"
#include "notify/notify_fixture.hpp"
#include "update/feed.hpp"
#include "update/updates.hpp"

namespace updatetest {

// A minisign key pair with an 8-byte key id.
struct TestKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string id;

  // The id has to be exactly 8 characters, because it is written into the key and signature
  // without a length. `sodium_init` returns 1 when the library is already initialised, hence the
  // check for >= 0 rather than 0.
  explicit TestKey(std::string key_id = "K3y1d0!!") : id(std::move(key_id)) {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  // Encodes 2 + 8 + 32 = 42 bytes. The tag stays "Ed" for the key even when the signatures made
  // with it are tagged "ED".
  std::string public_line() const { return core::base64_encode("Ed" + id + bytes(pk, sizeof pk)); }

  // The text of a signature file over `file`.
  std::string sign(std::string_view file, bool prehashed = true, std::string comment = "timestamp:1765800000") const {
    std::string message(file);
    // The prehashed form signs the 64-byte BLAKE2b hash of the file instead of its bytes; the "ED"
    // or "Ed" tag below must match this choice.
    if (prehashed) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr,
                         0);
      message = bytes(hash, sizeof hash);
    }
    std::string sig = detached(message);
    // The second signature covers the 64 raw signature bytes followed by the trusted comment, so
    // editing the comment breaks this one and leaves the package's own signature valid.
    std::string global = detached(sig + comment);
    return "untrusted comment: signature from a test key\n" +
           core::base64_encode(std::string(prehashed ? "ED" : "Ed") + id + sig) + "\ntrusted comment: " + comment +
           "\n" + core::base64_encode(global) + "\n";
  }

 private:
  static std::string bytes(const unsigned char* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }
  std::string detached(const std::string& message) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    return bytes(sig, sizeof sig);
  }
};

// Must equal the endpoint template in `config` filled in with the system, the architecture and the
// `current_version` set in `deps`.
inline constexpr const char* kFeedPath = "/feed/linux/x86_64/1.6.8";

class UpdateTest : public ::testing::Test {
 protected:
  fakes::FakeServices fake;
  TestKey key;
  core::Runtime rt;
  // The comma expression starts the runtime during member initialisation, before `updates` is
  // built further down.
  bool started = (rt.start(), true);
  std::filesystem::path data = std::filesystem::temp_directory_path() / ("cv-update-" + core::uuid_v4_string());
  std::shared_ptr<fakes::ManualClock> clock = notifytest::test_day_clock();

  std::atomic<bool> recording{false}, exam{false};
  // The kind this system's build installs itself.
  std::atomic<update::PackageKind> kind{update::PackageKind::appimage};
  std::mutex m;
  std::vector<nlohmann::json> announced;      // behind m
  std::vector<std::string> installed;         // versions, behind m
  std::string install_error, announce_error;  // set before the call
  // Read again by `config` on each use, so a test can change it after `updates` exists.
  std::string pubkey = key.public_line();

  // The program runs as if from an AppImage file (a stand-in), so the AppImage kind can install.
  UpdateTest() {
    const auto image = data / "image" / "Corvantis.AppImage";
    std::filesystem::create_directories(image.parent_path());
    std::ofstream(image) << "image";
    setenv("APPIMAGE", image.c_str(), 1);
    // The test binary's own folder, so the running program lies inside the folder that APPDIR
    // names.
    setenv("APPDIR", std::filesystem::read_symlink("/proc/self/exe").parent_path().c_str(), 1);
  }
  ~UpdateTest() override {
    unsetenv("APPIMAGE");
    unsetenv("APPDIR");
    // Stopped before the members are destroyed, because the callbacks in `deps` hold `this`.
    rt.stop();
    std::error_code ec;
    // The `error_code` form keeps a failed cleanup from throwing out of the destructor.
    std::filesystem::remove_all(data, ec);
  }

  config::AppConfig config() const {
    auto c = config::build_app_config();
    c.updater.endpoints = {"https://" + fake.host() + "/feed/{{target}}/{{arch}}/{{current_version}}"};
    c.updater.pubkey = pubkey;
    return c;
  }

  update::UpdateDeps deps() {
    update::UpdateDeps d;
    d.current_version = "1.6.8";
    // Makes a new updater on each call, which is how a changed `pubkey` takes effect; the fake's
    // own CA certificate lets its https address verify.
    d.updater = [this] { return update::Updater::make(config(), {fake.ca_pem()}); };
    d.install = [this](const update::HeldUpdate& h) -> std::expected<void, std::string> {
      std::lock_guard l(m);
      if (!install_error.empty()) return std::unexpected(install_error);
      installed.push_back(h.release.version);
      return {};
    };
    d.kind = [this] { return kind.load(); };
    d.recording = [this] { return recording.load(); };
    d.exam_open = [this] { return exam.load(); };
    d.data_dir = [this] { return std::optional(data); };
    d.announce = [this](const nlohmann::json& payload) -> std::expected<void, std::string> {
      std::lock_guard l(m);
      if (!announce_error.empty()) return std::unexpected(announce_error);
      announced.push_back(payload);
      return {};
    };
    d.clock = clock;
    return d;
  }
  std::shared_ptr<update::Updates> updates = std::make_shared<update::Updates>(deps());

  // Offers `version` with `package` (signed by the test key for that version unless a
  // signature is given).
  void offer(const std::string& version, const std::string& package, std::optional<std::string> signature = {},
             bool chunked = false) {
    const std::string path = "/pkg/corvantis-" + version + ".deb";
    nlohmann::json answer = {
        {"version", version},
        {"notes", "Notes of " + version},
        {"url", "https://" + fake.host() + path},
        {"signature", signature ? *signature : key.sign(package, true, update::trusted_comment_for(version))}};
    fake.on("GET", kFeedPath, fakes::Reply::json(200, answer));
    auto reply = fakes::Reply::text(200, package, "application/octet-stream");
    reply.chunked = chunked;
    fake.on("GET", path, reply);
  }
  std::size_t requests_to(std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& r : fake.requests())
      if (r.path.starts_with(prefix)) ++n;
    return n;
  }
  void check() { rt.spawn(updates->check(), boost::asio::use_future).get(); }
  // Goes through the serialised text, so tests see the field names that a window would receive.
  nlohmann::json status() { return nlohmann::json::parse(core::json::to_text(updates->status())); }
  std::vector<nlohmann::json> events() {
    std::lock_guard l(m);
    return announced;
  }
};

}  // namespace updatetest
