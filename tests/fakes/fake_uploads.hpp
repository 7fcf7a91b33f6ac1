#pragma once
// The recording service and the group-challenge service as far as uploads go, backed by an
// object store (the fake storage of fakes/fake_storage.hpp, or an outside S3 endpoint). They
// own the multipart uploads and presign every address the client PUTs to, as the real
// services do, so a test reads back what the client delivered.
//
//   fakes::FakeStorage storage(fake, {.min_part_size = 64});
//   fakes::FakeRecordingService recording(fake, storage, {.part_target_bytes = 64, .min_part_bytes = 64});
//   auto id = recording.open_session("app-1", "screen");   // or let the client POST /session/start
//   ... the client uploads, reports and finalizes ...
//   storage.object(recording.object_key(id)) == the stream the sidecar wrote
//
//   fakes::FakeOgcService ogc(fake, storage, {.part_size = 5 * 1024 * 1024});
//   ... the client creates, presigns, PUTs and completes ...
//   storage.object(ogc.object_key(file_id)) == the file's bytes
//
// Recording service, POST under "/api/file/recording/v1": "/session/start" opens a session and
// its multipart upload (one per stretch); "/session/parts/presign" answers part addresses of
// that upload; "/session/parts/report" checks each reported part against what storage holds
// (a part held at another size or with another ETag is "mismatched") and records the accepted
// ones; "/session/finalize" completes the upload from the recorded parts (a part reported with
// the marker ETag of a lost file is dropped) and answers the same result when asked again;
// "/frames/presign" answers a presigned PUT of a whole bundle object whose headers are signed;
// "/session/heartbeat", "/session/close-hint" and "/probe/upload" answer as the service does.
// An unknown session, or one of another application, answers 404.
//
// Group-challenge service under "/api/exam/ogc": create ("/student/groups/{g}/steps/{s}/uploads",
// "/student/groups/{g}/consent/uploads"), "/uploads/{id}/presign", "/uploads/{id}/parts",
// "/uploads/{id}/complete" (every planned part at its planned size, else OGC_UPLOAD_INCOMPLETE),
// "/uploads/{id}/abort" and the challenge view "/student/challenges/{c}" listing the files.
//
// Both answer 401 to a request that `authorize` refuses (by default: one without a bearer
// token or a recording token). Their requests are on the fake's list like any other. They
// keep a reference to the store: declare it first, and stop the fake before either goes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_services.hpp"
#include "fakes/fake_storage.hpp"

namespace fakes {

using Authorizer = std::function<bool(const Recorded&)>;

// A bearer token or an x-recording-token header, whatever its value.
bool carries_a_token(const Recorded& r);

struct RecordingServiceOptions {
  std::uint64_t part_target_bytes = 8 * 1024 * 1024;
  std::uint64_t min_part_bytes = 5 * 1024 * 1024;  // what the start answer tells the client
  std::uint32_t heartbeat_seconds = 30;
  std::chrono::seconds url_lifetime{3600};
  std::uint64_t probe_bytes = 1024 * 1024;
  Authorizer authorize = carries_a_token;
  // Whether a heartbeat answers "finish": true, which tells a borrowed camera that the exam it
  // records for is over; unset: never.
  std::function<bool(const Recorded&, const std::string& application_id)> finish;
};

class FakeRecordingService {
 public:
  FakeRecordingService(FakeServices& fake, ObjectStore& store, RecordingServiceOptions options = {});
  ~FakeRecordingService();
  FakeRecordingService(const FakeRecordingService&) = delete;
  FakeRecordingService& operator=(const FakeRecordingService&) = delete;

  struct ReportedPart {
    std::uint64_t bytes = 0;
    std::string etag;
  };
  struct Session {
    std::string id, application_id, slot, key, upload_id;
    std::string source_kind;                        // as the start named it
    std::optional<std::int64_t> last_heartbeat_ms;  // the last heartbeat that named it, Unix ms
    std::map<std::uint32_t, ReportedPart> reported;
    std::optional<nlohmann::json> finalized;  // the finalize answer, once given
    std::uint32_t finalize_requests = 0;      // every finalize that named it, answered again or not
    bool ended = false;                       // forgotten by the service: calls answer 404
  };

  // Opens a session as "/session/start" does; answers its id.
  std::string open_session(const std::string& application_id, const std::string& slot);
  std::optional<Session> session(const std::string& id) const;
  std::vector<Session> sessions() const;
  // The object a finalized session's recording is assembled into, and a frame bundle's object.
  std::string object_key(const std::string& session_id) const;
  std::string bundle_key(const std::string& session_id, std::uint64_t seq) const;
  // The service forgets the session (its window closed): every later call about it answers 404.
  void end_session(const std::string& id);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

struct OgcServiceOptions {
  std::uint64_t part_size = 5 * 1024 * 1024;
  std::uint32_t max_presign_batch = 10;
  std::chrono::seconds url_lifetime{3600};
  std::chrono::seconds upload_lifetime{6 * 3600};
  Authorizer authorize = carries_a_token;
};

class FakeOgcService {
 public:
  FakeOgcService(FakeServices& fake, ObjectStore& store, OgcServiceOptions options = {});
  ~FakeOgcService();
  FakeOgcService(const FakeOgcService&) = delete;
  FakeOgcService& operator=(const FakeOgcService&) = delete;

  struct File {
    std::string id, name, group, step;  // step empty: the consent form
    std::uint64_t size = 0, part_size = 0;
    std::uint32_t part_count = 0;
    std::string key, upload_id;
    std::string status;  // "uploading", "submitted", "aborted"
  };
  std::optional<File> file(const std::string& id) const;
  std::vector<File> files() const;
  std::string object_key(const std::string& file_id) const;

  // The challenge view the student's screens read (GET "/student/challenges/<id>": the
  // challenge, its state and the group with its steps), for the challenge named by the view's
  // challenge._id. Each of the group's steps then lists, after the files the view gives, the
  // files uploaded to it, as the group's screens read them. Without a view of its own a
  // challenge answers the group's files alone.
  void set_challenge_view(nlohmann::json view);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace fakes
