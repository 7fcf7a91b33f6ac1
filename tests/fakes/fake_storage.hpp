#pragma once
// Object storage as the client meets it: presigned HTTPS addresses on the fake itself, S3
// multipart uploads and whole-object PUTs, answered the way S3 answers them. It is what the
// fake recording and group-challenge services (fakes/fake_uploads.hpp) presign against.
//
//   fakes::FakeServices fake;
//   fakes::FakeStorage storage(fake, {.min_part_size = 16});   // small parts for the test
//   auto id = storage.create_upload("objects/a.bin");
//   std::string url = storage.presign_part("objects/a.bin", id, 1);   // PUT it with any client
//   storage.add_fault({.part = 2, .fault = {.status = 503, .code = "SlowDown"}});
//   auto done = storage.complete("objects/a.bin", id, {{1, etag1}, {2, etag2}});
//   std::optional<std::string> bytes = storage.object("objects/a.bin");
//   for (const auto& r : storage.requests()) ... r.status, r.code, r.body_md5 ...
//
// Addresses: https://<fake host>/<bucket>/<key, each segment percent-encoded>?…&X-Fake-Expires=
// <unix s>&X-Fake-SignedHeaders=<names>&X-Fake-Signature=<hex>, the signature an HMAC-SHA-256
// over the method, the path, the other query pairs (sorted), the expiry and each signed header
// as the request must carry it. Parts add partNumber and uploadId to the query.
//
// What a PUT meets, in this order:
//   no expiry or signature                        403 AccessDenied
//   the expiry has passed                         403 AccessDenied "Request has expired"
//   another method, path, query or signed header  403 SignatureDoesNotMatch
//   an x-amz-* header the address did not sign    403 AccessDenied (as SigV4 refuses it)
//   Transfer-Encoding chunked or no Content-Length 411 MissingContentLength (connection closed)
//   a Content-Length over 5 GiB                   400 EntityTooLarge, before the body (closed)
//   a Content-MD5 that is no base64 MD5           400 InvalidDigest
//   a body shorter than its Content-Length        400 IncompleteBody
//   a Content-MD5 other than the body's           400 BadDigest
//   an upload that is unknown, aborted or complete 404 NoSuchUpload
//   partNumber outside 1 to 10,000                400 InvalidArgument
//   otherwise                                     200 with ETag: the quoted MD5 of the body
// A GET meets the same address checks. A part PUT again replaces the earlier one. A scripted
// fault takes the place of the answer (after the body is read, unless it says otherwise).
//
// complete() checks the list as S3 does, the whole list at each step: ascending part numbers
// (InvalidPartOrder), every part stored with that ETag (InvalidPart), every part but the last
// at least min_part_size (EntityTooSmall; S3's 5 MiB unless the test lowers it on purpose);
// then it assembles the object and takes no more parts (NoSuchUpload after). A completion sent
// again with the same list answers the same result, as S3 answers a retried one; another list
// meets NoSuchUpload.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_services.hpp"

namespace fakes {

// An S3 error: the status and the <Code> of its XML body.
struct S3Error {
  int status = 0;
  std::string code;
  std::string message;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct StoredPart {
  std::uint32_t number = 0;
  std::uint64_t size = 0;
  std::string etag;  // quoted, as the PUT answered it
};

struct CompletedObject {
  std::string etag;  // S3's multipart form: the quoted MD5 of the parts' MD5s, "-" and the count
  std::uint64_t size = 0;
};

// What object storage offers the fake services that presign against it: this fake storage,
// or an outside S3-compatible endpoint (fakes/s3_endpoint.hpp).
class ObjectStore {
 public:
  virtual ~ObjectStore() = default;
  virtual std::expected<std::string, S3Error> create_upload(const std::string& key) = 0;  // the uploadId
  virtual std::string presign_part(const std::string& key, const std::string& upload_id, std::uint32_t part,
                                   std::chrono::seconds lifetime) = 0;
  // A PUT of a whole object that must carry `headers` exactly (they are signed).
  virtual std::string presign_put(const std::string& key, const HeaderList& headers, std::chrono::seconds lifetime) = 0;
  virtual std::string presign_get(const std::string& key, std::chrono::seconds lifetime) = 0;
  virtual std::expected<std::vector<StoredPart>, S3Error> list_parts(const std::string& key,
                                                                     const std::string& upload_id) = 0;
  virtual std::expected<CompletedObject, S3Error> complete(
      const std::string& key, const std::string& upload_id,
      const std::vector<std::pair<std::uint32_t, std::string>>& parts) = 0;
  virtual std::expected<void, S3Error> abort(const std::string& key, const std::string& upload_id) = 0;
};

// What a scripted request meets instead of the normal answer.
struct StorageFault {
  int status = 0;  // answer this status with an S3 error body of `code`
  std::string code = "InternalError";
  std::chrono::milliseconds hang{0};   // wait this long before answering (or closing)
  bool close_after_read = false;       // read the body, then close without an answer
  std::uint64_t bytes_per_second = 0;  // read the body no faster than this
  std::shared_ptr<Gate> held;          // after the hang, wait until this opens
};

// Which requests a fault hits: every criterion given must match.
struct FaultRule {
  std::string method = "PUT";         // empty: any method
  std::string key;                    // a part of the object key; empty: any
  std::optional<std::uint32_t> part;  // that part number only
  int times = 1;                      // how many matching requests it hits; -1: all of them
  StorageFault fault;
};

// One request as the storage saw and answered it.
struct StorageRequest {
  std::string method, target, key;
  std::optional<std::uint32_t> part;
  std::string upload_id;
  HeaderList headers;
  std::uint64_t body_bytes = 0;
  std::string body_md5;  // hex, of what was read
  int status = 0;        // 0: closed without an answer
  std::string code;      // the S3 error code, empty on success
};

struct StorageOptions {
  // Every part but the last, at complete: S3's own minimum. A test lowers it only to cut a
  // recording into many small parts on purpose.
  std::uint64_t min_part_size = 5 * 1024 * 1024;
  std::string bucket = "corvantis-test";
  // Unix seconds of the expiry check; the wall clock when unset.
  std::function<std::int64_t()> now_seconds;
};

class FakeStorage : public ObjectStore {
 public:
  explicit FakeStorage(FakeServices& fake, StorageOptions options = {});
  ~FakeStorage() override;
  FakeStorage(const FakeStorage&) = delete;
  FakeStorage& operator=(const FakeStorage&) = delete;

  void set_min_part_size(std::uint64_t bytes);
  std::uint64_t min_part_size() const;
  const std::string& bucket() const;
  // The path of a key on the fake: "/" bucket "/" key, each segment percent-encoded.
  std::string path_of(const std::string& key) const;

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

  // The bytes of a stored object, or of one part of a running upload.
  std::optional<std::string> object(const std::string& key) const;
  void remove_object(const std::string& key);
  std::optional<std::string> part_bytes(const std::string& upload_id, std::uint32_t part) const;
  // Whether the upload still takes parts.
  bool upload_open(const std::string& upload_id) const;

  void add_fault(FaultRule rule);
  void clear_faults();

  std::vector<StorageRequest> requests() const;
  void clear_requests();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The hex MD5 of some bytes, to compare an assembled object with what was sent.
std::string md5_hex(std::string_view bytes);
// The digests signatures are made of, as raw bytes: MD5, SHA-256 and HMAC-SHA-256.
std::string md5_raw(std::string_view bytes);
std::string sha256_raw(std::string_view bytes);
std::string hmac_sha256(std::string_view key, std::string_view data);
// ASCII letters lowered, as header names are compared and signed.
std::string ascii_lower(std::string text);
// Percent-encodes every byte but the unreserved ones (RFC 3986) and, with keep_slash, "/".
std::string uri_encode(std::string_view text, bool keep_slash);

}  // namespace fakes
