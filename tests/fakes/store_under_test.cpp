/*
 * Puts one object-store interface over two backends: an in-process fake, or an outside S3 gateway
 * described by a file that an environment variable names. The constructor fills either
 * `fake_storage_` or `outside_`, and the store operations are forwarded through inner() under a
 * key that inner_key() has prefixed. Staged troubles take effect in presign_part(), which takes
 * the oldest one queued for the part and hands out a spoiled address in place of a good one. The
 * mutex guards the queues, the record of presigned parts and the counter of unanswered addresses;
 * it is not held while a store signs.
 */
#include "fakes/store_under_test.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include "fakes/s3_endpoint.hpp"

namespace fakes {

namespace {

// What tests/rgw/radosgw.sh wrote about the gateway it started.
struct Gateway {
  std::string endpoint, bucket, ca_pem, access_key, secret_key;
};

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// None when the variable is unset or empty, which selects the fake. Once it is set, an unreadable
// file or a missing or empty value throws, so a broken setup does not quietly fall back to the
// fake.
std::optional<Gateway> load_gateway() {
  const char* file = std::getenv("CORVANTIS_RGW_ENV");
  if (!file || !*file) return std::nullopt;
  std::map<std::string, std::string> values;
  std::istringstream lines(read_text(file));
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    // Only the first '=' splits, so `K=ab==` yields `ab==`. A line without '=' is skipped, and a
    // repeated name keeps its last value.
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  auto value = [&](const std::string& name) {
    auto it = values.find(name);
    if (it == values.end() || it->second.empty()) throw std::runtime_error(std::string(file) + " lacks " + name);
    return it->second;
  };
  // The CA entry holds a path, not the certificate itself, hence the second read.
  return Gateway{value("CORVANTIS_RGW_ENDPOINT"), value("CORVANTIS_RGW_BUCKET"), read_text(value("CORVANTIS_RGW_CA")),
                 value("CORVANTIS_RGW_ACCESS_KEY"), value("CORVANTIS_RGW_SECRET_KEY")};
}

const std::optional<Gateway>& gateway() {
  // Loaded on the first call and kept for the process, so later changes to the variable go unseen.
  // If loading throws, the static stays uninitialized and the next call tries again.
  static const std::optional<Gateway> g = load_gateway();
  return g;
}

// The last character of an address is its signature's last hex digit: another one breaks it.
std::string with_wrong_signature(std::string url) {
  if (!url.empty()) url.back() = url.back() == '0' ? '1' : '0';
  return url;
}

}  // namespace

std::string outside_store_ca() { return gateway() ? gateway()->ca_pem : std::string(); }

// `options` shapes the fake only; against the gateway it is not used.
StoreUnderTest::StoreUnderTest(FakeServices& fake, StorageOptions options) : fake_(fake) {
  if (!gateway()) {
    // `prefix_` stays empty on this path, so inner_key() returns the key unchanged.
    fake_storage_ = std::make_unique<FakeStorage>(fake, std::move(options));
    return;
  }
  const Gateway& g = *gateway();
  S3EndpointOptions o{.endpoint = g.endpoint,
                      .bucket = g.bucket,
                      .access_key = g.access_key,
                      .secret_key = g.secret_key,
                      .ca_pem = g.ca_pem};
  outside_ = std::make_unique<S3Endpoint>(o);
  // Set only after `outside_` is made, which keeps the ordinary clock. With this one, an address
  // signed at 12:00 is dated 10:00, and with a lifetime of one hour it ran out at 11:00.
  o.now = [] { return std::time(nullptr) - 2 * 3600; };
  outside_past_ = std::make_unique<S3Endpoint>(o);
  static std::atomic<int> counter{0};
  // Gives for example `t4242-1700000000-0/`. The process id separates tests running side by side,
  // the time separates runs that reuse an id, and the counter separates stores made within the
  // same second.
  prefix_ = "t" + std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr)) + "-" +
            std::to_string(counter++) + "/";
}

// Defined here because the header only declares S3Endpoint, and unique_ptr needs the complete type
// to delete it.
StoreUnderTest::~StoreUnderTest() = default;

ObjectStore& StoreUnderTest::inner() {
  if (outside_) return *outside_;
  return *fake_storage_;
}

std::string StoreUnderTest::inner_key(const std::string& key) const { return prefix_ + key; }

// Troubles queue up behind those already staged for the part: `expired` twice, then
// `wrong_signature`, spoils three addresses in that order. A `times` of zero or less adds nothing.
void StoreUnderTest::stage(std::uint32_t part, Trouble trouble, int times) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < times; ++i) staged_[part].push_back(trouble);
}

std::vector<std::uint32_t> StoreUnderTest::presigned_parts() const {
  std::lock_guard lock(mutex_);
  return presigned_;
}

std::optional<Trouble> StoreUnderTest::take_trouble(std::uint32_t part) {
  std::lock_guard lock(mutex_);
  // Recorded before the lookup, so an address counts whether or not it meets a trouble.
  presigned_.push_back(part);
  auto it = staged_.find(part);
  // A used-up queue stays in the map as an empty vector, so both cases mean that nothing is
  // staged.
  if (it == staged_.end() || it->second.empty()) return std::nullopt;
  Trouble t = it->second.front();
  it->second.erase(it->second.begin());
  return t;
}

std::optional<std::string> StoreUnderTest::object(const std::string& key) {
  if (fake_storage_) return fake_storage_->object(key);
  auto got = outside_->object(inner_key(key));
  if (!got) return std::nullopt;
  return std::move(*got);
}

std::optional<std::vector<StoredPart>> StoreUnderTest::parts(const std::string& key, const std::string& upload_id) {
  auto listed = list_parts(key, upload_id);
  // The S3Error is dropped here; a test that needs the reason calls list_parts() itself.
  if (!listed) return std::nullopt;
  return std::move(*listed);
}

std::expected<std::string, S3Error> StoreUnderTest::create_upload(const std::string& key) {
  return inner().create_upload(inner_key(key));
}

std::string StoreUnderTest::presign_part(const std::string& key, const std::string& upload_id, std::uint32_t part,
                                         std::chrono::seconds lifetime) {
  // Called once per address, since each call uses up one staged trouble. An empty result equals no
  // Trouble, so an unstaged part falls through to the plain signing below.
  const auto trouble = take_trouble(part);
  if (trouble == Trouble::unanswered) {
    std::uint64_t n = 0;
    {
      std::lock_guard lock(mutex_);
      n = ++unanswered_count_;
    }
    // The number gives each such address a path of its own on the fake. The address points there
    // even when the store is the gateway.
    const std::string path = "/unanswered/" + prefix_ + std::to_string(n);
    auto reply = Reply::close();
    reply.delay = std::chrono::seconds(3);
    fake_.on("PUT", path, reply);
    return "https://" + fake_.host() + path + "?partNumber=" + std::to_string(part);
  }
  if (trouble == Trouble::expired) {
    // `lifetime` is ignored for an expired address. The gateway's is signed by the endpoint whose
    // clock runs two hours behind, the fake's with a negative lifetime.
    if (outside_past_) return outside_past_->presign_part(inner_key(key), upload_id, part, std::chrono::hours(1));
    return fake_storage_->presign_part(key, upload_id, part, -std::chrono::hours(1));
  }
  std::string url = inner().presign_part(inner_key(key), upload_id, part, lifetime);
  if (trouble == Trouble::wrong_signature) return with_wrong_signature(std::move(url));
  return url;
}

std::string StoreUnderTest::presign_put(const std::string& key, const HeaderList& headers,
                                        std::chrono::seconds lifetime) {
  return inner().presign_put(inner_key(key), headers, lifetime);
}

std::string StoreUnderTest::presign_get(const std::string& key, std::chrono::seconds lifetime) {
  return inner().presign_get(inner_key(key), lifetime);
}

std::expected<std::vector<StoredPart>, S3Error> StoreUnderTest::list_parts(const std::string& key,
                                                                           const std::string& upload_id) {
  return inner().list_parts(inner_key(key), upload_id);
}

std::expected<CompletedObject, S3Error> StoreUnderTest::complete(
    const std::string& key, const std::string& upload_id,
    const std::vector<std::pair<std::uint32_t, std::string>>& parts) {
  return inner().complete(inner_key(key), upload_id, parts);
}

std::expected<void, S3Error> StoreUnderTest::abort(const std::string& key, const std::string& upload_id) {
  return inner().abort(inner_key(key), upload_id);
}

}  // namespace fakes
