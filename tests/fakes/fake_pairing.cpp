/*
 * Pairs a second recording device with an exam slot through three routes that share one State: the
 * token call stores a pairing with a typed code, the claim turns that code into a grant secret,
 * and the status call joins the pairings with the recording service's sessions. A pairing is
 * flagged but not removed, and whether its grant is live is worked out from the flags and the
 * clock at each question. The mutex guards the pairings, the ended exams and the failed-claim
 * count. Route closures and the authorizer share ownership of the State, so they may outlast the
 * service object.
 */
#include "fakes/fake_pairing.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include <openssl/rand.h>

#include "fakes/fake_exam.hpp"  // iso_ms
#include "fakes/fake_replies.hpp"

namespace fakes {

namespace {

using nlohmann::json;

constexpr std::string_view kRecordingBase = "/api/file/recording/v1";
// The letters a person cannot mistake for another: no I, L, O or U.
constexpr std::string_view kCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

using replies::message;
using replies::text;
using replies::wall_ms;

// The alphabet has 32 letters and 256 is a multiple of 32, so the remainder favours no letter.
// Byte 43 gives 43 % 32 = 11, the letter B.
std::string random_code() {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  std::string code;
  for (unsigned char b : bytes) code.push_back(kCodeAlphabet[b % kCodeAlphabet.size()]);
  return code;
}

}  // namespace

struct FakePairingService::State {
  // A plain pointer that the status route reads at each call, so its target must live as long as
  // the routes are served. Null means that no slot has a session.
  const FakeRecordingService* recording = nullptr;
  PairingServiceOptions options;
  std::string host;
  mutable std::mutex mutex;
  std::vector<Pairing> pairings;  // in the order given
  std::set<std::string> ended;    // applications whose exam is over
  // One count for the whole service, not one per caller, and nothing resets it.
  int failed_claims = 0;

  std::int64_t now() const { return options.now_ms ? options.now_ms() : wall_ms(); }

  // An empty name stands both for no resolver and for a session the resolver cannot place.
  std::string olympiad(const Recorded& r) const {
    if (!options.olympiad_of) return {};
    return options.olympiad_of(r).value_or("");
  }

  // The end is exclusive: a grant that ends at 1000 is live at 999 and over at 1000.
  bool grant_live(const Pairing& p, std::int64_t at) const {
    return p.claimed && !p.turned_off && at < p.grant_expires_ms;
  }

  // The caller holds the mutex for as long as it uses the result, because the pointer leads into
  // `pairings` and a later token call may move its elements.
  const Pairing* grant_of(const std::string& secret, std::int64_t at) const {
    for (const auto& p : pairings)
      if (!secret.empty() && p.grant_secret == secret && grant_live(p, at)) return &p;
    return nullptr;
  }

  Reply token(const Recorded& r) {
    // Parsing without exceptions turns a malformed body into a value that is no object, so each
    // text() below gives nullopt and the answer is 400.
    auto body = json::parse(r.body, nullptr, false);
    auto app = text(body, "applicationId");
    auto slot = text(body, "slot");
    auto label = text(body, "slotLabel");
    // The label has to be a string but may be empty; the other two may not.
    if (!app || app->empty() || !slot || slot->empty() || !label)
      return message(400, "applicationId, slot and slotLabel are required.");
    Pairing p;
    p.application_id = *app;
    p.slot = *slot;
    p.slot_label = *label;
    p.olympiad = olympiad(r);
    p.claim_token = random_hex(16);
    const std::int64_t at = now();
    // Lifetimes are in seconds and the clock in milliseconds: the default 300 s adds 300,000.
    p.code_expires_ms = at + options.code_lifetime.count() * 1000;
    p.expires_ms = at + options.pairing_lifetime.count() * 1000;
    std::lock_guard lock(mutex);
    // A new code turns off the slot's earlier pairing, and the device recording under it.
    for (auto& old : pairings)
      if (old.application_id == p.application_id && old.slot == p.slot) old.turned_off = true;
    // Draws again while any stored pairing has the code, used ones included, so that a claim can
    // match at most one pairing.
    do {
      p.human_code = random_code();
    } while (
        std::any_of(pairings.begin(), pairings.end(), [&](const Pairing& o) { return o.human_code == p.human_code; }));
    pairings.push_back(p);
    return Reply::json(200, {{"claimToken", p.claim_token},
                             {"humanCode", p.human_code},
                             {"claimUrl", "https://" + host + "/c/" + p.claim_token},
                             {"expiresAt", iso_ms(p.expires_ms)},
                             {"codeExpiresAt", iso_ms(p.code_expires_ms)}});
  }

  Reply claim(const Recorded& r) {
    auto body = json::parse(r.body, nullptr, false);
    auto code = text(body, "humanCode");
    if (!code) return message(400, "humanCode is required.");
    const std::string from = olympiad(r);
    const std::int64_t at = now();
    std::lock_guard lock(mutex);
    // Looked at before the code is, so at the limit even a right code is refused. With the default
    // of 10, the tenth failure still gets its own 404 or 410 and the next claim gets 429.
    if (failed_claims >= options.failed_claims_allowed) return message(429, "Too many attempts.");
    auto it = std::find_if(pairings.begin(), pairings.end(),
                           [&](const Pairing& p) { return p.human_code == *code && p.olympiad == from; });
    if (it == pairings.end()) {
      ++failed_claims;
      return message(404, "There is no such pairing code.");
    }
    // Claiming a used code again counts as a failure as well, so a client that repeats a
    // successful claim spends an attempt.
    if (it->claimed || it->turned_off || at >= it->code_expires_ms) {
      ++failed_claims;
      return message(410, "This pairing code is no longer valid.");
    }
    it->claimed = true;
    it->disclosure = text(body, "disclosure");
    it->grant_secret = "gs-" + random_hex(24);
    // The grant's time runs from the claim, not from when the code was given.
    it->grant_expires_ms = at + options.grant_lifetime.count() * 1000;
    return Reply::json(200, {{"grantSecret", it->grant_secret},
                             {"applicationId", it->application_id},
                             {"slot", it->slot},
                             {"slotLabel", it->slot_label},
                             {"grantExpiresAt", iso_ms(it->grant_expires_ms)}});
  }

  Reply status(const Recorded& r) {
    auto app = form_value(form_pairs(r.query), "applicationId");
    if (!app || app->empty()) return message(400, "applicationId is required.");
    const std::string from = olympiad(r);
    std::vector<FakeRecordingService::Session> sessions;
    // Copied before the mutex is taken, so this lock is not held during a call into the recording
    // service.
    if (recording) sessions = recording->sessions();
    const std::int64_t at = now();
    std::lock_guard lock(mutex);
    std::map<std::string, const Pairing*> latest;  // by slot
    std::vector<std::string> order;
    // Later pairings overwrite earlier ones while `order` keeps each slot's first place: pairings
    // for A, B, A list A with its third pairing, then B.
    for (const auto& p : pairings) {
      if (p.application_id != *app || p.olympiad != from) continue;
      if (!latest.contains(p.slot)) order.push_back(p.slot);
      latest[p.slot] = &p;
    }
    json slots = json::array();
    for (const auto& slot : order) {
      const Pairing& p = *latest[slot];
      std::optional<std::int64_t> beat;
      const FakeRecordingService::Session* open = nullptr;
      // The newest heartbeat counts over all of the slot's sessions, ended ones too; `open` ends
      // up as the last session in the list that is neither ended nor finalized.
      for (const auto& s : sessions) {
        if (s.application_id != p.application_id || s.slot != p.slot) continue;
        if (s.last_heartbeat_ms && (!beat || *s.last_heartbeat_ms > *beat)) beat = s.last_heartbeat_ms;
        if (!s.ended && !s.finalized) open = &s;
      }
      // A session that is still open keeps its "active" entry after its grant has ended, but the
      // slot no longer counts as connected.
      json entry = {{"slot", p.slot}, {"connected", grant_live(p, at) && open != nullptr}, {"slotLabel", p.slot_label}};
      if (open && !open->source_kind.empty()) entry["sourceKind"] = open->source_kind;
      if (beat) entry["lastHeartbeatAt"] = iso_ms(*beat);
      if (open)
        entry["active"] = {
            {"lastHeartbeatAt", open->last_heartbeat_ms ? json(iso_ms(*open->last_heartbeat_ms)) : json()}};
      slots.push_back(std::move(entry));
    }
    return Reply::json(200, {{"slots", slots}});
  }
};

FakePairingService::FakePairingService(FakeServices& fake, const FakeRecordingService* recording,
                                       PairingServiceOptions options)
    : state_(std::make_shared<State>()) {
  state_->recording = recording;
  state_->options = std::move(options);
  state_->host = fake.host();
  auto s = state_;
  // Authorization comes before the handler, so a claim refused with 401 does not add to the failed
  // claims. An unset `authorize` lets every request in.
  auto route = [&fake, s](const char* method, std::string_view path, Reply (State::*f)(const Recorded&)) {
    fake.on(method, std::string(kRecordingBase) + std::string(path), [s, f](const Recorded& r) {
      if (s->options.authorize && !s->options.authorize(r)) return message(401, "Sign in again.");
      return ((*s).*f)(r);
    });
  };
  route("POST", "/slot/token", &State::token);
  route("POST", "/slot/claim", &State::claim);
  route("GET", "/slot/status", &State::status);
}

FakePairingService::~FakePairingService() = default;

std::vector<FakePairingService::Pairing> FakePairingService::pairings() const {
  std::lock_guard lock(state_->mutex);
  return state_->pairings;
}

// A request with a recording token is judged by its grant alone; `student` is asked only when the
// header is absent, and an unset `student` accepts.
Authorizer FakePairingService::recording_authorizer(Authorizer student) const {
  return [s = state_, student = std::move(student)](const Recorded& r) {
    auto token = r.header("x-recording-token");
    if (!token) return !student || student(r);
    auto body = json::parse(r.body, nullptr, false);
    std::lock_guard lock(s->mutex);
    const Pairing* grant = s->grant_of(*token, s->now());
    if (!grant) return false;
    // A missing applicationId compares as unequal and is refused, whereas a missing slot is let
    // through by the next check.
    if (text(body, "applicationId") != grant->application_id) return false;
    if (auto slot = text(body, "slot"); slot && *slot != grant->slot) return false;
    return true;
  };
}

// The grant has to be live and belong to the application before the exam's end matters. The lock
// is released before `exam_over` runs, so that callback may call this service.
bool FakePairingService::heartbeat_finish(const Recorded& r, const std::string& application_id) const {
  auto token = r.header("x-recording-token");
  if (!token) return false;
  {
    std::lock_guard lock(state_->mutex);
    const Pairing* grant = state_->grant_of(*token, state_->now());
    if (!grant || grant->application_id != application_id) return false;
    if (state_->ended.contains(application_id)) return true;
  }
  return state_->options.exam_over && state_->options.exam_over(application_id);
}

void FakePairingService::end_exam(const std::string& application_id) {
  std::lock_guard lock(state_->mutex);
  state_->ended.insert(application_id);
}

// Walks a copy from pairings(), so no lock is held while the JSON is built.
nlohmann::json FakePairingService::state_json() const {
  json list = json::array();
  for (const auto& p : pairings())
    list.push_back({{"applicationId", p.application_id},
                    {"slot", p.slot},
                    {"slotLabel", p.slot_label},
                    {"humanCode", p.human_code},
                    {"claimToken", p.claim_token},
                    {"claimed", p.claimed},
                    {"grantSecret", p.grant_secret},
                    {"turnedOff", p.turned_off},
                    {"disclosure", p.disclosure ? json(*p.disclosure) : json()},
                    {"grantExpiresAt", p.claimed ? json(iso_ms(p.grant_expires_ms)) : json()}});
  return {{"pairings", list}};
}

}  // namespace fakes
