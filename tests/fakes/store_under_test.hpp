#pragma once
// The object store a delivery test runs against: the fake storage in process, or Ceph's S3
// gateway (radosgw) when the test runs under the gateway's CTest fixture, which sets
// CORVANTIS_RGW_ENV to the file tests/rgw/radosgw.sh wrote. Either way it is what the fake
// recording and group-challenge services presign against, it reads back what was delivered,
// and it stages the same troubles on a part's next address for both:
//
//   fakes::StoreUnderTest store(fake, {.min_part_size = 8});
//   fakes::FakeRecordingService recording(fake, store, ...);
//   store.stage(2, fakes::Trouble::expired);   // part 2's next address has already expired
//   ... the client delivers ...
//   store.object(recording.object_key(id)) == the stream
//
// Against the gateway every key lives under a prefix of its own, so tests that run side by side
// in one bucket never meet. A client reaches the gateway only when it trusts outside_store_ca().
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_services.hpp"
#include "fakes/fake_storage.hpp"

namespace fakes {

class S3Endpoint;

// What the next address of a part meets, besides the store's own answer.
enum class Trouble {
  expired,          // signed long enough ago that it has expired
  wrong_signature,  // its signature altered: the store refuses it (403)
  unanswered,       // an address on the fake that reads the PUT, waits 3 s and closes unanswered
};

// The gateway's certificate authority (PEM) when a test runs against it, else empty: what a
// test adds to the fake's own authority for the clients that reach object storage.
std::string outside_store_ca();

class StoreUnderTest : public ObjectStore {
 public:
  explicit StoreUnderTest(FakeServices& fake, StorageOptions options = {});
  ~StoreUnderTest() override;
  StoreUnderTest(const StoreUnderTest&) = delete;
  StoreUnderTest& operator=(const StoreUnderTest&) = delete;

  bool radosgw() const { return outside_ != nullptr; }
  // The fake storage, with its request record and scripted faults; none against the gateway.
  FakeStorage* fake_storage() { return fake_storage_.get(); }

  // The next `times` addresses presigned for that part meet `trouble`.
  void stage(std::uint32_t part, Trouble trouble, int times = 1);
  // Every part number an address was presigned for, in the order asked.
  std::vector<std::uint32_t> presigned_parts() const;

  std::optional<std::string> object(const std::string& key);
  // The parts the store holds of a running upload; none when it knows no such upload.
  std::optional<std::vector<StoredPart>> parts(const std::string& key, const std::string& upload_id);

  std::expected<std::string, S3Error> create_upload(const std::string& key) override;
  std::string presign_part(const std::string& key, const std::string& upload_id, std::uint32_t part,
                           std::chrono::seconds lifetime = std::chrono::hours(1)) override;
  std::string presign_put(const std::string& key, const HeaderList& headers = {},
                          std::chrono::seconds lifetime = std::chrono::hours(1)) override;
  std::string presign_get(const std::string& key, std::chrono::seconds lifetime = std::chrono::hours(1)) override;
  std::expected<std::vector<StoredPart>, S3Error> list_parts(const std::string& key,
                                                             const std::string& upload_id) override;
  std::expected<CompletedObject, S3Error> complete(
      const std::string& key, const std::string& upload_id,
      const std::vector<std::pair<std::uint32_t, std::string>>& parts) override;
  std::expected<void, S3Error> abort(const std::string& key, const std::string& upload_id) override;

 private:
  ObjectStore& inner();
  std::string inner_key(const std::string& key) const;
  std::optional<Trouble> take_trouble(std::uint32_t part);

  FakeServices& fake_;
  std::unique_ptr<FakeStorage> fake_storage_;
  std::unique_ptr<S3Endpoint> outside_;
  std::unique_ptr<S3Endpoint> outside_past_;  // signs as of two hours ago
  std::string prefix_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::vector<Trouble>> staged_;
  std::vector<std::uint32_t> presigned_;
  std::uint64_t unanswered_count_ = 0;
};

}  // namespace fakes
