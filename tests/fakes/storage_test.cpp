// The fake object storage against S3's contract: presigned addresses and what breaks them,
// the body checks, the multipart rules at completion, scripted faults, and the object read
// back. Requests are written by hand so that each one can break a rule no client would.
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_storage.hpp"

namespace {

using namespace std::chrono_literals;

// An answer with the S3 error code of its body.
struct Answer : fakes::RawAnswer {
  std::string code() const {
    auto open = body.find("<Code>");
    if (open == std::string::npos) return "";
    return body.substr(open + 6, body.find("</Code>") - open - 6);
  }
};

Answer parse(const std::string& raw) { return {fakes::split_answer(raw)}; }

// Content-MD5 as a client sends it: the body's MD5 in base64.
std::string content_md5(std::string_view body) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string raw = fakes::md5_raw(body);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(raw[i]) << 16;
    if (i + 1 < raw.size()) n |= static_cast<unsigned char>(raw[i + 1]) << 8;
    if (i + 2 < raw.size()) n |= static_cast<unsigned char>(raw[i + 2]);
    out += digits[n >> 18 & 63];
    out += digits[n >> 12 & 63];
    out += i + 1 < raw.size() ? digits[n >> 6 & 63] : '=';
    out += i + 2 < raw.size() ? digits[n & 63] : '=';
  }
  return out;
}

constexpr std::uint64_t kFiveGiB = 5ull * 1024 * 1024 * 1024;

class Storage : public ::testing::Test {
 public:  // the case table's lambdas reach in
  fakes::FakeServices fake;
  fakes::FakeStorage storage{fake, {.min_part_size = 8}};
  const std::string key = "objects/a b/ü.bin";  // segments that need encoding

  struct Put {
    std::string body;
    std::optional<std::string> length;  // Content-Length as sent; none: left out
    std::vector<std::string> headers;
    bool end_sending = false;
  };
  // A PUT of `put` to a presigned address (its host part dropped: the request line has the target).
  Answer send(const std::string& url, const Put& put, const std::string& method = "PUT") {
    auto target = url.substr(url.find('/', std::string("https://").size()));
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + fake.host() + "\r\nConnection: close\r\n";
    if (put.length) req += "Content-Length: " + *put.length + "\r\n";
    for (const auto& h : put.headers) req += h + "\r\n";
    return parse(fakes::send_raw(fake, req + "\r\n" + put.body, put.end_sending));
  }
  Answer put(const std::string& url, const std::string& body) { return send(url, {body, std::to_string(body.size())}); }
  std::string upload() { return *storage.create_upload(key); }
  static std::string unquoted_etag(const std::string& etag) { return etag.substr(1, etag.size() - 2); }
};

// Without a lowered minimum the storage holds S3's own: every part but the last at least 5 MiB.
TEST(StorageMinimum, PartsButTheLastHoldFiveMebibytesUnlessLowered) {
  fakes::FakeServices fake;
  fakes::FakeStorage storage{fake};
  constexpr std::uint64_t kMin = 5 * 1024 * 1024;
  EXPECT_EQ(storage.min_part_size(), kMin);
  const std::string key = "objects/min.bin";
  auto send = [&](const std::string& id, std::uint32_t n, const std::string& body) {
    auto url = storage.presign_part(key, id, n);
    auto target = url.substr(url.find('/', std::string("https://").size()));
    auto a = fakes::split_answer(fakes::send_raw(
        fake, "PUT " + target + " HTTP/1.1\r\nHost: " + fake.host() +
                  "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    EXPECT_EQ(a.status, 200) << a.body;
    return std::pair<std::uint32_t, std::string>{n, a.header("ETag").value_or("")};
  };
  const std::string tail = "the last part may be small";
  struct Case {
    const char* name;
    std::uint64_t first_part;
    const char* code;  // empty: completed
  } cases[] = {
      {"a byte under the minimum", kMin - 1, "EntityTooSmall"},
      {"the minimum", kMin, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = *storage.create_upload(key);
    auto first = send(id, 1, std::string(c.first_part, 'r'));
    auto last = send(id, 2, tail);
    auto done = storage.complete(key, id, {first, last});
    if (*c.code) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().code, c.code);
      EXPECT_TRUE(storage.upload_open(id));
    } else {
      ASSERT_TRUE(done) << done.error().code;
      EXPECT_EQ(done->size, kMin + tail.size());
    }
  }
  auto one = *storage.create_upload(key);
  EXPECT_TRUE(storage.complete(key, one, {send(one, 1, tail)})) << "a single part may be small";
}

TEST_F(Storage, RequestsMeetS3sAnswers) {
  struct Case {
    const char* name;
    std::function<std::string(Storage&)> address;
    Put put;
    int status;
    const char* code;  // empty: success
  };
  auto part_of = [](std::chrono::seconds life) {
    return [life](Storage& t) { return t.storage.presign_part(t.key, t.upload(), 1, life); };
  };
  auto whole_with_type = [](Storage& t) {
    return t.storage.presign_put(t.key, {{"Content-Type", "application/octet-stream"}});
  };
  auto whole_with_meta = [](Storage& t) { return t.storage.presign_put(t.key, {{"x-amz-meta-kind", "stills"}}); };
  const std::string md5_header = "Content-MD5: " + content_md5("hello");
  const Case cases[] = {
      {"good part", part_of(1h), {"hello", "5"}, 200, ""},
      {"expired address", part_of(-1s), {"hello", "5"}, 403, "AccessDenied"},
      {"signed header as signed", whole_with_type, {"hello", "5", {"Content-Type: application/octet-stream"}}, 200, ""},
      {"signed header changed",
       whole_with_type,
       {"hello", "5", {"Content-Type: text/plain"}},
       403,
       "SignatureDoesNotMatch"},
      {"signed header missing", whole_with_type, {"hello", "5"}, 403, "SignatureDoesNotMatch"},
      {"another part number",
       [](Storage& t) {
         auto url = t.storage.presign_part(t.key, t.upload(), 1);
         return url.replace(url.find("partNumber=1"), 12, "partNumber=2");
       },
       {"hello", "5"},
       403,
       "SignatureDoesNotMatch"},
      {"no signature",
       [](Storage& t) { return "https://" + t.fake.host() + t.storage.path_of(t.key); },
       {"x", "1"},
       403,
       "AccessDenied"},
      {"short body", part_of(1h), {"hello", "10", {}, true}, 400, "IncompleteBody"},
      {"missing length", part_of(1h), {"", std::nullopt}, 411, "MissingContentLength"},
      {"chunked body",
       part_of(1h),
       {"5\r\nhello\r\n0\r\n\r\n", std::nullopt, {"Transfer-Encoding: chunked"}},
       411,
       "MissingContentLength"},
      {"abort then part",
       [](Storage& t) {
         auto id = t.upload();
         EXPECT_TRUE(t.storage.abort(t.key, id));
         return t.storage.presign_part(t.key, id, 1);
       },
       {"hello", "5"},
       404,
       "NoSuchUpload"},
      {"part 10001",
       [](Storage& t) { return t.storage.presign_part(t.key, t.upload(), 10'001); },
       {"x", "1"},
       400,
       "InvalidArgument"},
      {"Content-MD5 of the body", part_of(1h), {"hello", "5", {md5_header}}, 200, ""},
      {"Content-MD5 of another body", part_of(1h), {"hellO", "5", {md5_header}}, 400, "BadDigest"},
      {"Content-MD5 on a whole object",
       whole_with_meta,
       {"hellO", "5", {md5_header, "x-amz-meta-kind: stills"}},
       400,
       "BadDigest"},
      {"Content-MD5 that is no digest", part_of(1h), {"hello", "5", {"Content-MD5: aGVsbG8="}}, 400, "InvalidDigest"},
      {"Content-MD5 in hex",
       part_of(1h),
       {"hello", "5", {"Content-MD5: " + fakes::md5_hex("hello")}},
       400,
       "InvalidDigest"},
      {"unsigned x-amz header", part_of(1h), {"hello", "5", {"x-amz-meta-kind: stills"}}, 403, "AccessDenied"},
      {"unsigned x-amz header in capitals",
       part_of(1h),
       {"hello", "5", {"X-Amz-Server-Side-Encryption: AES256"}},
       403,
       "AccessDenied"},
      {"signed x-amz header", whole_with_meta, {"hello", "5", {"X-Amz-Meta-Kind: stills"}}, 200, ""},
      {"signed x-amz header and an unsigned one",
       whole_with_meta,
       {"hello", "5", {"x-amz-meta-kind: stills", "x-amz-acl: public-read"}},
       403,
       "AccessDenied"},
      // Answered while the body is still to come: the connection stays open on the sending side.
      {"part over 5 GiB", part_of(1h), {"x", std::to_string(kFiveGiB + 1)}, 400, "EntityTooLarge"},
      {"whole object over 5 GiB",
       whole_with_type,
       {"x", std::to_string(kFiveGiB + 1), {"Content-Type: application/octet-stream"}},
       400,
       "EntityTooLarge"},
      {"part of 5 GiB exactly, cut short",
       part_of(1h),
       {"x", std::to_string(kFiveGiB), {}, true},
       400,
       "IncompleteBody"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storage.clear_requests();
    auto a = send(c.address(*this), c.put);
    EXPECT_EQ(a.status, c.status) << a.head << a.body;
    EXPECT_EQ(a.code(), c.code);
    auto seen = storage.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].status, c.status);
    EXPECT_EQ(seen[0].code, c.code);
    EXPECT_EQ(seen[0].key, key);
    if (c.status == 200) {
      EXPECT_EQ(a.header("ETag"), "\"" + fakes::md5_hex(c.put.body) + "\"");
    }
    if (std::string_view(c.code) == "EntityTooLarge") {
      EXPECT_EQ(seen[0].body_bytes, 0u) << "refused by its length, before the body";
    }
    if (c.status != 200 && seen[0].upload_id != "") {
      EXPECT_FALSE(storage.part_bytes(seen[0].upload_id, 1)) << "a refused part is not kept";
    }
  }
}

TEST_F(Storage, CompletionChecksThePartListThenAssemblesTheObject) {
  auto id = upload();
  std::string parts[] = {"0123456789", "abcdefghij", "xyz"};  // the last may be small
  std::vector<std::pair<std::uint32_t, std::string>> etags;
  for (std::uint32_t n = 1; n <= 3; ++n) {
    auto a = put(storage.presign_part(key, id, n), parts[n - 1]);
    ASSERT_EQ(a.status, 200);
    etags.emplace_back(n, *a.header("ETag"));
  }
  // Part 4 is under the minimum: completing with it anywhere but last is refused.
  auto tiny = put(storage.presign_part(key, id, 4), "tiny");
  ASSERT_EQ(tiny.status, 200);
  const std::pair<std::uint32_t, std::string> small_part{4, *tiny.header("ETag")};
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::string>> list;
    const char* code;
  } cases[] = {
      {"wrong part order", {etags[1], etags[0], etags[2]}, "InvalidPartOrder"},
      {"a part twice", {etags[0], etags[0]}, "InvalidPartOrder"},
      {"another ETag", {etags[0], {2, "\"0000\""}}, "InvalidPart"},
      {"a part never sent", {etags[0], {5, "\"x\""}}, "InvalidPart"},
      {"nothing", {}, "MalformedXML"},
      {"out of order behind a small part: the order is told first",
       {etags[0], small_part, etags[1]},
       "InvalidPartOrder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = storage.complete(key, id, c.list);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_TRUE(storage.upload_open(id)) << "a refused completion keeps the upload";
  }

  // A small part that is not the last.
  auto small = put(storage.presign_part(key, id, 2), "tiny");
  auto too_small = storage.complete(key, id, {etags[0], {2, *small.header("ETag")}, etags[2]});
  ASSERT_FALSE(too_small);
  EXPECT_EQ(too_small.error().code, "EntityTooSmall");
  auto again = put(storage.presign_part(key, id, 2), parts[1]);  // the part replaced
  ASSERT_EQ(again.header("ETag"), etags[1].second);

  auto listed = storage.list_parts(key, id);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ(listed->at(2).size, 3u);
  EXPECT_EQ(listed->at(3).size, 4u) << "held, though no list names it";

  auto done = storage.complete(key, id, etags);
  ASSERT_TRUE(done) << done.error().code;
  EXPECT_EQ(done->size, 23u);
  EXPECT_TRUE(done->etag.ends_with("-3\""));
  const std::string whole = parts[0] + parts[1] + parts[2];
  EXPECT_EQ(fakes::md5_hex(storage.object(key).value_or("")), fakes::md5_hex(whole));
  auto got = send(storage.presign_get(key), {}, "GET");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, whole);

  // A completion sent again (its answer lost on the way) is answered the same; another list is not.
  auto retried = storage.complete(key, id, {{1, unquoted_etag(etags[0].second)}, etags[1], etags[2]});
  ASSERT_TRUE(retried) << retried.error().code;
  EXPECT_EQ(retried->etag, done->etag);
  EXPECT_EQ(retried->size, done->size);
  EXPECT_EQ(storage.complete(key, id, {etags[0], etags[1]}).error().code, "NoSuchUpload");
  EXPECT_EQ(storage.complete(key, id, {etags[0], etags[1], {3, "\"0000\""}}).error().code, "NoSuchUpload");
  EXPECT_EQ(storage.object(key), whole) << "the object stays as first completed";
  EXPECT_EQ(put(storage.presign_part(key, id, 1), "0123456789").code(), "NoSuchUpload");
  EXPECT_EQ(storage.abort(key, id).error().code, "NoSuchUpload");
}

TEST_F(Storage, ScriptedFaultsHitTheRequestsTheyName) {
  auto id = upload();
  storage.add_fault({.part = 2, .times = 2, .fault = {.status = 503, .code = "SlowDown"}});
  storage.add_fault({.part = 3, .fault = {.close_after_read = true}});
  storage.add_fault({.part = 4, .fault = {.hang = 300ms, .bytes_per_second = 100}});

  EXPECT_EQ(put(storage.presign_part(key, id, 1), "one").status, 200) << "part 1 is not named";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(put(storage.presign_part(key, id, 2), "two").code(), "SlowDown");
  EXPECT_EQ(put(storage.presign_part(key, id, 2), "two").status, 200) << "the fault was used up";
  EXPECT_EQ(put(storage.presign_part(key, id, 3), "three").status, 0) << "closed without an answer";
  EXPECT_FALSE(storage.part_bytes(id, 3));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(put(storage.presign_part(key, id, 4), std::string(20, 'f')).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms) << "read slowly, then held";
  EXPECT_EQ(storage.part_bytes(id, 4), std::string(20, 'f'));

  auto seen = storage.requests();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[3].status, 200);
  EXPECT_EQ(seen[4].status, 0);
  EXPECT_EQ(seen[4].body_md5, fakes::md5_hex("three")) << "the body was read before the close";
}

}  // namespace
