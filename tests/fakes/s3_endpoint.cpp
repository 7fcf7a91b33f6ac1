/*
 * Signs S3 requests with SigV4 in the query string, hands the signed addresses out, and calls some
 * of them itself over libcurl. The public presign methods and the service's own calls go through
 * presign, which builds the query that sigv4_presign_query signs. The multipart and object methods
 * pass such an address to call, then read the XML in the answer by plain text search. Failures of
 * transport and of HTTP both come back as an S3Error through failure_of. Nothing about an upload
 * is kept between calls, so the caller holds the upload id and the part list.
 */
#include "fakes/s3_endpoint.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <curl/curl.h>

namespace fakes {

namespace {

// How long an address made for one of the service's own calls lasts.
constexpr std::chrono::seconds kCallLifetime{900};

std::string sha256_hex(std::string_view s) { return to_hex(sha256_raw(s)); }

// The text between the first <tag> and its </tag> after `from`, or none.
std::optional<std::string> xml_text(const std::string& xml, const std::string& tag, std::size_t from = 0,
                                    std::size_t* end = nullptr) {
  // The match includes the closing bracket, so "Part" finds <Part> but not <PartNumber>, and a tag
  // with attributes is not found.
  auto open = xml.find("<" + tag + ">", from);
  if (open == std::string::npos) return std::nullopt;
  open += tag.size() + 2;
  auto close = xml.find("</" + tag + ">", open);
  if (close == std::string::npos) return std::nullopt;
  if (end) *end = close + tag.size() + 3;
  return xml.substr(open, close - open);
}

std::string xml_unescape(std::string s) {
  // &amp; comes last so that text is unescaped only once: "&amp;lt;" becomes "&lt;" and stays so,
  // where an earlier turn would make it "<".
  const std::pair<std::string, std::string> entities[] = {{"&quot;", "\""}, {"&#34;", "\""}, {"&apos;", "'"},
                                                          {"&lt;", "<"},    {"&gt;", ">"},   {"&amp;", "&"}};
  for (const auto& [from, to] : entities)
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
  return s;
}

std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

// A status of 0 means no HTTP answer was completed; transport_error is then set, and body may hold
// a partial answer.
struct Answer {
  long status = 0;
  std::string body;
  std::string transport_error;
};

// libcurl aborts the transfer if this returns anything but the number of bytes it was given.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// An answer without S3's error XML still gives a usable error: a 503 with a plain body becomes
// code "HTTP503" with that whole body as the message.
S3Error failure_of(const Answer& a) {
  if (!a.transport_error.empty()) return {0, "TransportError", a.transport_error};
  return {static_cast<int>(a.status), xml_text(a.body, "Code").value_or("HTTP" + std::to_string(a.status)),
          xml_text(a.body, "Message").value_or(a.body)};
}

}  // namespace

std::string sigv4_timestamp(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::string sigv4_presign_query(const SigV4Query& q) {
  const std::string date = q.timestamp.substr(0, 8);
  const std::string scope = date + "/" + q.region + "/" + q.service + "/aws4_request";
  HeaderList headers = q.headers;
  headers.emplace_back("host", q.host);
  // Names are lowered before the sort because SigV4 orders and signs them in lower case; the
  // canonical headers and signed_names must share one order.
  for (auto& [n, v] : headers) n = ascii_lower(n);
  std::sort(headers.begin(), headers.end());
  std::string signed_names;
  for (const auto& [n, v] : headers) signed_names += (signed_names.empty() ? "" : ";") + n;

  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [n, v] : q.query) pairs.emplace_back(uri_encode(n, false), uri_encode(v, false));
  pairs.emplace_back("X-Amz-Algorithm", "AWS4-HMAC-SHA256");
  pairs.emplace_back("X-Amz-Credential", uri_encode(q.access_key + "/" + scope, false));
  pairs.emplace_back("X-Amz-Date", q.timestamp);
  pairs.emplace_back("X-Amz-Expires", std::to_string(q.expires));
  pairs.emplace_back("X-Amz-SignedHeaders", uri_encode(signed_names, false));
  // SigV4 sorts the encoded pairs by byte value, so capitals come first: X-Amz-SignedHeaders
  // stands before partNumber, and partNumber before uploadId.
  std::sort(pairs.begin(), pairs.end());
  std::string query;
  for (const auto& [n, v] : pairs) query += (query.empty() ? "" : "&") + n + "=" + v;

  // q.path goes in as given, so the caller must have encoded it already.
  std::string canonical = q.method + "\n" + q.path + "\n" + query + "\n";
  for (const auto& [n, v] : headers) canonical += n + ":" + v + "\n";
  // The extra newline ends the header block. UNSIGNED-PAYLOAD leaves the body out of the
  // signature, so an address can be made before its bytes are known.
  canonical += "\n" + signed_names + "\nUNSIGNED-PAYLOAD";
  const std::string to_sign = "AWS4-HMAC-SHA256\n" + q.timestamp + "\n" + scope + "\n" + sha256_hex(canonical);
  // Each HMAC result keys the next, in the same order as the scope: date, region, service. A
  // change to one side alone breaks the signature.
  std::string key = hmac_sha256("AWS4" + q.secret_key, date);
  key = hmac_sha256(key, q.region);
  key = hmac_sha256(key, q.service);
  key = hmac_sha256(key, "aws4_request");
  const std::string sig = hmac_sha256(key, to_sign);
  return query + "&X-Amz-Signature=" + to_hex(sig);
}

S3Endpoint::S3Endpoint(S3EndpointOptions options) : options_(std::move(options)) {
  auto scheme = options_.endpoint.find("://");
  if (scheme == std::string::npos)
    throw std::invalid_argument("an S3 endpoint is an http(s) address: " + options_.endpoint);
  // The host keeps its port, since the signed host must equal the Host header the client sends:
  // "storage:9000/" after the scheme gives "storage:9000".
  host_ = options_.endpoint.substr(scheme + 3);
  host_ = host_.substr(0, host_.find('/'));
  while (!options_.endpoint.empty() && options_.endpoint.back() == '/') options_.endpoint.pop_back();
}

std::string S3Endpoint::address_of(const std::string& key) const {
  return options_.endpoint + "/" + uri_encode(options_.bucket, false) + "/" + uri_encode(key, true);
}

std::string S3Endpoint::presign(const std::string& method, const std::string& key,
                                std::vector<std::pair<std::string, std::string>> query, const HeaderList& headers,
                                std::chrono::seconds lifetime) const {
  SigV4Query q;
  q.method = method;
  q.host = host_;
  // Must be encoded just as address_of does it, or the signature covers another path than the one
  // requested.
  q.path = "/" + uri_encode(options_.bucket, false) + "/" + uri_encode(key, true);
  q.query = std::move(query);
  q.headers = headers;
  q.timestamp = sigv4_timestamp(options_.now ? options_.now() : std::time(nullptr));
  // A zero or negative lifetime becomes 1 second, and 30 days (2,592,000 seconds) becomes 604,800.
  q.expires = std::clamp<std::int64_t>(lifetime.count(), 1, 604'800);  // S3 takes at most a week
  q.region = options_.region;
  q.access_key = options_.access_key;
  q.secret_key = options_.secret_key;
  return address_of(key) + "?" + sigv4_presign_query(q);
}

std::string S3Endpoint::presign_part(const std::string& key, const std::string& upload_id, std::uint32_t part,
                                     std::chrono::seconds lifetime) {
  // The part number and upload id are signed, so the address serves that one part of that one
  // upload.
  return presign("PUT", key, {{"partNumber", std::to_string(part)}, {"uploadId", upload_id}}, {}, lifetime);
}

std::string S3Endpoint::presign_put(const std::string& key, const HeaderList& headers, std::chrono::seconds lifetime) {
  // These headers are signed with their values, so whoever uses the address must send them
  // unchanged.
  return presign("PUT", key, {}, headers, lifetime);
}

std::string S3Endpoint::presign_get(const std::string& key, std::chrono::seconds lifetime) {
  return presign("GET", key, {}, {}, lifetime);
}

namespace {

// One call of the service itself to an address presigned for it: S3 takes the query-string
// form of a signature for every operation, and it signs the query exactly as S3 canonicalises
// it (a bare "uploads" included), which libcurl's own signing does not.
Answer call(const S3EndpointOptions& o, const std::string& method, const std::string& url, const std::string& body) {
  Answer a;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> e(curl_easy_init(), curl_easy_cleanup);
  if (!e) {
    a.transport_error = "curl_easy_init failed";
    return a;
  }
  curl_easy_setopt(e.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(e.get(), CURLOPT_TIMEOUT, 60L);
  if (!o.ca_pem.empty()) {
    curl_blob ca{const_cast<char*>(o.ca_pem.data()), o.ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(e.get(), CURLOPT_CAINFO_BLOB, &ca);
  }
  curl_easy_setopt(e.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(e.get(), CURLOPT_WRITEDATA, &a.body);
  if (method == "POST") {
    // libcurl does not copy the body here; it has to outlive curl_easy_perform. The explicit size
    // below also makes an empty body a valid POST.
    curl_easy_setopt(e.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(e.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else if (method == "GET") {
    curl_easy_setopt(e.get(), CURLOPT_HTTPGET, 1L);
  } else if (method == "DELETE") {
    curl_easy_setopt(e.get(), CURLOPT_NOBODY, 0L);
  }
  // Replaces the form type libcurl would send with a POST. It is not among the signed headers, so
  // it leaves the signature valid. The list may be freed only after the transfer.
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/xml");
  curl_easy_setopt(e.get(), CURLOPT_HTTPHEADER, headers);
  CURLcode rc = curl_easy_perform(e.get());
  curl_slist_free_all(headers);
  // An HTTP error status still counts as CURLE_OK here, so callers must check status themselves.
  if (rc != CURLE_OK) {
    a.transport_error = curl_easy_strerror(rc);
    return a;
  }
  curl_easy_getinfo(e.get(), CURLINFO_RESPONSE_CODE, &a.status);
  return a;
}

}  // namespace

std::expected<std::string, S3Error> S3Endpoint::create_upload(const std::string& key) {
  Answer a = call(options_, "POST", presign("POST", key, {{"uploads", ""}}, {}, kCallLifetime), "");
  if (a.status != 200) return std::unexpected(failure_of(a));
  auto id = xml_text(a.body, "UploadId");
  if (!id) return std::unexpected(S3Error{static_cast<int>(a.status), "NoUploadId", a.body});
  return xml_unescape(*id);
}

std::expected<std::vector<StoredPart>, S3Error> S3Endpoint::list_parts(const std::string& key,
                                                                       const std::string& upload_id) {
  std::vector<StoredPart> out;
  std::string marker;
  // Each round reads one page. With 1,000 parts to a page, 2,500 parts take three rounds, with
  // markers none, 1000 and 2000.
  for (;;) {
    std::vector<std::pair<std::string, std::string>> query{{"uploadId", upload_id}};
    if (!marker.empty()) query.emplace_back("part-number-marker", marker);
    Answer a = call(options_, "GET", presign("GET", key, std::move(query), {}, kCallLifetime), "");
    if (a.status != 200) return std::unexpected(failure_of(a));
    std::size_t at = 0, end = 0;
    while (auto part = xml_text(a.body, "Part", at, &end)) {
      // Continues after this part's closing tag; without it the loop would find the same part
      // forever.
      at = end;
      StoredPart p;
      p.number = static_cast<std::uint32_t>(std::stoul(xml_text(*part, "PartNumber").value_or("0")));
      p.size = std::stoull(xml_text(*part, "Size").value_or("0"));
      p.etag = xml_unescape(xml_text(*part, "ETag").value_or(""));
      out.push_back(std::move(p));
    }
    if (xml_text(a.body, "IsTruncated").value_or("false") != "true") break;
    marker = xml_text(a.body, "NextPartNumberMarker").value_or("");
    // A truncated page without a marker ends the listing, since asking again would fetch the first
    // page endlessly.
    if (marker.empty()) break;
  }
  return out;
}

std::expected<CompletedObject, S3Error> S3Endpoint::complete(
    const std::string& key, const std::string& upload_id,
    const std::vector<std::pair<std::uint32_t, std::string>>& parts) {
  std::string xml = "<CompleteMultipartUpload>";
  // Parts are written in the caller's order, and S3 wants them ascending by number. list_parts
  // unescapes the ETags, so they are escaped again here.
  for (const auto& [n, etag] : parts)
    xml += "<Part><PartNumber>" + std::to_string(n) + "</PartNumber><ETag>" + xml_escape(etag) + "</ETag></Part>";
  xml += "</CompleteMultipartUpload>";
  Answer a = call(options_, "POST", presign("POST", key, {{"uploadId", upload_id}}, {}, kCallLifetime), xml);
  // S3 may answer 200 and still fail the completion in the body.
  if (a.status != 200 || a.body.find("<Error>") != std::string::npos) return std::unexpected(failure_of(a));
  return CompletedObject{xml_unescape(xml_text(a.body, "ETag").value_or("")), 0};
}

std::expected<void, S3Error> S3Endpoint::abort(const std::string& key, const std::string& upload_id) {
  Answer a = call(options_, "DELETE", presign("DELETE", key, {{"uploadId", upload_id}}, {}, kCallLifetime), "");
  // S3 normally answers 204; an upload that no longer exists comes back as an error for the caller
  // to judge.
  if (a.status != 204 && a.status != 200) return std::unexpected(failure_of(a));
  return {};
}

std::expected<std::string, S3Error> S3Endpoint::object(const std::string& key) {
  Answer a = call(options_, "GET", presign_get(key, kCallLifetime), "");
  if (a.status != 200) return std::unexpected(failure_of(a));
  // The move spares a copy of the whole object, which is held in memory.
  return std::move(a.body);
}

}  // namespace fakes
