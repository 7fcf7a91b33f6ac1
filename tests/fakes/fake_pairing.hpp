#pragma once
// The recording service's pairing of extra cameras, as the exam computer and a second device
// meet it. Every call needs the student's session (`authorize`, 401 otherwise).
//
//   POST /slot/token  {applicationId, slot, slotLabel}  a new pairing for the slot: claimToken,
//                     humanCode (eight of 0-9 and A-Z without I, L, O and U), claimUrl,
//                     expiresAt (the claim address's end), codeExpiresAt (the typed code's end).
//                     An earlier pairing of the same slot is turned off, its grant with it.
//   POST /slot/claim  {humanCode, disclosure?}  the grant: grantSecret, applicationId, slot,
//                     slotLabel, grantExpiresAt. 410 for a code used, turned off or past its
//                     end; 404 for a code it never gave (or one of another olympiad); 429 once
//                     `failed_claims_allowed` claims have failed.
//   GET  /slot/status ?applicationId  {"slots": [...]} the slots it paired for the application,
//                     the latest pairing of each: connected while a live grant's device has an
//                     open recording session, sourceKind as that session's start named it,
//                     slotLabel, lastHeartbeatAt (the slot's latest heartbeat) and active {
//                     lastHeartbeatAt} for the open session.
// (paths under "/api/file/recording/v1").
//
// A grant's secret is a recording credential: `recording_authorizer` lets a request with
// "x-recording-token" through only for a live grant, and only for the grant's application and
// slot. `heartbeat_finish` is the recording service's "finish" for a borrowed camera whose exam
// is over (`end_exam`, or `exam_over` when set).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_services.hpp"
#include "fakes/fake_uploads.hpp"

namespace fakes {

struct PairingServiceOptions {
  Authorizer authorize = carries_a_token;
  // The olympiad of a request's session; unset: one olympiad for every session.
  std::function<std::optional<std::string>(const Recorded&)> olympiad_of;
  std::chrono::seconds code_lifetime{300};
  std::chrono::seconds pairing_lifetime{900};
  std::chrono::seconds grant_lifetime{4 * 3600};
  int failed_claims_allowed = 10;
  // Unix ms of the service's clock; the wall clock when unset.
  std::function<std::int64_t()> now_ms;
  // Whether the application's exam is over (a borrowed camera is told to finish).
  std::function<bool(const std::string& application_id)> exam_over;
};

class FakePairingService {
 public:
  // `recording` (may be null) is where the sessions and heartbeats of the slots are read.
  FakePairingService(FakeServices& fake, const FakeRecordingService* recording, PairingServiceOptions options = {});
  ~FakePairingService();
  FakePairingService(const FakePairingService&) = delete;
  FakePairingService& operator=(const FakePairingService&) = delete;

  struct Pairing {
    std::string application_id, slot, slot_label, olympiad;
    std::string claim_token, human_code;
    std::int64_t code_expires_ms = 0, expires_ms = 0;
    bool claimed = false, turned_off = false;
    std::optional<std::string> disclosure;
    std::string grant_secret;
    std::int64_t grant_expires_ms = 0;
  };
  std::vector<Pairing> pairings() const;

  // The recording service's authorizer: a recording token must be a live grant for the body's
  // applicationId (and slot, when the body names one); anything else goes to `student`.
  Authorizer recording_authorizer(Authorizer student) const;
  // For RecordingServiceOptions::finish.
  bool heartbeat_finish(const Recorded& r, const std::string& application_id) const;
  void end_exam(const std::string& application_id);
  // Everything above as JSON, for the executable's control address.
  nlohmann::json state_json() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace fakes
