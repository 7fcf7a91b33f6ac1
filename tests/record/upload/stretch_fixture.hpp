#pragma once

// A stretch on disk for the uploader's tests, made and changed as the other tasks do (under
// its mutex), with presign and storage routes on the fake.

#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "record/fake_secret_store.hpp"
#include "record/store/stretch.hpp"
#include "record/upload/upload_pass.hpp"
#include "upload_fixture.hpp"

namespace uploadtest {

class StretchTest : public UploadTest {
 protected:
  std::shared_ptr<record::testing::FakeSecretStore> secrets = std::make_shared<record::testing::FakeSecretStore>();
  std::shared_ptr<record::store::SharedStretch> stretch = make_stretch();
  // The wall clock of retry times; its sub-second part is the jitter.
  std::int64_t now_ms = 1'700'000'000'123;
  struct AtNowMs final : core::Clock {
    const std::int64_t* ms;
    explicit AtNowMs(const std::int64_t* at) : ms(at) {}
    std::chrono::system_clock::time_point wall_now() const override {
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(*ms));
    }
  } clock{&now_ms};

  // Parts of `part_bytes` (the least the server takes too, when over 1).
  std::shared_ptr<record::store::SharedStretch> make_stretch(const std::string& session_id = "sess-1",
                                                             std::uint64_t part_bytes = 8) {
    auto m = record::store::make_manifest(session_id, "app-1", "screen", 1, part_bytes, part_bytes > 8 ? part_bytes : 1,
                                          "caskene");
    auto s = record::store::create_stretch(dir / "rec", std::move(m), secrets);
    if (!s) throw std::runtime_error(s.error().text);
    return std::make_shared<record::store::SharedStretch>(std::move(*s));
  }

  // Works on the stretch as the other tasks do: under its mutex.
  template <typename F>
  auto with_stretch(F f) {
    return run(
        [](std::shared_ptr<record::store::SharedStretch> s, F f) -> boost::asio::awaitable<decltype(f(s->stretch))> {
          auto guard = co_await s->mutex.lock();
          co_return f(s->stretch);
        }(stretch, std::move(f)));
  }
  record::Manifest manifest() {
    return with_stretch([](record::store::Stretch& s) { return s.manifest; });
  }
  std::filesystem::path part_file(std::uint32_t n) { return record::store::part_path(stretch->stretch, n); }
  std::filesystem::path bundle_file(std::uint64_t seq) { return record::store::bundle_path(stretch->stretch, seq); }

  // A cut part (its file written unless `on_disk` is false), not yet uploaded.
  void add_part(std::uint32_t n, const std::string& bytes, bool on_disk = true, std::int64_t next_attempt_at = 0) {
    if (on_disk) write(part_file(n), bytes);
    with_stretch([&](record::store::Stretch& s) {
      record::PartRecord p;
      p.n = n;
      p.bytes = bytes.size();
      p.next_attempt_at = next_attempt_at;
      s.manifest.parts.push_back(p);
      return 0;
    });
  }
  // An uploaded part that awaits a report.
  void add_uploaded(std::uint32_t n, std::uint64_t bytes = 4, bool on_disk = true, std::uint32_t resends = 0) {
    if (on_disk) write(part_file(n), std::string(bytes, 'p'));
    with_stretch([&](record::store::Stretch& s) {
      record::PartRecord p;
      p.n = n;
      p.bytes = bytes;
      p.etag = "\"e" + std::to_string(n) + "\"";
      p.resends = resends;
      s.manifest.parts.push_back(p);
      return 0;
    });
  }
  void add_bundle(std::uint64_t seq, const std::string& bytes, bool on_disk = true) {
    if (on_disk) write(bundle_file(seq), bytes);
    with_stretch([&](record::store::Stretch& s) {
      record::BundleRecord b;
      b.seq = seq;
      b.bytes = bytes.size();
      s.manifest.bundles.push_back(b);
      return 0;
    });
  }
  static void write(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

  // Part presigns answer an address on the fake for every number asked.
  void presign_parts_to_fake() {
    fake.on("POST", "/api/file/recording/v1/session/parts/presign", [this](const fakes::Recorded& r) {
      nlohmann::json items = nlohmann::json::array();
      const auto body = nlohmann::json::parse(r.body);
      for (const auto& n : body.at("partNumbers"))
        items.push_back({{"n", n}, {"url", storage_url("/s3/p" + n.dump() + "?X-Amz-Signature=x")}});
      return fakes::Reply::json(200, {{"items", items}});
    });
  }
  // Storage takes part n with this ETag.
  void storage_takes(std::uint32_t n, std::string etag) {
    auto reply = fakes::Reply::text(200, "", "");
    reply.headers.push_back({"ETag", std::move(etag)});
    fake.on("PUT", "/s3/p" + std::to_string(n), reply);
  }
  // Reports accept everything.
  void reports_accepted() {
    fake.on("POST", "/api/file/recording/v1/session/parts/report",
            fakes::Reply::json(200, {{"accepted", 1}, {"bytes", 1}, {"mismatched", nlohmann::json::array()}}));
  }
  std::vector<nlohmann::json> bodies_to(std::string_view path) {
    std::vector<nlohmann::json> out;
    for (const auto& r : fake.requests_to(path)) out.push_back(nlohmann::json::parse(r.body));
    return out;
  }
};

}  // namespace uploadtest
