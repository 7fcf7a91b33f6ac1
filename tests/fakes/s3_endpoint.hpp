#pragma once
// An outside S3-compatible endpoint as the fake services' object store: addresses are SigV4
// query-presigned, path-style (<endpoint>/<bucket>/<key>); the services' own create, list,
// complete and abort calls go to it through libcurl, to addresses presigned the same way. With it
// the upload tests run against another S3 implementation instead of the fake storage.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_storage.hpp"

namespace fakes {

struct S3EndpointOptions {
  std::string endpoint;  // "https://host[:port]", no trailing slash
  std::string bucket;
  std::string region = "us-east-1";
  std::string access_key;
  std::string secret_key;
  std::function<std::time_t()> now;  // the signing time; the wall clock when unset
  std::string ca_pem;                // the authority its certificate comes from, when not one the system trusts
};

// What one SigV4 query presign signs (AWS Signature Version 4, query-string form, the payload
// unsigned; the host header is signed, and any further headers the request must carry).
struct SigV4Query {
  std::string method;
  std::string host;                                        // as the request's Host header will carry it
  std::string path;                                        // already URI-encoded, segment by segment
  std::vector<std::pair<std::string, std::string>> query;  // not encoded; X-Amz-* are added
  HeaderList headers;                                      // besides host
  std::string timestamp;                                   // "YYYYMMDDTHHMMSSZ"
  std::int64_t expires = 3600;
  std::string region, service = "s3";
  std::string access_key, secret_key;
};

// The full query string of the presigned address, X-Amz-Signature last.
std::string sigv4_presign_query(const SigV4Query& q);
std::string sigv4_timestamp(std::time_t t);

class S3Endpoint : public ObjectStore {
 public:
  explicit S3Endpoint(S3EndpointOptions options);

  std::string address_of(const std::string& key) const;  // <endpoint>/<bucket>/<encoded key>

  std::expected<std::string, S3Error> create_upload(const std::string& key) override;
  std::string presign_part(const std::string& key, const std::string& upload_id, std::uint32_t part,
                           std::chrono::seconds lifetime) override;
  std::string presign_put(const std::string& key, const HeaderList& headers, std::chrono::seconds lifetime) override;
  std::string presign_get(const std::string& key, std::chrono::seconds lifetime) override;
  std::expected<std::vector<StoredPart>, S3Error> list_parts(const std::string& key,
                                                             const std::string& upload_id) override;
  std::expected<CompletedObject, S3Error> complete(
      const std::string& key, const std::string& upload_id,
      const std::vector<std::pair<std::uint32_t, std::string>>& parts) override;
  std::expected<void, S3Error> abort(const std::string& key, const std::string& upload_id) override;
  // The bytes of a stored object, to compare with what a client sent.
  std::expected<std::string, S3Error> object(const std::string& key);

 private:
  std::string presign(const std::string& method, const std::string& key,
                      std::vector<std::pair<std::string, std::string>> query, const HeaderList& headers,
                      std::chrono::seconds lifetime) const;
  S3EndpointOptions options_;
  std::string host_;
};

}  // namespace fakes
