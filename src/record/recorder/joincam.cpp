/*
 * Lets this computer serve as a paired camera for a recording led from another device. A typed
 * code is exchanged for a grant, which is stored on disk; a later start reads that grant back,
 * picks a camera, replaces the engine's slots and preparation with a single joined slot, and
 * starts it through the same path as other slots. Leaving finishes the recording first and then
 * forgets the grant and the state. The command table at the end wraps these steps, and the pairing
 * calls of the leading side, for the shell.
 */
#include "record/recorder/joincam.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/instant.hpp"
#include "core/runtime.hpp"
#include "core/time.hpp"
#include "net/authorised.hpp"
#include "net/brand.hpp"
#include "net/net.hpp"
#include "record/capture/cameras.hpp"
#include "record/environment_names.hpp"
#include "record/pairing_records.hpp"
#include "record/recorder/finish.hpp"
#include "record/recorder/pairing.hpp"
#include "record/recorder/recorder_commands.hpp"
#include "record/recorder/restart.hpp"
#include "record/recorder/retries.hpp"
#include "record/recorder/slot_start.hpp"
#include "record/recorder/sources.hpp"
#include "record/recorder/supervision.hpp"
#include "record/store/grant_file.hpp"
#include "record/upload/session_request.hpp"
#include "shell/args.hpp"

namespace record {

namespace {

using Failure = std::unexpected<std::string>;

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string claim_failure(const net::ApiError& error) {
  // The status is trusted as the service's own just for these two kinds; any other failure falls
  // through to the error's general message.
  const bool answered = error.kind == net::ApiError::Kind::server || error.kind == net::ApiError::Kind::not_json;
  if (answered && error.status == 410) return std::string(kCodeSpentText);
  if (answered && error.status == 429) return std::string(kTooManyTriesText);
  return error.user_message();
}

// The stored grant while it has not ended: none when there is none, its end when it has.
enum class GrantLook { none, ended };

// Reads the file and the credential store, so callers run it on a blocking thread. A grant that
// cannot be read counts as none.
std::expected<Grant, GrantLook> current_grant(Recorder& recorder) {
  if (!recorder.secrets()) return std::unexpected(GrantLook::none);
  auto grant = store::read_grant(recorder.data_dir, *recorder.secrets());
  if (!grant) return std::unexpected(GrantLook::none);
  const auto ends = exam::parse_instant_ms(grant->grant_expires_at);
  // An end that cannot be parsed counts as ended, and so does one that falls on the current
  // millisecond.
  if (!ends || *ends <= core::unix_millis_now()) return std::unexpected(GrantLook::ended);
  return std::move(*grant);
}

// The first real camera; else why there is none.
std::expected<CaptureDevice, std::string> choose_joined_camera(const std::vector<CaptureDevice>& devices) {
  // Remembers the first camera of any kind, so that a computer with just virtual cameras gets a
  // message naming one instead of hearing that it has no camera.
  const CaptureDevice* first_camera = nullptr;
  for (const auto& d : devices) {
    if (d.kind == DeviceKind::screen) continue;
    if (!first_camera) first_camera = &d;
    // The order of the list decides: the first camera not recognised as virtual wins, even when a
    // virtual one stands before it.
    if (!is_virtual_camera(d.label)) return d;
  }
  if (first_camera) return Failure(virtual_camera_text(first_camera->label));
  return Failure(std::string(kNoCameraHereText));
}

// Emits the snapshot and hands back the same one, so a command's answer matches what the listeners
// were told.
boost::asio::awaitable<RecorderSnapshot> publish(Recorder& recorder) {
  auto snapshot = co_await recorder.context();
  recorder.emit_recording_state(snapshot);
  co_return snapshot;
}

}  // namespace

// Makes codes that were typed differently compare equal by dropping separators and folding
// look-alike characters. "k7il-ou2x" becomes "K7110V2X": the dash goes, i and l turn to 1, o to 0
// and u to V.
std::string normalize_pairing_code(std::string_view typed) {
  std::string out;
  for (char c : typed) {
    if (!is_ascii_alnum(c)) continue;
    // Upper case comes first, because the replacements below test capital letters alone.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'I' || c == 'L')
      c = '1';
    else if (c == 'O')
      c = '0';
    else if (c == 'U')
      c = 'V';
    out.push_back(c);
  }
  return out;
}

// Accepts ASCII letters, digits, "_" and "-". Dots and slashes are refused, so a name such as
// "../x" cannot lead a folder path elsewhere.
bool is_plain_claim_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxClaimNameBytes) return false;
  for (char c : name)
    if (!is_ascii_alnum(c) && c != '_' && c != '-') return false;
  return true;
}

JoinCamDeps JoinCamDeps::native() {
  JoinCamDeps deps;
  // Nothing is probed here. The function runs when a start calls it, on a blocking thread, and a
  // failed probe comes back as the same error type as a failed listing.
  deps.devices = []() -> std::expected<std::vector<CaptureDevice>, CaptureError> {
    auto sidecar = probe_sidecar();
    if (!sidecar) return std::unexpected(sidecar.error());
    return list_cameras(sidecar->path);
  };
  return deps;
}

boost::asio::awaitable<std::expected<Grant, std::string>> joincam_claim(Recorder& recorder, net::Net& net,
                                                                        std::string human_code,
                                                                        std::string organization,
                                                                        std::optional<std::string> disclosure) {
  // An unknown organization is refused before any request, so the code is not spent on it.
  auto brand = net::brand_from_slug(organization);
  if (!brand) co_return Failure(fmt::format("this build has no host for the olympiad '{}'", organization));
  const std::string code = normalize_pairing_code(human_code);
  // Counted after normalising, so spaces and dashes do not matter; a code of the wrong length
  // never reaches the service.
  if (code.size() != 8) co_return Failure(std::string(kCodeLengthText));

  net::BrandRequest request;
  request.brand = *brand;
  request.method = "POST";
  request.path = upload::recording_path("/slot/claim");
  request.body = pairing_payload(code, disclosure);
  auto answer = co_await net::request(net, std::move(request));
  if (!answer) co_return Failure(claim_failure(answer.error()));
  // A reply that lacks the expected shape is a failure with the parser's reason, and nothing has
  // been stored by then.
  auto claim = core::json::from_value<ClaimResponse>(*answer);
  if (!claim) co_return Failure(claim.error().reason);
  // The slot and the exam become folder names of the stretches recorded under the grant.
  if (!is_plain_claim_name(claim->slot) || !is_plain_claim_name(claim->application_id))
    co_return Failure(std::string(kUnusableClaimText));

  // `organization` is moved into the grant here and must not be used below. `joincam_start` looks
  // up the brand again from the stored value.
  Grant grant = grant_from_claim(*claim, std::move(organization));
  // The grant is captured by copy because it is also returned at the end. The recorder may be
  // captured by reference, as this coroutine waits for the job before it goes on.
  auto job = [&recorder, grant]() -> store::StoreResult<> {
    if (!recorder.secrets())
      return std::unexpected(store::StoreError{store::StoreError::Kind::io, "no credential store"});
    return store::write_grant(grant, recorder.data_dir, *recorder.secrets());
  };
  auto saved = co_await core::spawn_blocking(std::move(job));
  std::optional<std::string> why;
  // Two layers can fail: the outer result tells whether the job ran at all, the inner one whether
  // the store wrote the grant.
  if (!saved)
    why = saved.error().message;
  else if (!*saved)
    why = saved->error().text;
  if (why)
    co_return Failure(fmt::format(
        "The code was accepted but could not be saved on this computer ({}). Ask for a new code on the other device.",
        *why));
  co_return grant;
}

// Everything that can refuse the start comes before the slots are touched, so a refusal leaves the
// engine's state as it was. Once the slot is in place, a failed start is no longer an error of
// this function: it is settled on the slot, and the returned snapshot shows it.
boost::asio::awaitable<std::expected<RecorderSnapshot, std::string>> joincam_start(std::shared_ptr<Recorder> recorder,
                                                                                   const JoinCamDeps& deps) {
  auto net = recorder->net();
  if (!net) co_return Failure(std::string(kNoServicesText));
  // A second start over a running recording would drop its stretches from the engine's view
  // while their captures and uploads run on with nobody to finish them.
  bool busy = recorder->recording_active->load();
  {
    auto guard = co_await recorder->state_lock.lock();
    // The flag alone is not enough: the preparation may still hold running stretches when it is
    // down, so either one refuses the start.
    if (recorder->state.preparation && !recorder->state.preparation->running.empty()) busy = true;
  }
  if (busy) co_return Failure(std::string(kJoinWhileRecordingText));

  // 2. and 3.
  auto read_job = [recorder] { return current_grant(*recorder); };
  auto look = co_await core::spawn_blocking(std::move(read_job));
  // A job that failed to run is answered like a missing grant, while a grant that has ended gets
  // its own text.
  if (!look || (!*look && look->error() == GrantLook::none)) co_return Failure(std::string(kNotPairedText));
  if (!*look) co_return Failure(std::string(kPairingEndedText));
  Grant grant = std::move(**look);

  // 4. to 7.
  auto brand = net::brand_from_slug(grant.organization);
  if (!brand) co_return Failure(fmt::format("this build has no host for '{}'", grant.organization));
  // `deps` is const, so the function is copied in order to be moved into the blocking job.
  auto devices_job = deps.devices;
  auto listed = co_await core::spawn_blocking(std::move(devices_job));
  // The job failing to run is wrapped as an unavailable capture, so both kinds of failure reach
  // the user through the same `display` form.
  if (!listed) co_return Failure(CaptureError::unavailable(listed.error().message).display());
  if (!*listed) co_return Failure(listed->error().display());
  auto camera = choose_joined_camera(**listed);
  if (!camera) co_return Failure(camera.error());

  // 8. The joined slot is the only one.
  recorder->with_slots([&](SlotMap& map) {
    // The old slots are removed and the new one inserted under one hold of the map, so no reader
    // sees it empty in between.
    map.clear();
    SlotView view = new_slot_view(grant.slot, grant.slot_label, true);
    view.device = camera->label;
    view.device_id = camera->id;
    map.insert_slots({std::move(view)});
  });

  // 9.
  Preparation prepared;
  // No hardware probe runs for a joined camera; the balanced tier and a score of 0 stand in the
  // preparation in its place.
  prepared.application_id = grant.application_id;
  // The secret also marks the recording as joined: with it set, `finish_slot` and its reporter do
  // not post the torn-down and parts-dropped events.
  prepared.grant_secret = grant.grant_secret;
  prepared.probe = nlohmann::json{{"tier", "balanced"}, {"score", 0}};
  prepared.sources.emplace(grant.slot, *camera);
  prepared.record_start_ms = core::unix_millis_now();
  prepared.score = 0;
  prepared.tier = QualityTier::balanced;
  prepared.brand = *brand;
  {
    auto guard = co_await recorder->state_lock.lock();
    recorder->state.unavailable.reset();
    // Copied, not moved, because the probe, tier and brand are read again for the start arguments
    // below.
    recorder->state.preparation = prepared;
  }

  // 10. to 12.
  (void)co_await publish(*recorder);
  recorder->hold_keep_awake();
  // `exchange` raises the flag and tells in one step whether it was up already, which decides
  // further down whether the source tasks are spawned.
  const bool was_active = recorder->recording_active->exchange(true);

  // 13. to 16.
  StartArgs args;
  args.source = *camera;
  args.grant_secret = grant.grant_secret;
  args.net = net;
  args.application_id = grant.application_id;
  args.slot_id = grant.slot;
  args.probe = prepared.probe;
  args.tier = prepared.tier;
  args.brand = prepared.brand;
  auto outcome = co_await start_slot(recorder, std::move(args));
  std::optional<std::string> reason;
  // Taken before the outcome is moved into the settling. It stays empty after a successful start.
  if (!outcome) reason = retry_reason(outcome.error());
  co_await settle_start_outcome(recorder, grant.slot, std::move(outcome));
  auto executor = co_await boost::asio::this_coro::executor;
  // Spawned after the outcome has been settled on the slot, so the retry does not work against a
  // state that is still to be written.
  if (reason) spawn_start_retry(recorder, executor, grant.slot, *reason);

  // 17. and 18.
  if (!was_active) spawn_source_tasks(recorder, executor);
  co_return co_await publish(*recorder);
}

boost::asio::awaitable<std::expected<nlohmann::json, std::string>> joincam_leave(std::shared_ptr<Recorder> recorder) {
  // The finish must come first, because it takes the running stretches out of the preparation that
  // is reset below. It can last up to the answer bound, and a slot may still be sending when it
  // returns.
  nlohmann::json answer = co_await finish_slot(recorder, std::string("leave"));
  auto forget_job = [recorder] {
    // A failed deletion is ignored, and leaving goes on to clear the state in memory.
    if (recorder->secrets()) (void)store::delete_grant(recorder->data_dir, *recorder->secrets());
    return true;
  };
  (void)co_await core::spawn_blocking(std::move(forget_job));
  {
    auto guard = co_await recorder->state_lock.lock();
    recorder->state.preparation.reset();
  }
  // Cleared after the finish, which still changes the slots' states while it retires them.
  recorder->with_slots([](SlotMap& map) { map.clear(); });
  (void)co_await publish(*recorder);
  co_return answer;
}

// Each row names a command, a coroutine and the arguments it is bound to. The handlers turn an
// error text into a failed outcome and hold no logic of their own beyond the check for network
// services.
std::vector<shell::CommandRow> pairing_commands() {
  using shell::arg;
  using shell::opt;
  using shell::Outcome;
  using shell::shared;
  using Rec = std::shared_ptr<Recorder>;
  using Task = boost::asio::awaitable<Outcome>;
  return {
      shell::task(
          "pair_slot",
          [](const shell::CommandContext&, std::string slot, std::optional<std::string> label,
             std::optional<std::string> application_id, std::optional<std::string> organization, Rec r) -> Task {
            // The services are checked here because `pair_slot` takes a reference to them; the
            // local pointer also keeps them alive across the wait.
            auto net = r->net();
            if (!net) co_return Outcome::fail(std::string(kNoServicesText));
            auto code = co_await pair_slot(*r, *net, std::move(slot), std::move(label), std::move(application_id),
                                           std::move(organization));
            if (!code) co_return Outcome::fail(code.error());
            co_return Outcome::record(*code);
          },
          arg<std::string>("slot"), opt<std::string>("label"), opt<std::string>("applicationId"),
          opt<std::string>("organization"), shared<Recorder>("recorder", kNoEngineText))
          .answers<PairingCode>(),
      shell::task(
          "pair_status",
          [](const shell::CommandContext&, std::optional<std::string> application_id,
             std::optional<std::string> organization, std::optional<std::int64_t> server_now_ms, Rec r) -> Task {
            auto net = r->net();
            if (!net) co_return Outcome::fail(std::string(kNoServicesText));
            auto slots =
                co_await pair_status(*r, *net, std::move(application_id), std::move(organization), server_now_ms);
            if (!slots) co_return Outcome::fail(slots.error());
            co_return Outcome::record(*slots);
          },
          opt<std::string>("applicationId"), opt<std::string>("organization"), opt<std::int64_t>("serverNowMs"),
          shared<Recorder>("recorder", kNoEngineText))
          .answers<std::vector<SlotStatus>>(),
      shell::task(
          "joincam_claim",
          [](const shell::CommandContext&, std::string human_code, std::string organization,
             std::optional<std::string> disclosure, Rec r) -> Task {
            auto net = r->net();
            if (!net) co_return Outcome::fail(std::string(kNoServicesText));
            auto grant =
                co_await joincam_claim(*r, *net, std::move(human_code), std::move(organization), std::move(disclosure));
            if (!grant) co_return Outcome::fail(grant.error());
            co_return Outcome::record(*grant);
          },
          arg<std::string>("humanCode"), arg<std::string>("organization"), opt<std::string>("disclosure"),
          shared<Recorder>("recorder", kNoEngineText))
          .answers<Grant>(),
      shell::task(
          "joincam_start",
          [](const shell::CommandContext&, Rec r) -> Task {
            // `joincam_start` takes the dependencies by reference, so they are kept in this
            // coroutine's frame until it has finished.
            const JoinCamDeps deps = JoinCamDeps::native();
            auto started = co_await joincam_start(r, deps);
            if (!started) co_return Outcome::fail(started.error());
            co_return Outcome::record(*started);
          },
          shared<Recorder>("recorder", kNoEngineText))
          .answers<RecorderSnapshot>(),
      shell::task(
          "joincam_leave",
          [](const shell::CommandContext&, Rec r) -> Task {
            auto left = co_await joincam_leave(r);
            if (!left) co_return Outcome::fail(left.error());
            // The finish's answer is already JSON, so it goes out as it is instead of through
            // `record`.
            co_return Outcome::ok(std::move(*left));
          },
          shared<Recorder>("recorder", kNoEngineText)),
  };
}

}  // namespace record
