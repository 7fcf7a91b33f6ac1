/*
 * Keeps an S3-style object store in memory, answers PUT and GET requests under the bucket's path,
 * and signs the addresses those requests must carry. The constructor installs the two routes,
 * whose handlers share one State with the FakeStorage methods. A multipart upload runs from
 * create_upload through presign_part and one PUT per part to complete or abort, which are direct
 * calls and not HTTP requests. A request's signature is checked before scripted faults or stored
 * data come into play, and its outcome is recorded. One non-recursive mutex guards the maps,
 * faults and records, so helpers that lock it must be called with it released.
 */
#include "fakes/fake_storage.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace fakes {

namespace {

// A "+" stays a plus sign, because uri_encode writes a space as %20.
std::string uri_decode(std::string_view s) { return percent_decode(s, false); }

// Removes spaces and tabs only. Signing and checking both pass header values through it, so
// padding around a value does not change the signature.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// Lets ETags compare equal with or without their quotes. One surrounding pair is removed; a lone
// quote stays, since two characters are needed.
std::string unquoted(std::string_view etag) {
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  return std::string(etag);
}

// The bytes of a hex text the fake itself wrote (an ETag's MD5).
std::string from_hex(std::string_view hex) {
  // Setting bit 0x20 folds upper-case letters to lower-case, so "F" and "f" both give 15. The
  // input must already be valid hex, as nothing is checked here.
  auto nibble = [](char c) -> int { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out(hex.size() / 2, '\0');
  // Two digits make one byte: "4f" gives 4 << 4 | 15 = 79.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return out;
}

// The query as sent: name and value still encoded, in order.
using RawPairs = FormPairs;

// Names are compared as sent, still encoded, and the first match wins; only the value is decoded.
std::optional<std::string> raw_value(const RawPairs& pairs, std::string_view name) {
  for (const auto& [n, v] : pairs)
    if (n == name) return uri_decode(v);
  return std::nullopt;
}

constexpr std::string_view kExpires = "X-Fake-Expires";
constexpr std::string_view kSignedHeaders = "X-Fake-SignedHeaders";
// The one pair left out of the signed text, because a signature cannot cover itself.
constexpr std::string_view kSignature = "X-Fake-Signature";
// The largest part, or object in one PUT, S3 takes: 5 GiB.
constexpr std::uint64_t kMaxPutBytes = 5ull * 1024 * 1024 * 1024;

std::string xml_error(const S3Error& e, const std::string& resource, const std::string& request_id) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + e.code + "</Code><Message>" + e.message +
         "</Message><Resource>" + resource + "</Resource><RequestId>" + request_id + "</RequestId></Error>";
}

S3Error error(int status, std::string code, std::string message) {
  return {status, std::move(code), std::move(message)};
}

// Used alike for an unknown id, a finished upload and a key that is not the upload's own, so the
// client cannot tell these apart.
S3Error no_such_upload() {
  return error(404, "NoSuchUpload",
               "The specified upload does not exist. The upload ID may be invalid, or the upload may have been "
               "aborted or completed.");
}

// Incremental MD5 of a body as it arrives.
class Md5 {
 public:
  // The context is owned by this object and freed in the destructor, which is why copying is
  // deleted.
  Md5() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr); }
  ~Md5() { EVP_MD_CTX_free(ctx_); }
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void add(std::string_view b) { EVP_DigestUpdate(ctx_, b.data(), b.size()); }
  // Finalises the context: call it once, after the last add.
  std::string hex() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, d, &n);
    return to_hex(d, n);
  }

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace

namespace {

// Gives raw bytes, not hex: 16 for MD5, 32 for SHA-256. The buffer fits the largest digest and n
// holds the length actually written.
std::string digest(std::string_view bytes, const EVP_MD* md) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, md, nullptr);
  return std::string(reinterpret_cast<char*>(d), n);
}

// Standard base64 with padding, as Content-MD5 carries the digest.
std::string base64(std::string_view bytes) {
  // Four characters for every three bytes, rounded up: 16 bytes give 4 * ((16 + 2) / 3) = 24.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator and is
  // not counted in n.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Whether a Content-MD5 value has the form of a 16-byte digest in base64 (24 characters, the
// last two "=" and the bits they leave over zero, as the encoder writes them).
bool digest_form(std::string_view v) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (v.size() != 24 || v.substr(22) != "==") return false;
  for (char c : v.substr(0, 22))
    if (alphabet.find(c) == std::string_view::npos) return false;
  // 22 characters carry 132 bits but 16 bytes need 128, so the low four bits of the last one must
  // be zero. Only "A", "Q", "g" and "w" (0, 16, 32, 48) pass. The length check above makes v[21]
  // valid.
  return (alphabet.find(v[21]) & 0x0f) == 0;
}

}  // namespace

std::string md5_raw(std::string_view bytes) { return digest(bytes, EVP_md5()); }

std::string sha256_raw(std::string_view bytes) { return digest(bytes, EVP_sha256()); }

std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), d, &n);
  return std::string(reinterpret_cast<char*>(d), n);
}

std::string ascii_lower(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 0x7f can be in a plain char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string md5_hex(std::string_view bytes) { return to_hex(md5_raw(bytes)); }

// Leaves letters, digits and "-._~" alone and writes every other byte as %XX in upper case. With
// keep_slash "a b/c" becomes "a%20b/c", without it "a%20b%2Fc". Signatures cover the encoded text,
// so a change here changes what clients must send.
std::string uri_encode(std::string_view text, bool keep_slash) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// The route handlers hold this through a shared_ptr, so it stays alive for them even after the
// FakeStorage object is gone.
struct FakeStorage::State {
  StorageOptions options;
  std::string host;
  // Random for each State, so an address signed by one FakeStorage is refused by another. The hex
  // text itself serves as the HMAC key.
  std::string secret = random_hex(32);
  mutable std::mutex mutex;

  // Uploads only move from open to completed or aborted, never back. Finished ones stay in the map
  // so that a repeated completion can still be recognised.
  enum class Phase { open, completed, aborted };
  struct Part {
    std::string bytes;
    std::string etag;
  };
  struct MultipartUpload {
    std::string key;
    Phase phase = Phase::open;
    // Ordered by part number, which gives list_parts its ascending order; a part sent again
    // replaces the earlier one.
    std::map<std::uint32_t, Part> parts;
    // Once completed: the list it was completed with and the answer, for a completion sent
    // again (its answer was lost on the way) that S3 answers the same.
    std::vector<std::pair<std::uint32_t, std::string>> completed_with;
    CompletedObject completed;
  };
  std::map<std::string, MultipartUpload> uploads;
  struct Object {
    std::string bytes;
    std::string etag;
    std::string content_type;
    // A completed multipart object keeps its parts as they came and joins them at its first
    // read, as a real store answers the completion without copying the object.
    std::vector<std::string> pieces;

    // Call with the mutex held, because the first call changes the object. The returned reference
    // lasts only while the object stays in the map unchanged, so callers copy it before unlocking.
    const std::string& whole() {
      if (!pieces.empty()) {
        std::size_t total = 0;
        for (const auto& p : pieces) total += p.size();
        bytes.reserve(total);
        // std::exchange hands each piece out as a temporary, so its memory is freed once it is
        // appended and not after the whole loop.
        for (auto& p : pieces) bytes += std::exchange(p, {});
        pieces.clear();
      }
      return bytes;
    }
  };
  std::map<std::string, Object> objects;
  std::vector<FaultRule> faults;
  std::vector<StorageRequest> requests;

  // Seconds since the Unix epoch, from the clock in the options when one is set, so expiry can be
  // tested without waiting.
  std::int64_t now() const {
    if (options.now_seconds) return options.now_seconds();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  std::string path_of(const std::string& key) const { return "/" + options.bucket + "/" + uri_encode(key, true); }

  // The text both presign and verify feed to the HMAC. For a GET of key "k" in bucket "b" its
  // lines are "GET", "/b/k", "X-Fake-Expires=100&X-Fake-SignedHeaders=host" and then one
  // "name:value" line per signed header. Pairs are sorted here, so the order of the query in the
  // request does not matter.
  std::string string_to_sign(const std::string& method, const std::string& path, const RawPairs& query,
                             const std::vector<std::pair<std::string, std::string>>& signed_values) const {
    std::vector<std::string> pairs;
    for (const auto& [n, v] : query)
      if (n != kSignature) pairs.push_back(n + "=" + v);
    std::sort(pairs.begin(), pairs.end());
    std::string text = method + "\n" + path + "\n";
    for (std::size_t i = 0; i < pairs.size(); ++i) text += (i ? "&" : "") + pairs[i];
    text += "\n";
    for (const auto& [n, v] : signed_values) text += n + ":" + v + "\n";
    return text;
  }

  std::string hmac(const std::string& text) const { return to_hex(hmac_sha256(secret, text)); }

  // An address for `method` on the key, with `extra` query pairs (already encoded) and the
  // headers the request must carry; the host is always signed.
  std::string presign(const std::string& method, const std::string& key, RawPairs extra, HeaderList headers,
                      std::chrono::seconds lifetime) const {
    headers.emplace_back("host", host);
    // Names are lower-cased before sorting because verify compares lower-case names. It does not
    // sort them itself: it takes the header order from the signed list, so names and values must
    // stay in the same order here.
    for (auto& [n, v] : headers) {
      n = ascii_lower(n);
      v = trim(v);
    }
    std::sort(headers.begin(), headers.end());
    std::string names;
    for (const auto& [n, v] : headers) names += (names.empty() ? "" : ";") + n;
    RawPairs query = std::move(extra);
    // The expiry is an absolute time: now 1000 with a lifetime of 60 gives 1060. The address still
    // works at 1060 and is refused from 1061.
    query.emplace_back(std::string(kExpires), std::to_string(now() + lifetime.count()));
    // The separators are encoded too, so "content-type;host" travels and is signed as
    // "content-type%3Bhost".
    query.emplace_back(std::string(kSignedHeaders), uri_encode(names, false));
    std::sort(query.begin(), query.end());
    const std::string path = path_of(key);
    std::string target = path + "?";
    for (const auto& [n, v] : query) target += n + "=" + v + "&";
    target += std::string(kSignature) + "=" + hmac(string_to_sign(method, path, query, headers));
    return "https://" + host + target;
  }

  // The address check of a request that reached the bucket.
  std::optional<S3Error> verify(const Recorded& r, const RawPairs& query) const {
    // Rebuilds the signature from the request itself. Expiry and header list are part of the
    // signed query, so changing either in an address also breaks the signature.
    auto expires = raw_value(query, kExpires);
    auto signature = raw_value(query, kSignature);
    auto names = raw_value(query, kSignedHeaders);
    if (!expires || !signature || !names)
      return error(403, "AccessDenied", "Query-string authentication requires the signature and expiry parameters");
    std::int64_t at = 0;
    // std::stoll throws both for text that does not start with a number and for one out of range;
    // either way the request is refused.
    try {
      at = std::stoll(*expires);
    } catch (...) {
      return error(403, "AccessDenied", "The expiry is not a number");
    }
    if (now() > at) return error(403, "AccessDenied", "Request has expired");
    std::vector<std::pair<std::string, std::string>> values;
    std::string_view rest = *names;
    // Walks the ";"-separated names in their given order. A signed header missing from the request
    // counts as empty, so the signature fails unless it was signed with an empty value.
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string name(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      values.emplace_back(name, trim(r.header(name).value_or("")));
    }
    // As SigV4 does: an x-amz-* header the address did not sign would change what the store
    // does with the request (metadata, encryption, the ACL) without the signer's say.
    for (const auto& [n, v] : r.headers) {
      const std::string name = ascii_lower(n);
      if (!name.starts_with("x-amz-")) continue;
      if (std::none_of(values.begin(), values.end(), [&](const auto& s) { return s.first == name; }))
        return error(403, "AccessDenied", "There were headers present in the request which were not signed: " + name);
    }
    const std::string expected = hmac(string_to_sign(r.method, r.path, query, values));
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides.
    if (expected.size() != signature->size() || CRYPTO_memcmp(expected.data(), signature->data(), expected.size()) != 0)
      return error(403, "SignatureDoesNotMatch",
                   "The request signature we calculated does not match the signature you provided.");
    return std::nullopt;
  }

  // The first matching rule wins. An empty method, empty key or unset part matches anything, and a
  // key matches as a substring of the object's key.
  std::optional<StorageFault> take_fault(const std::string& method, const std::string& key,
                                         std::optional<std::uint32_t> part) {
    std::lock_guard lock(mutex);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (!it->method.empty() && it->method != method) continue;
      if (!it->key.empty() && key.find(it->key) == std::string::npos) continue;
      // A rule that names a part never matches a request without one, since a set optional differs
      // from an empty one.
      if (it->part && it->part != part) continue;
      StorageFault f = it->fault;
      // The fault was copied above because erasing destroys the rule. With times 2 it fires twice
      // and is then removed; a rule added with 0 is never counted down and fires until
      // clear_faults.
      if (it->times > 0 && --it->times == 0) faults.erase(it);
      return f;
    }
    return std::nullopt;
  }

  // Completes the record and stores it through note, which takes the mutex, so a caller holding it
  // must unlock first. Pass close when body bytes may be left unread: on a kept connection they
  // would be taken for the next request.
  Reply answer_error(StorageRequest& rec, const S3Error& e, bool close = false) {
    rec.status = e.status;
    rec.code = e.code;
    Reply r = Reply::text(e.status, xml_error(e, rec.key, random_hex(8)), "application/xml");
    r.close_after_answer = close;
    note(rec);
    return r;
  }

  void note(const StorageRequest& rec) {
    std::lock_guard lock(mutex);
    // Stores a copy, so every field of the record must be set before this call.
    requests.push_back(rec);
  }

  StorageRequest start_record(const Recorded& head, const RawPairs& query) {
    StorageRequest rec;
    rec.method = head.method;
    rec.target = head.target;
    rec.headers = head.headers;
    const std::string prefix = "/" + options.bucket + "/";
    // The std::min keeps substr from throwing when the path is shorter than the prefix; the key is
    // then empty.
    rec.key = uri_decode(head.path.substr(std::min(prefix.size(), head.path.size())));
    rec.upload_id = raw_value(query, "uploadId").value_or("");
    if (auto n = raw_value(query, "partNumber")) {
      try {
        auto v = std::stoll(*n);
        // The range check keeps the cast from wrapping: 4294967296 would otherwise turn into part
        // 0. A number that is out of range or unreadable leaves the part unset, and store refuses
        // it.
        if (v >= 0 && v <= 0xffffffffLL) rec.part = static_cast<std::uint32_t>(v);
      } catch (...) {
      }
    }
    return rec;
  }

  // Refusals that need no body come first, then the fault is taken, the body is read and store
  // keeps it. Each early refusal either drains the body, so the connection can be reused, or
  // closes the connection.
  Reply put(Upload& up) {
    const RawPairs query = query_split(up.head.query);
    StorageRequest rec = start_record(up.head, query);
    // Either parameter alone marks a part, so an incomplete part address is refused by store and
    // does not create a whole object.
    const bool is_part = raw_value(query, "partNumber") || raw_value(query, "uploadId");

    // A body without a length cannot be drained: the answer ends the connection.
    auto drain = [&up] { return up.length && up.read([](std::string_view) { return true; }); };
    if (auto refused = verify(up.head, query)) {
      bool drained = !up.chunked && drain();
      return answer_error(rec, *refused, !drained);
    }
    if (up.chunked || !up.length)
      return answer_error(rec, error(411, "MissingContentLength", "You must provide the Content-Length HTTP header."),
                          true);
    // Refused by its length before a byte of the body is read, let alone held.
    if (*up.length > kMaxPutBytes)
      return answer_error(rec, error(400, "EntityTooLarge", "Your proposed upload exceeds the maximum allowed size"),
                          true);
    // Only the form of the digest is checked here, before the body is received. A well-formed
    // digest that does not match is refused later, in store.
    if (auto md5 = up.head.header("Content-MD5"); md5 && !digest_form(trim(*md5))) {
      bool drained = drain();
      return answer_error(rec, error(400, "InvalidDigest", "The Content-MD5 you specified was invalid."), !drained);
    }

    // Taken after the checks above, so a request they refuse does not use up one of the rule's
    // times.
    std::optional<StorageFault> fault = take_fault("PUT", rec.key, rec.part);
    Md5 md5;
    std::string body;
    // Capped at 64 MiB, so a large announced length does not reserve gigabytes up front; longer
    // bodies grow as they arrive.
    body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*up.length, 64ull << 20)));
    const auto rate = fault ? fault->bytes_per_second : 0;
    const bool whole = up.read([&](std::string_view piece) {
      body.append(piece);
      md5.add(piece);
      // Slows the reading down to the scripted rate: a piece of 65,536 bytes at 1,000,000 bytes
      // per second sleeps 65,536 microseconds. A rate of 0 means no limit and must not reach the
      // division.
      if (rate > 0) std::this_thread::sleep_for(std::chrono::microseconds(piece.size() * 1'000'000 / rate));
      return true;
    });
    // Set before the completeness check, so the record of a short body also shows what did arrive.
    rec.body_bytes = body.size();
    rec.body_md5 = md5.hex();
    if (!whole || body.size() != *up.length)
      return answer_error(rec,
                          error(400, "IncompleteBody",
                                "You did not provide the number of bytes specified by the Content-Length HTTP header"),
                          true);
    // Closing takes precedence over a scripted status, and neither of them stores anything. A
    // fault with neither lets the upload succeed and only delays its answer.
    if (fault) {
      Reply r;
      if (fault->close_after_read) {
        r = Reply::close();
        note(rec);
      } else if (fault->status != 0) {
        r = answer_error(rec, error(fault->status, fault->code, "A fault the test scripted."));
      } else {
        r = store(rec, is_part, std::move(body), up.head);
      }
      // The delay and the gate act on the reply, after store has run: the data is already held and
      // the request recorded while the client still waits.
      r.delay = fault->hang;
      r.held = fault->held;
      return r;
    }
    return store(rec, is_part, std::move(body), up.head);
  }

  Reply store(StorageRequest& rec, bool is_part, std::string body, const Recorded& head) {
    // The record holds the MD5 in hex while the header carries base64 of the raw bytes, hence the
    // conversion.
    if (auto md5 = head.header("Content-MD5"); md5 && trim(*md5) != base64(from_hex(rec.body_md5)))
      return answer_error(rec,
                          error(400, "BadDigest", "The Content-MD5 you specified did not match what we received."));
    const std::string etag = "\"" + rec.body_md5 + "\"";
    {
      // A unique_lock because the refusals below must unlock before answer_error, whose note locks
      // the same mutex and would otherwise deadlock.
      std::unique_lock lock(mutex);
      if (is_part) {
        auto it = uploads.find(rec.upload_id);
        if (it == uploads.end() || it->second.phase != Phase::open || it->second.key != rec.key) {
          lock.unlock();
          return answer_error(rec, no_such_upload());
        }
        if (!rec.part || *rec.part < 1 || *rec.part > 10'000) {
          lock.unlock();
          return answer_error(
              rec, error(400, "InvalidArgument", "Part number must be an integer between 1 and 10000, inclusive"));
        }
        // Moves the body in, replacing an earlier part of the same number. The ETag kept here is
        // what complete compares with the client's list.
        it->second.parts[*rec.part] = Part{std::move(body), etag};
      } else {
        objects[rec.key] = Object{std::move(body), etag, head.header("Content-Type").value_or("binary/octet-stream")};
      }
    }
    rec.status = 200;
    note(rec);
    // The empty content type leaves the Content-Type header out of the answer.
    Reply r = Reply::text(200, "", "");
    r.headers.emplace_back("ETag", etag);
    return r;
  }

  Reply get(const Recorded& r) {
    const RawPairs query = query_split(r.query);
    StorageRequest rec = start_record(r, query);
    if (auto refused = verify(r, query)) return answer_error(rec, *refused);
    std::chrono::milliseconds hang{0};
    std::shared_ptr<Gate> held;
    // No part is passed, so rules that name a part never apply to downloads.
    if (auto fault = take_fault(r.method, rec.key, std::nullopt)) {
      hang = fault->hang;
      held = fault->held;
      Reply out;
      if (fault->close_after_read) {
        note(rec);
        out = Reply::close();
      } else if (fault->status) {
        out = answer_error(rec, error(fault->status, fault->code, "A fault the test scripted."));
      }
      // A fault that neither closes nor sets a status falls through, and the normal answer below
      // carries its delay and gate.
      if (fault->close_after_read || fault->status) {
        out.delay = hang;
        out.held = held;
        return out;
      }
    }
    std::unique_lock lock(mutex);
    auto it = objects.find(rec.key);
    if (it == objects.end()) {
      lock.unlock();
      return answer_error(rec, error(404, "NoSuchKey", "The specified key does not exist."));
    }
    // The bytes are copied into the reply under the lock, so a later overwrite or removal cannot
    // touch an answer being sent.
    Reply out = Reply::text(200, it->second.whole(), it->second.content_type);
    out.headers.emplace_back("ETag", it->second.etag);
    out.delay = hang;
    out.held = held;
    lock.unlock();
    rec.status = 200;
    note(rec);
    return out;
  }
};

FakeStorage::FakeStorage(FakeServices& fake, StorageOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  state_->host = fake.host();
  auto s = state_;
  const std::string prefix = "/" + s->options.bucket + "/";
  // State is filled in before the routes go in, since a request may arrive as soon as they exist.
  // PUT uses on_upload so that put can refuse, throttle or drain a body itself.
  fake.on_upload(prefix, [s](Upload& up) { return s->put(up); });
  fake.on_prefix("GET", prefix, [s](const Recorded& r) { return s->get(r); });
}

FakeStorage::~FakeStorage() = default;

// Read when complete runs, so a change also applies to uploads already open.
void FakeStorage::set_min_part_size(std::uint64_t bytes) {
  std::lock_guard lock(state_->mutex);
  state_->options.min_part_size = bytes;
}
std::uint64_t FakeStorage::min_part_size() const {
  std::lock_guard lock(state_->mutex);
  return state_->options.min_part_size;
}
// Returned without the lock, as the bucket does not change after construction.
const std::string& FakeStorage::bucket() const { return state_->options.bucket; }
std::string FakeStorage::path_of(const std::string& key) const { return state_->path_of(key); }

std::expected<std::string, S3Error> FakeStorage::create_upload(const std::string& key) {
  if (key.empty()) return std::unexpected(error(400, "InvalidArgument", "An object key is required."));
  std::string id = random_hex(16);
  std::lock_guard lock(state_->mutex);
  // The upload is tied to this key: parts, listing, completion and abort are refused under another
  // one.
  state_->uploads[id] = State::MultipartUpload{key};
  return id;
}

// Does not look the upload up: an unknown or finished id is noticed only when the part's PUT is
// answered.
std::string FakeStorage::presign_part(const std::string& key, const std::string& upload_id, std::uint32_t part,
                                      std::chrono::seconds lifetime) {
  return state_->presign("PUT", key, {{"partNumber", std::to_string(part)}, {"uploadId", uri_encode(upload_id, false)}},
                         {}, lifetime);
}

// The headers become part of the signature, so the PUT must send each of them with the same value.
std::string FakeStorage::presign_put(const std::string& key, const HeaderList& headers, std::chrono::seconds lifetime) {
  return state_->presign("PUT", key, {}, headers, lifetime);
}

std::string FakeStorage::presign_get(const std::string& key, std::chrono::seconds lifetime) {
  return state_->presign("GET", key, {}, {}, lifetime);
}

std::expected<std::vector<StoredPart>, S3Error> FakeStorage::list_parts(const std::string& key,
                                                                        const std::string& upload_id) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->uploads.find(upload_id);
  if (it == state_->uploads.end() || it->second.phase != State::Phase::open || it->second.key != key)
    return std::unexpected(no_such_upload());
  std::vector<StoredPart> out;
  for (const auto& [n, p] : it->second.parts) out.push_back({n, p.bytes.size(), p.etag});
  return out;
}

std::expected<CompletedObject, S3Error> FakeStorage::complete(
    const std::string& key, const std::string& upload_id,
    const std::vector<std::pair<std::uint32_t, std::string>>& parts) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->uploads.find(upload_id);
  if (it == state_->uploads.end() || it->second.key != key) return std::unexpected(no_such_upload());
  // The four-iterator std::equal also tells lists of different lengths apart.
  auto same_list = [&parts](const std::vector<std::pair<std::uint32_t, std::string>>& earlier) {
    return std::equal(parts.begin(), parts.end(), earlier.begin(), earlier.end(), [](const auto& a, const auto& b) {
      return a.first == b.first && unquoted(a.second) == unquoted(b.second);
    });
  };
  // A repeat with the same list gets the stored answer and leaves the object alone, even if it was
  // replaced or removed since. A different list, or an aborted upload, falls to the refusal below.
  if (it->second.phase == State::Phase::completed && same_list(it->second.completed_with)) return it->second.completed;
  if (it->second.phase != State::Phase::open) return std::unexpected(no_such_upload());
  if (parts.empty())
    return std::unexpected(error(400, "MalformedXML", "The XML you provided was not well-formed or did not validate."));
  // The list as a whole is checked before any part in it: its order first, then that every
  // part is held with that ETag, then the sizes.
  for (std::size_t i = 1; i < parts.size(); ++i)
    if (parts[i].first <= parts[i - 1].first)
      return std::unexpected(error(400, "InvalidPartOrder", "The list of parts was not in ascending order."));
  auto& held = it->second.parts;
  for (const auto& [n, etag] : parts) {
    auto p = held.find(n);
    if (p == held.end() || unquoted(p->second.etag) != unquoted(etag))
      return std::unexpected(error(400, "InvalidPart",
                                   "One or more of the specified parts could not be found. The part might not have "
                                   "been uploaded, or the specified entity tag might not have matched the part's "
                                   "entity tag."));
  }
  // The last part is exempt from the minimum. With a minimum of 5, sizes 5, 5, 2 pass and 5, 2, 5
  // do not; a single part is never checked.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (held.at(parts[i].first).bytes.size() < state_->options.min_part_size)
      return std::unexpected(
          error(400, "EntityTooSmall", "Your proposed upload is smaller than the minimum allowed object size."));
  // Each part's ETag is already its MD5 in hex, taken when the part arrived: the object's
  // ETag is built from those and the parts move into the object, so completing a large
  // upload neither hashes nor copies its bytes.
  std::uint64_t total = 0;
  // The raw 16-byte MD5s one after another: three parts give 48 bytes, and the object's ETag is
  // the MD5 of those in hex followed by "-3".
  std::string digests;
  std::vector<std::string> pieces;
  for (const auto& [n, etag] : parts) {
    auto& p = held.at(n);
    total += p.bytes.size();
    digests += from_hex(unquoted(p.etag));
    // Moving empties the held part, so every check that can refuse the completion has to come
    // before this loop.
    pieces.push_back(std::move(p.bytes));
  }
  CompletedObject done{"\"" + md5_hex(digests) + "-" + std::to_string(parts.size()) + "\"", total};
  // Replaces any object already stored under the key. Its bytes start empty and are joined from
  // the pieces on first read.
  state_->objects[key] = State::Object{{}, done.etag, "binary/octet-stream", std::move(pieces)};
  it->second.phase = State::Phase::completed;
  it->second.completed_with = parts;
  it->second.completed = done;
  // Also drops parts that were uploaded but not named in the list.
  held.clear();
  return done;
}

std::expected<void, S3Error> FakeStorage::abort(const std::string& key, const std::string& upload_id) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->uploads.find(upload_id);
  if (it == state_->uploads.end() || it->second.phase != State::Phase::open || it->second.key != key)
    return std::unexpected(no_such_upload());
  it->second.phase = State::Phase::aborted;
  // Frees the parts' bytes but keeps the entry, so a second abort is answered with NoSuchUpload.
  it->second.parts.clear();
  return {};
}

std::optional<std::string> FakeStorage::object(const std::string& key) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->objects.find(key);
  if (it == state_->objects.end()) return std::nullopt;
  // Returns a copy; the first read of a multipart object joins its pieces here, under the lock.
  return it->second.whole();
}

void FakeStorage::remove_object(const std::string& key) {
  std::lock_guard lock(state_->mutex);
  state_->objects.erase(key);
}

// None after completion or abort too, because both clear the parts.
std::optional<std::string> FakeStorage::part_bytes(const std::string& upload_id, std::uint32_t part) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->uploads.find(upload_id);
  if (it == state_->uploads.end()) return std::nullopt;
  auto p = it->second.parts.find(part);
  if (p == it->second.parts.end()) return std::nullopt;
  return p->second.bytes;
}

bool FakeStorage::upload_open(const std::string& upload_id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->uploads.find(upload_id);
  return it != state_->uploads.end() && it->second.phase == State::Phase::open;
}

void FakeStorage::add_fault(FaultRule rule) {
  std::lock_guard lock(state_->mutex);
  // Added at the end, so an earlier rule that matches the same request fires first until its times
  // run out.
  state_->faults.push_back(std::move(rule));
}

void FakeStorage::clear_faults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

std::vector<StorageRequest> FakeStorage::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

void FakeStorage::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

}  // namespace fakes
