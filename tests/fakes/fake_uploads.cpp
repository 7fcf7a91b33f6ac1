/*
 * Plays two upload services, one for recordings and one for group-challenge files, as POST and GET
 * routes on a FakeServices. Each service keeps its tables in a State behind one mutex and leaves
 * the bytes to an ObjectStore: handlers open a multipart upload there, hand the client presigned
 * addresses to PUT to, then list the stored parts and complete or abort the upload. A recording
 * goes through start, presign, report and finalize, and finalize uses only parts that were
 * reported; a group file goes through create, presign and complete, which checks the stored parts
 * against a plan fixed at creation. Handlers look entries up under the lock, release it for calls
 * to the store, and take it again to record the outcome. Tests read copies of the tables through
 * the public methods at the end of each service.
 */
#include "fakes/fake_uploads.hpp"

#include <algorithm>
#include <ctime>
#include <mutex>

#include "fakes/fake_replies.hpp"

namespace fakes {

namespace {

using nlohmann::json;

// Whole seconds of the wall clock. A clock set in StorageOptions::now_seconds does not move this
// one, so upload expiry here and address expiry in the storage can be driven apart.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Formats in UTC, so 0 gives 1970-01-01T00:00:00Z. gmtime_r fills the local tm instead of a shared
// buffer, which lets handlers run on several threads.
std::string rfc3339(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// With exceptions off, a body that is not JSON becomes a discarded value instead of a throw.
// contains() and is_object() are false on it, so malformed bodies fall into the same branches as
// bodies with missing fields.
json body_of(const Recorded& r) { return json::parse(r.body, nullptr, false); }

using replies::text;

// Takes only what the parser stored as an unsigned integer: 7 passes, while -7, 7.0 and "7" give
// nullopt, as does a missing key. Callers check upper bounds themselves before narrowing the
// 64-bit result.
std::optional<std::uint64_t> count(const json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

using replies::message;

// The error shape of the group-challenge service, with a code for the client to branch on. The
// details key is left out altogether when null.
Reply coded(int status, const std::string& code, const std::string& text, json details = nullptr) {
  json body = {{"code", code}, {"message", text}};
  if (!details.is_null()) body["details"] = std::move(details);
  return Reply::json(status, body);
}

// Any S3 error a handler does not expect becomes a 500 that carries the S3 code in its text, so a
// failing test shows what the storage objected to.
Reply storage_failed(const S3Error& e) {
  return message(500, "Object storage refused the request: " + e.code + " " + e.message);
}

// A key segment from outside: only what a key may safely hold, the rest percent-encoded.
std::string segment(const std::string& s) { return uri_encode(s, false); }

// Exactly 24 lowercase hex digits; uppercase is refused. File ids made in create() must keep this
// form, because uploads() tests it before looking the file up.
bool is_object_id(std::string_view s) {
  return s.size() == 24 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Splits at each slash. "a//b" gives "a", "", "b", but a trailing slash adds nothing: "a/b/" gives
// the same two segments as "a/b".
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    auto slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return out;
}

// What a client reports as the ETag of a part it could not deliver; the quotes belong to the
// value. It cannot equal a real ETag of the fake storage, which is a quoted MD5. report() keeps
// such a part without checking it, and finalize() counts it as dropped.
constexpr std::string_view kMissingEtag = "\"missing\"";

// A copy of one entry, and of every entry, of a table kept under `mutex`.
template <typename Map>
std::optional<typename Map::mapped_type> copy_of(std::mutex& mutex, const Map& map, const std::string& id) {
  // The copy is made before the lock goes, so the caller can read it while requests keep changing
  // the table.
  std::lock_guard lock(mutex);
  auto it = map.find(id);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// The order is that of the map's keys. Ids are random, so a test must not take the first element
// for the oldest.
template <typename Map>
std::vector<typename Map::mapped_type> values_of(std::mutex& mutex, const Map& map) {
  std::lock_guard lock(mutex);
  std::vector<typename Map::mapped_type> out;
  for (const auto& [id, v] : map) out.push_back(v);
  return out;
}

}  // namespace

// Tests only that a token is present, not which one. "Bearer " is 7 characters, so a size above 7
// means at least one character follows it; either header is enough.
bool carries_a_token(const Recorded& r) {
  auto bearer = r.header("Authorization");
  auto token = r.header("x-recording-token");
  return (bearer && bearer->starts_with("Bearer ") && bearer->size() > 7) || (token && !token->empty());
}

// --- the recording service -----------------------------------------------------------

struct FakeRecordingService::State {
  // Not owned. The store must outlive every request the routes still answer.
  ObjectStore* store;
  RecordingServiceOptions options;
  // Guards sessions and attempts. It is not recursive and is released before calls into the store,
  // so a helper that locks must not be called with it held.
  mutable std::mutex mutex;
  // Entries are flagged as ended or finalized but not erased, which lets heartbeat() tell a closed
  // session from an unknown one.
  std::map<std::string, Session> sessions;
  // Counts successful start() requests; sessions opened directly by open_session() do not add to
  // it.
  std::map<std::pair<std::string, std::string>, std::uint32_t> attempts;  // (application, slot)

  // Slashes inside the application or slot are encoded too, so "a/b" becomes the single segment
  // "a%2Fb" and cannot shift the key's layout.
  std::string key_of(const std::string& app, const std::string& slot, const std::string& id) const {
    return "recordings/" + segment(app) + "/" + segment(slot) + "/" + id + ".mp4";
  }

  // Shared by start() and open_session(). The session enters the table only once the store has
  // given an upload id, so a refused upload leaves no half-made session behind.
  std::expected<Session, S3Error> open(const std::string& app, const std::string& slot) {
    Session s;
    s.id = "rs-" + random_hex(10);
    s.application_id = app;
    s.slot = slot;
    s.key = key_of(app, slot, s.id);
    auto upload = store->create_upload(s.key);
    if (!upload) return std::unexpected(upload.error());
    s.upload_id = *upload;
    std::lock_guard lock(mutex);
    sessions[s.id] = s;
    return s;
  }

  // The session a body names, when it is open to that application.
  Session* find(const json& body) {
    // The caller must hold the mutex for the lookup and for as long as it uses the pointer. A
    // finalized session is still found, since finalize() has to repeat its answer; handlers that
    // need a running upload test finalized themselves.
    auto id = text(body, "sessionId");
    auto app = text(body, "applicationId");
    if (!id || !app) return nullptr;
    auto it = sessions.find(*id);
    // An unknown id, an ended session and another application's session all give null, so the
    // client gets the same 404 for each.
    if (it == sessions.end() || it->second.ended || it->second.application_id != *app) return nullptr;
    return &it->second;
  }

  // The storage key and upload id of the named session while it still takes parts.
  std::optional<std::pair<std::string, std::string>> open_upload(const json& body) {
    // Returns copies, so that presign() and report() can talk to the store without the lock.
    std::lock_guard lock(mutex);
    Session* s = find(body);
    if (!s || s->finalized) return std::nullopt;
    return std::pair{s->key, s->upload_id};
  }

  // Opens a session and tells the client the part sizes and heartbeat interval to work with. An
  // absent deviceLabel falls back to the slot name.
  Reply start(const Recorded& r) {
    auto body = body_of(r);
    auto app = text(body, "applicationId");
    auto slot = text(body, "slot");
    if (!app || app->empty() || !slot || slot->empty()) return message(400, "applicationId and slot are required.");
    auto opened = open(*app, *slot);
    if (!opened) return storage_failed(opened.error());
    std::uint32_t attempt;
    {
      std::lock_guard lock(mutex);
      // A new map entry starts at 0, so the first start for an application and slot answers
      // attempt 1, the next 2. This comes after open(), so a start the storage refused uses up no
      // number.
      attempt = ++attempts[{*app, *slot}];
      sessions[opened->id].source_kind = text(body, "sourceKind").value_or("");
    }
    return Reply::json(200, {{"sessionId", opened->id},
                             {"slot", *slot},
                             {"slotLabel", text(body, "deviceLabel").value_or(*slot)},
                             {"attempt", attempt},
                             {"partTargetBytes", options.part_target_bytes},
                             {"minPartBytes", options.min_part_bytes},
                             {"heartbeatSeconds", options.heartbeat_seconds},
                             {"windowClosesAt", rfc3339(unix_now() + 3 * 3600)}});
  }

  // Sorts the ids sent into alive and dead and stamps the live ones. A body without a sessionIds
  // list still gets a 200, with both lists empty.
  Reply heartbeat(const Recorded& r) {
    auto body = body_of(r);
    auto app = text(body, "applicationId").value_or("");
    json alive = json::array(), dead = json::array();
    const std::int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    {
      std::lock_guard lock(mutex);
      if (body.contains("sessionIds") && body["sessionIds"].is_array())
        for (const auto& v : body["sessionIds"]) {
          if (!v.is_string()) continue;
          auto it = sessions.find(v.get<std::string>());
          if (it != sessions.end() && !it->second.ended && !it->second.finalized && it->second.application_id == app) {
            alive.push_back(v);
            it->second.last_heartbeat_ms = now_ms;
          } else {
            // "unknown" means the id is not in the table; "closed" covers ended, finalized and
            // belonging to another application.
            dead.push_back({{"sessionId", v}, {"reason", it == sessions.end() ? "unknown" : "closed"}});
          }
        }
    }
    // Called after the lock is released, so the test's callback may itself read the service, for
    // instance through session(), without deadlock.
    const bool finish = options.finish && options.finish(r, app);
    return Reply::json(200, {{"alive", alive}, {"dead", dead}, {"finish", finish}});
  }

  Reply presign(const Recorded& r) {
    auto body = body_of(r);
    auto open = open_upload(body);
    if (!open) return message(404, "There is no such recording session.");
    const auto& [key, upload] = *open;
    if (!body.contains("partNumbers") || !body["partNumbers"].is_array() || body["partNumbers"].empty())
      return message(400, "partNumbers must be a list of part numbers.");
    json items = json::array();
    for (const auto& n : body["partNumbers"]) {
      // The range is checked on the 64-bit value before the cast; otherwise 4294967297 would wrap
      // to part 1. One bad number refuses the whole request, and the addresses already made are
      // discarded.
      if (!n.is_number_unsigned() || n.get<std::uint64_t>() < 1 || n.get<std::uint64_t>() > 10'000)
        return message(400, "A part number is between 1 and 10000.");
      auto part = static_cast<std::uint32_t>(n.get<std::uint64_t>());
      items.push_back({{"n", part}, {"url", store->presign_part(key, upload, part, options.url_lifetime)}});
    }
    return Reply::json(200, {{"items", items}});
  }

  // Compares what the client says it uploaded with what the storage holds. Matching parts are
  // noted for finalize(), and the others come back as mismatched so the client can send them
  // again.
  Reply report(const Recorded& r) {
    auto body = body_of(r);
    auto open = open_upload(body);
    if (!open) return message(404, "There is no such recording session.");
    const auto& [key, upload] = *open;
    if (!body.contains("parts") || !body["parts"].is_array()) return message(400, "parts must be a list.");
    // Asked without the lock, so the session may end meanwhile; that is why it is looked up again
    // below.
    auto held = store->list_parts(key, upload);
    if (!held)
      return held.error().code == "NoSuchUpload" ? message(404, "The upload is gone.") : storage_failed(held.error());
    std::uint64_t accepted = 0, bytes = 0;
    json mismatched = json::array();
    // Collected apart from the session, so a malformed entry later in the list returns 400 without
    // having changed anything.
    std::map<std::uint32_t, ReportedPart> taken;
    for (const auto& p : body["parts"]) {
      auto n = count(p, "n");
      auto size = count(p, "bytes");
      auto etag = text(p, "etag");
      if (!n || !size || !etag || *n < 1 || *n > 10'000)
        return message(400, "A reported part needs n, bytes and etag.");
      auto part = static_cast<std::uint32_t>(*n);
      // There is nothing in storage to compare a missing part with, so it is taken as reported and
      // left out of accepted and bytes.
      if (*etag == kMissingEtag) {
        taken[part] = {*size, *etag};
        continue;
      }
      auto it = std::find_if(held->begin(), held->end(), [&](const StoredPart& s) { return s.number == part; });
      // Size and ETag must both match, quotes included. A mismatch does not touch what an earlier
      // report noted for that part.
      if (it == held->end() || it->size != *size || it->etag != *etag) {
        mismatched.push_back({{"n", part}});
        continue;
      }
      taken[part] = {*size, *etag};
      ++accepted;
      bytes += *size;
    }
    std::lock_guard lock(mutex);
    Session* s = find(body);
    if (!s) return message(404, "There is no such recording session.");
    // The latest report of a part wins, so one first declared missing can be replaced by a real
    // ETag later. Parts not named in this request keep their entry.
    for (auto& [n, p] : taken) s->reported[n] = p;
    return Reply::json(200, {{"accepted", accepted}, {"bytes", bytes}, {"mismatched", mismatched}});
  }

  // Works in three steps: copy the reported parts under the lock, complete or abort in the store
  // without it, then save the answer. With part 1 of 16 bytes, part 2 missing and part 3 of 5
  // bytes reported, it completes parts 1 and 3 and answers bytes 21, parts 2, dropped 1.
  Reply finalize(const Recorded& r) {
    auto body = body_of(r);
    std::string key, upload;
    std::vector<std::pair<std::uint32_t, std::string>> parts;
    std::uint32_t dropped = 0;
    std::uint64_t bytes = 0;
    {
      std::lock_guard lock(mutex);
      Session* s = find(body);
      if (!s) return message(404, "There is no such recording session.");
      ++s->finalize_requests;
      // A repeated finalize gets the saved answer word for word and does not reach the store,
      // though the request is still counted above.
      if (s->finalized) return Reply::json(200, *s->finalized);
      key = s->key;
      upload = s->upload_id;
      // This walk sets the order of the list given to complete(), which refuses part numbers that
      // do not ascend. The container behind reported must therefore iterate in that order.
      for (const auto& [n, p] : s->reported) {
        if (p.etag == kMissingEtag) {
          ++dropped;
          continue;
        }
        parts.emplace_back(n, p.etag);
        bytes += p.bytes;
      }
    }
    json answer;
    // No usable part was reported, so there is no object to assemble and the upload is dropped
    // instead. An upload the store no longer knows counts as dropped already.
    if (parts.empty()) {
      auto aborted = store->abort(key, upload);
      if (!aborted && aborted.error().code != "NoSuchUpload") return storage_failed(aborted.error());
      answer = {{"status", "empty"}, {"bytes", 0}, {"parts", 0}, {"dropped", dropped}};
    } else {
      auto done = store->complete(key, upload, parts);
      // Nothing is saved on failure, so the session stays open and the client can finalize again.
      if (!done) return storage_failed(done.error());
      answer = {{"status", "completed"}, {"bytes", bytes}, {"parts", parts.size()}, {"dropped", dropped}};
    }
    std::lock_guard lock(mutex);
    // The session is looked up afresh because the lock was released. If it ended meanwhile, the
    // answer is still sent but not kept.
    if (Session* s = find(body)) s->finalized = answer;
    return Reply::json(200, answer);
  }

  // Gives out the address for one bundle of frames, stored by a single PUT and not as a part of
  // the recording's upload.
  Reply frames(const Recorded& r) {
    auto body = body_of(r);
    std::string id;
    {
      // The lock ends with this block because bundle_key() takes the same mutex; calling it from
      // inside would deadlock.
      std::lock_guard lock(mutex);
      Session* s = find(body);
      if (!s || s->finalized) return message(404, "There is no such recording session.");
      id = s->id;
    }
    auto seq = count(body, "bundleSeq");
    if (!seq || !count(body, "bytes")) return message(400, "bundleSeq and bytes are required.");
    const std::string key = bundle_key(id, *seq);
    // These headers are signed into the address and also returned, because the client has to send
    // them exactly as given or the storage refuses the PUT.
    HeaderList headers{{"Content-Type", "application/octet-stream"}, {"x-amz-meta-bundle-seq", std::to_string(*seq)}};
    json h = json::object();
    for (const auto& [n, v] : headers) h[n] = v;
    return Reply::json(200,
                       {{"url", store->presign_put(key, headers, options.url_lifetime)}, {"key", key}, {"headers", h}});
  }

  // Takes the lock itself, so callers must not hold it. For session rs-1 of application a,
  // sequence 3 gives frames/a/rs-1/3.bundle; an id not in the table gets "unknown" in place of the
  // application.
  std::string bundle_key(const std::string& id, std::uint64_t seq) const {
    std::lock_guard lock(mutex);
    auto it = sessions.find(id);
    std::string app = it == sessions.end() ? "unknown" : segment(it->second.application_id);
    return "frames/" + app + "/" + id + "/" + std::to_string(seq) + ".bundle";
  }

  // Keeps no state: begin hands out an address for a trial PUT with a fresh id, and abort just
  // answers with an empty object. The uploadId returned is that id, not a multipart upload of the
  // store.
  Reply probe(const Recorded& r) {
    auto body = body_of(r);
    auto app = text(body, "applicationId");
    auto action = text(body, "action");
    if (!app || app->empty() || !action) return message(400, "applicationId and action are required.");
    if (*action == "abort") return Reply::json(200, json::object());
    if (*action != "begin") return message(400, "action is begin or abort.");
    const std::string id = "probe-" + random_hex(8);
    return Reply::json(
        200, {{"url", store->presign_put("probes/" + segment(*app) + "/" + id + ".bin", {}, options.url_lifetime)},
              {"bytes", options.probe_bytes},
              {"uploadId", id}});
  }
};

FakeRecordingService::FakeRecordingService(FakeServices& fake, ObjectStore& store, RecordingServiceOptions options)
    : state_(std::make_shared<State>()) {
  state_->store = &store;
  state_->options = std::move(options);
  // The handlers share ownership of the State, so it stays alive as long as the fake holds the
  // routes, even after this service object is gone.
  auto s = state_;
  auto route = [&fake, s](const std::string& path, Reply (State::*f)(const Recorded&)) {
    fake.on("POST", "/api/file/recording/v1" + path, [s, f](const Recorded& r) {
      // Checked on each request before the handler runs. With no authorize callback set, every
      // request is let through.
      if (s->options.authorize && !s->options.authorize(r)) return message(401, "Sign in again.");
      return ((*s).*f)(r);
    });
  };
  route("/session/start", &State::start);
  route("/session/heartbeat", &State::heartbeat);
  route("/session/parts/presign", &State::presign);
  route("/session/parts/report", &State::report);
  route("/session/finalize", &State::finalize);
  route("/frames/presign", &State::frames);
  route("/probe/upload", &State::probe);
  // The hint is acknowledged and changes no session; closing one from a test goes through
  // end_session().
  fake.on("POST", "/api/file/recording/v1/session/close-hint", [s](const Recorded& r) {
    if (s->options.authorize && !s->options.authorize(r)) return message(401, "Sign in again.");
    return Reply::json(200, json::object());
  });
}

FakeRecordingService::~FakeRecordingService() = default;

// Opens a session without a request, for tests that start in the middle of the flow. A storage
// error throws here, as there is no reply to carry it.
std::string FakeRecordingService::open_session(const std::string& application_id, const std::string& slot) {
  auto s = state_->open(application_id, slot);
  if (!s) throw std::runtime_error("the recording service could not open a session: " + s.error().code);
  return s->id;
}

std::optional<FakeRecordingService::Session> FakeRecordingService::session(const std::string& id) const {
  return copy_of(state_->mutex, state_->sessions, id);
}

std::vector<FakeRecordingService::Session> FakeRecordingService::sessions() const {
  return values_of(state_->mutex, state_->sessions);
}

// Empty when the session is unknown, so a test should check the id before using the key.
std::string FakeRecordingService::object_key(const std::string& session_id) const {
  auto s = session(session_id);
  return s ? s->key : std::string();
}

std::string FakeRecordingService::bundle_key(const std::string& session_id, std::uint64_t seq) const {
  return state_->bundle_key(session_id, seq);
}

// From here on find() refuses the session and heartbeats report it as closed. The upload in the
// store is left as it is, and an unknown id is ignored.
void FakeRecordingService::end_session(const std::string& id) {
  std::lock_guard lock(state_->mutex);
  if (auto it = state_->sessions.find(id); it != state_->sessions.end()) it->second.ended = true;
}

// --- the group-challenge service --------------------------------------------------------

struct FakeOgcService::State {
  ObjectStore* store;
  OgcServiceOptions options;
  // Guards the three tables below. uploading() and the public readers lock it themselves, so they
  // must not be called with it held.
  mutable std::mutex mutex;
  std::map<std::string, File> files;
  std::map<std::string, std::int64_t> expires;  // unix seconds, by file id
  // Views a test has set. Where one exists, challenge() fills it in instead of building its own.
  std::map<std::string, json> views;            // by challenge id

  static json record_of(const File& f) {
    return {{"_id", f.id}, {"name", f.name}, {"size", f.size}, {"status", f.status}};
  }

  // Plans the upload and opens it in the store. The part size and count fixed here are what
  // presign() and complete() later hold the client to. An empty step marks a consent form.
  Reply create(const Recorded& r, const std::string& group, const std::string& step) {
    auto body = body_of(r);
    auto name = text(body, "fileName");
    auto size = count(body, "size");
    if (!name || name->empty() || !size || *size == 0)
      return coded(400, "OGC_BAD_REQUEST", "fileName and a size above 0 are required.");
    if (body.contains("replaceFileId") &&
        !(body["replaceFileId"].is_string() && is_object_id(body["replaceFileId"].get<std::string>())))
      return coded(404, "OGC_NOT_FOUND", "There is no such file to replace.");
    File f;
    f.id = random_hex(12);
    f.name = *name;
    f.group = group;
    f.step = step;
    f.size = *size;
    f.part_size = options.part_size;
    // Division rounded up: 40 bytes in parts of 16 give (40 + 15) / 16 = 3. part_size divides
    // here, so the option must be above 0.
    f.part_count = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (*size + f.part_size - 1) / f.part_size));
    f.key = "ogc/" + group + "/" + f.id;
    f.status = "uploading";
    auto upload = store->create_upload(f.key);
    if (!upload) return storage_failed(upload.error());
    f.upload_id = *upload;
    const std::int64_t until = unix_now() + options.upload_lifetime.count();
    {
      // The file becomes visible only after the store has accepted the upload, with its expiry set
      // under the same lock so that uploading() finds both.
      std::lock_guard lock(mutex);
      files[f.id] = f;
      expires[f.id] = until;
    }
    return Reply::json(200, {{"fileId", f.id},
                             {"partSize", f.part_size},
                             {"partCount", f.part_count},
                             {"expiresAt", rfc3339(until)},
                             {"maxPresignBatch", options.max_presign_batch}});
  }

  // The file of an upload path that still takes parts, or the answer that refuses it.
  std::expected<File, Reply> uploading(const std::string& id) {
    std::lock_guard lock(mutex);
    auto it = files.find(id);
    if (it == files.end()) return std::unexpected(coded(404, "OGC_NOT_FOUND", "There is no such upload."));
    // Expiry is tested before status, so a submitted file past its time answers 410 and not 409.
    // The last second itself still counts as valid.
    if (unix_now() > expires[id]) return std::unexpected(coded(410, "OGC_UPLOAD_EXPIRED", "The upload has expired."));
    if (it->second.status != "uploading")
      return std::unexpected(
          coded(409, "OGC_UPLOAD_STATE", "The upload no longer takes parts.", {{"status", it->second.status}}));
    return it->second;
  }

  // The size part n must have, for n from 1 to part_count. Every part but the last is full: 40
  // bytes in parts of 16 plan 16, 16 and 40 - 32 = 8, while 32 bytes plan 16 and 16.
  std::uint64_t planned(const File& f, std::uint32_t n) const {
    return n < f.part_count ? f.part_size : f.size - f.part_size * (f.part_count - 1);
  }

  Reply presign(const File& f, const Recorded& r) {
    auto body = body_of(r);
    if (!body.contains("partNumbers") || !body["partNumbers"].is_array() || body["partNumbers"].empty() ||
        body["partNumbers"].size() > options.max_presign_batch)
      return coded(400, "OGC_BAD_REQUEST",
                   "partNumbers must list 1 to " + std::to_string(options.max_presign_batch) + " parts.");
    json urls = json::array();
    for (const auto& n : body["partNumbers"]) {
      // Bounded by the file's own plan, not by S3's 10,000, and checked before the cast so that a
      // huge number cannot wrap into range.
      if (!n.is_number_unsigned() || n.get<std::uint64_t>() < 1 || n.get<std::uint64_t>() > f.part_count)
        return coded(400, "OGC_BAD_REQUEST", "A part number is outside the plan.");
      auto part = static_cast<std::uint32_t>(n.get<std::uint64_t>());
      urls.push_back(
          {{"partNumber", part}, {"url", store->presign_part(f.key, f.upload_id, part, options.url_lifetime)}});
    }
    return Reply::json(200, {{"urls", urls}, {"expiresAt", rfc3339(unix_now() + options.url_lifetime.count())}});
  }

  // Lists what the store holds now, sizes and ETags included, so a client can resume and send only
  // the rest. The parts are not compared with the plan here.
  Reply parts(const File& f) {
    auto held = store->list_parts(f.key, f.upload_id);
    if (!held) return storage_failed(held.error());
    json list = json::array();
    for (const auto& p : *held) list.push_back({{"partNumber", p.number}, {"size", p.size}, {"etag", p.etag}});
    return Reply::json(200, {{"parts", list}});
  }

  // The client sends no part list; the plan is checked against the store instead. If parts 1 and 3
  // of 3 are held at their planned sizes, the answer is 409 with missing [2], and the upload stays
  // open.
  Reply complete(const File& f) {
    auto held = store->list_parts(f.key, f.upload_id);
    if (!held) return storage_failed(held.error());
    std::vector<std::pair<std::uint32_t, std::string>> list;
    json missing = json::array();
    for (std::uint32_t n = 1; n <= f.part_count; ++n) {
      auto it = std::find_if(held->begin(), held->end(), [&](const StoredPart& p) { return p.number == n; });
      // A part of the wrong size counts as missing, so the client uploads it again. Counting n
      // upwards also gives complete() the ascending list it requires.
      if (it == held->end() || it->size != planned(f, n))
        missing.push_back(n);
      else
        list.emplace_back(n, it->etag);
    }
    if (!missing.empty()) return coded(409, "OGC_UPLOAD_INCOMPLETE", "Some parts are missing.", {{"missing", missing}});
    auto done = store->complete(f.key, f.upload_id, list);
    if (!done) return storage_failed(done.error());
    std::lock_guard lock(mutex);
    // The file passed in is a copy taken before the store was called, so the status has to be set
    // on the table's own entry. Files are not erased, so at() finds it.
    auto& kept = files.at(f.id);
    kept.status = "submitted";
    return Reply::json(200, {{"file", record_of(kept)}});
  }

  Reply abort(const std::string& id) {
    File f;
    {
      std::lock_guard lock(mutex);
      auto it = files.find(id);
      if (it == files.end()) return coded(404, "OGC_NOT_FOUND", "There is no such upload.");
      // Aborting twice succeeds both times, so a client may safely repeat the request after a lost
      // answer.
      if (it->second.status == "aborted") return Reply::json(200, json::object());
      if (it->second.status != "uploading")
        return coded(409, "OGC_UPLOAD_STATE", "The upload is already complete.", {{"status", it->second.status}});
      // Set before the store is called, so uploading() refuses new requests for this file while
      // the abort is under way. The copy carries the key and upload id out of the lock.
      it->second.status = "aborted";
      f = it->second;
    }
    auto aborted = store->abort(f.key, f.upload_id);
    if (!aborted && aborted.error().code != "NoSuchUpload") return storage_failed(aborted.error());
    return Reply::json(200, json::object());
  }

  Reply groups(const Recorded& r) {
    // /api/exam/ogc/student/groups/{g}/steps/{s}/uploads or /api/exam/ogc/student/groups/{g}/consent/uploads
    auto seg = segments(std::string_view(r.path).substr(std::string_view("/api/exam/ogc/student/groups/").size()));
    // Both ids are checked for form only; the group and step need not be known beforehand, and any
    // well-formed pair can take files.
    if (seg.size() == 4 && seg[1] == "steps" && seg[3] == "uploads" && is_object_id(seg[0]) && is_object_id(seg[2]))
      return create(r, seg[0], seg[2]);
    if (seg.size() == 3 && seg[1] == "consent" && seg[2] == "uploads" && is_object_id(seg[0]))
      return create(r, seg[0], "");
    return coded(404, "OGC_NOT_FOUND", "There is no such group or step.");
  }

  Reply uploads(const Recorded& r) {
    auto seg = segments(std::string_view(r.path).substr(std::string_view("/api/exam/ogc/uploads/").size()));
    if (seg.size() != 2 || !is_object_id(seg[0])) return coded(404, "OGC_NOT_FOUND", "There is no such upload.");
    // Handled before uploading(), which would answer 410 or 409 for an expired or already aborted
    // file. An abort has to work on both.
    if (r.method == "POST" && seg[1] == "abort") return abort(seg[0]);
    auto f = uploading(seg[0]);
    if (!f) return f.error();
    if (r.method == "POST" && seg[1] == "presign") return presign(*f, r);
    if (r.method == "GET" && seg[1] == "parts") return parts(*f);
    if (r.method == "POST" && seg[1] == "complete") return complete(*f);
    return message(404, "no route");
  }

  // A file as the group's screens show it: uploaded by the student who asks.
  static json screen_record_of(const File& f) {
    // Extends the short record, and download becomes true only once complete() has marked the file
    // submitted.
    json j = record_of(f);
    j["originalName"] = f.name;
    j["declaredSize"] = f.size;
    j["uploadedBy"] = {{"isMe", true}, {"name", "You"}, {"role", "student"}};
    j["can"] = {{"download", f.status == "submitted"}, {"delete", false}, {"report", false}};
    return j;
  }

  // The view lists every file uploaded to a group, by step, and the consent form.
  Reply challenge(const Recorded& r) {
    // Held to the end, since both views and files are read throughout.
    std::lock_guard lock(mutex);
    auto id =
        std::string(std::string_view(r.path).substr(std::string_view("/api/exam/ogc/student/challenges/").size()));
    if (auto v = views.find(id); v != views.end()) {
      // Works on a copy, so files added for this answer do not pile up in the stored view with
      // each GET.
      json view = v->second;
      json& group = view["group"];
      const std::string gid = group.value("_id", "");
      if (group.contains("steps") && group["steps"].is_array())
        for (auto& st : group["steps"]) {
          // Every step gets a files array, even when nothing was uploaded to it. Files the test
          // put in the view stay, and the uploaded ones are appended.
          if (!st.contains("files") || !st["files"].is_array()) st["files"] = json::array();
          for (const auto& [fid, f] : files)
            if (f.status != "aborted" && f.group == gid && !f.step.empty() && f.step == st.value("_id", ""))
              st["files"].push_back(screen_record_of(f));
        }
      return Reply::json(200, view);
    }
    // With no view set, one is built from the uploads alone. The group id is that of the last file
    // walked, so this form suits tests that use a single group.
    std::map<std::string, json> steps;
    json consent = nullptr;
    std::string group;
    for (const auto& [id, f] : files) {
      if (f.status == "aborted") continue;
      group = f.group;
      if (f.step.empty())
        consent = record_of(f);
      else
        steps[f.step].push_back(record_of(f));
    }
    json list = json::array();
    for (auto& [step, fs] : steps) list.push_back({{"_id", step}, {"files", fs}});
    json g = {{"_id", group}, {"steps", list}};
    if (!consent.is_null()) g["consent"] = {{"mine", {{"file", consent}}}};
    return Reply::json(200, {{"group", g}});
  }
};

FakeOgcService::FakeOgcService(FakeServices& fake, ObjectStore& store, OgcServiceOptions options)
    : state_(std::make_shared<State>()) {
  state_->store = &store;
  state_->options = std::move(options);
  auto s = state_;
  // Wraps a handler with the sign-in check. The returned lambda holds its own reference to the
  // State, so it can outlive this constructor.
  auto guarded = [s](Reply (State::*f)(const Recorded&)) {
    return [s, f](const Recorded& r) {
      if (s->options.authorize && !s->options.authorize(r)) return message(401, "Sign in again.");
      return ((*s).*f)(r);
    };
  };
  // Registered by prefix because the ids sit inside the path. The handlers cut this same prefix
  // off by length, so the strings here and there must stay equal.
  fake.on_prefix("POST", "/api/exam/ogc/student/groups/", guarded(&State::groups));
  fake.on_prefix("POST", "/api/exam/ogc/uploads/", guarded(&State::uploads));
  fake.on_prefix("GET", "/api/exam/ogc/uploads/", guarded(&State::uploads));
  fake.on_prefix("GET", "/api/exam/ogc/student/challenges/", guarded(&State::challenge));
}

FakeOgcService::~FakeOgcService() = default;

std::optional<FakeOgcService::File> FakeOgcService::file(const std::string& id) const {
  return copy_of(state_->mutex, state_->files, id);
}

std::vector<FakeOgcService::File> FakeOgcService::files() const { return values_of(state_->mutex, state_->files); }

// Filed under the view's challenge._id, which is what challenge() looks up from the end of the
// request path. Setting a view for the same id again replaces the earlier one.
void FakeOgcService::set_challenge_view(nlohmann::json view) {
  // Read before the view is moved into the table below.
  std::string id =
      view.contains("challenge") && view["challenge"].is_object() ? view["challenge"].value("_id", "") : "";
  std::lock_guard lock(state_->mutex);
  state_->views[id] = std::move(view);
}

std::string FakeOgcService::object_key(const std::string& file_id) const {
  auto f = file(file_id);
  return f ? f->key : std::string();
}

}  // namespace fakes
