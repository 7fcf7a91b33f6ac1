/*
 * Closes one stretch: seals what its journal still holds, drains parts and bundles to storage
 * until a credential deadline or a time window, then either finalizes the session or leaves the
 * stretch on disk for a later close. Each step works on the shared stretch through stretch_look or
 * stretch_file_work, and plain values (deadline, session id, Decision) carry results to the next.
 * The manifest state moves from draining to finalizing to done, and the folder is removed only
 * after done. spawn_finalize runs this as its own coroutine and returns two one-shot receivers,
 * one for the early outcome and one for the final result.
 */
#include "record/upload/close_task.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/crash_points.hpp"
#include "core/race.hpp"
#include "core/saturating.hpp"
#include "record/store/journal.hpp"
#include "record/upload/report_parts.hpp"
#include "record/upload/stretch_work.hpp"
#include "shell/log.hpp"

namespace record::upload {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using net::RecordingCallError;
using Kind = RecordingCallError::Kind;

void log(std::string text) { shell::log_line("record", text); }

// Decides whether the folder may go after a finalize. A part under the missing marker has an etag,
// so it counts once reported; empty lists count as delivered.
bool all_delivered(const Manifest& m) {
  return std::all_of(m.parts.begin(), m.parts.end(), [](const PartRecord& p) { return p.etag && p.reported; }) &&
         std::all_of(m.bundles.begin(), m.bundles.end(), [](const BundleRecord& b) { return b.uploaded || b.lost; });
}

// Hands the outcome to the starter once and waits a little for its acknowledgement.
boost::asio::awaitable<void> hand_over_outcome(OneShotSender<CloseOutcome>& sender, std::optional<std::string> status,
                                               std::chrono::milliseconds wait, const core::Clock& clock) {
  // An empty sender means nobody wants the outcome, so the close does not wait here.
  if (!sender) co_return;
  auto executor = co_await boost::asio::this_coro::executor;
  auto [ack_sender, ack] = make_one_shot<bool>(executor);
  CloseOutcome outcome{std::move(status), std::move(ack_sender)};
  if (!sender.send(std::move(outcome))) co_return;
  // The race's answer is dropped: acknowledged or timed out, the close goes on the same way.
  auto acknowledged = ack.receive();
  (void)co_await core::race(std::move(acknowledged), clock.sleep(wait));
}

struct Decision {
  bool finalize = false;
  std::size_t unsent = 0;
  std::optional<std::int64_t> captured_until;
  bool extra_report = false;
  bool sealed_all = true;      // when left on disk: false while journal bytes wait to be sealed
  std::size_t unreported = 0;  // when left on disk: parts in storage the service was not told of
};

}  // namespace

// Both arguments are taken by value, so they live in the coroutine's frame and stay valid across
// suspensions after spawn_finalize has returned.
boost::asio::awaitable<CloseResult> close_and_finalize(CloseInput in, OneShotSender<CloseOutcome> outcome) {
  store::SharedStretch& shared = *in.stretch;
  const SessionContext& context = *in.context;
  const auto& t = in.timings;

  // 1. The credential deadline, a margin before the stretch's credential ends.
  auto start = [&t, &in](store::Stretch& s) {
    std::optional<SteadyTime> deadline;
    if (s.manifest.credential_ends_ms) {
      const auto margin = static_cast<std::int64_t>(t.credential_margin.count());
      // The end is wall-clock time, so it becomes a remaining span that is added to the monotonic
      // clock; later clock changes then do not move the deadline. With an end of 1,000,000, a
      // margin of 60,000 and a current time of 900,000, left is 40,000 ms. An end of 950,000 gives
      // -10,000, which the clamp below turns into a deadline of now.
      const std::int64_t left =
          core::sat_sub(core::sat_sub(*s.manifest.credential_ends_ms, margin), core::system_clock()->unix_ms());
      deadline = in.clock->mono_now() + std::chrono::milliseconds(std::max<std::int64_t>(left, 0));
    }
    return std::pair{deadline, s.manifest.session_id};
  };
  auto [credential_deadline, session_id] = co_await stretch_look(shared, start);

  // 2. Seal the journal's last bytes into a part; the stretch now drains.
  std::optional<std::string> seal_error;
  auto seal = [&seal_error](store::Stretch& s) {
    // A failed seal does not end the close: parts cut earlier can still be sent, and step 4 tries
    // the seal again.
    auto cut = store::wal_cut_part(s, true);
    if (!cut) seal_error = cut.error().text;
    s.manifest.state = StretchState::draining;
    (void)store::write_manifest(s);
  };
  co_await stretch_file_work(shared, std::move(seal));
  std::optional<RecordingCallError> last_error;

  // 3. Drain.
  DrainInput drain{
      in.stretch, in.context, in.storage, in.keep_draining, credential_deadline, in.clock->mono_now() + t.drain.window,
      t.drain,    in.clock};
  // The drain window was counted from after the seal, so a slow disk does not shorten it. The
  // credential deadline was fixed before the seal and kept running.
  const DrainEnd end = co_await close_drain(drain, last_error, seal_error);

  // 4. Decide.
  auto decide = [end, &seal_error, &session_id](store::Stretch& s) {
    Decision d;
    // Second try at a seal that failed before the drain. A part cut here has no etag yet, so the
    // count below finds it unsent, and after a stopped drain it keeps the stretch on disk.
    if (end != DrainEnd::server_gone && store::wal_pending_bytes(s) != 0) {
      auto cut = store::wal_cut_part(s, true);
      if (cut)
        seal_error.reset();
      else
        seal_error = cut.error().text;
    }
    std::size_t unreported = 0;
    for (const auto& p : s.manifest.parts) {
      if (!p.etag)
        ++d.unsent;
      else if (!p.reported)
        ++unreported;
    }
    const std::uint64_t journal_left = store::wal_pending_bytes(s);
    // An error alone is not enough: with no bytes left, the earlier failure no longer matters.
    // This also guarantees that seal_error has a value wherever the messages below read it.
    const bool seal_failed = journal_left != 0 && seal_error.has_value();
    d.captured_until = s.manifest.captured_until_ms;
    // Unsent parts do not hold this back, since the server takes no more; the finalize's own
    // answer picks between the steps that follow.
    if (end == DrainEnd::server_gone) {
      d.finalize = true;
      return d;
    }
    if (end == DrainEnd::credential_ending && d.unsent > 0)
      log(
          fmt::format("{}: the credential this stretch is sent under is about to end; finalised with what S3 holds, "
                      "{} part(s) left on this computer",
                      session_id, d.unsent));
    // Bytes the journal still holds are part of the recording: a finalize now would close the
    // object without them for good. The stretch waits on disk (journal and all) for a later
    // close that can seal them, once the disk has room again; only an ending credential, after
    // which nothing more can be sent, finalises without them.
    // So are parts in storage the service was never told of: the finalize assembles the
    // recording from the reported parts only, so a report that failed holds the finalize back.
    if (end == DrainEnd::stopped && (d.unsent != 0 || journal_left != 0 || unreported != 0)) {
      if (seal_failed)
        log(
            fmt::format("{}: the last {} bytes could not be sealed ({}); the stretch is left on this computer until "
                        "they can be, not finalised short",
                        session_id, journal_left, *seal_error));
      d.sealed_all = !seal_failed;
      d.unreported = unreported;
      return d;
    }
    if (seal_failed)
      log(fmt::format("{}: the last {} bytes could not be sealed ({}); finalised with what S3 holds", session_id,
                      journal_left, *seal_error));
    d.finalize = true;
    // After a stopped drain this point is reached with nothing unreported. The other ends may
    // still have unreported parts, which the finalize would leave out, so they get one more
    // report.
    d.extra_report = seal_failed || end == DrainEnd::credential_ending;
    return d;
  };
  auto decided = co_await stretch_file_work(shared, std::move(decide));
  if (!decided) co_return std::unexpected(RecordingCallError{Kind::offline, std::string(kLeftOnDiskText)});
  if (!decided->finalize) {
    (void)co_await report_parts(shared, context, true);
    // Skipped at 0 unsent parts when a failed seal (logged in step 4) or unreported parts (logged
    // next) already explain why the stretch stays.
    if (decided->unsent != 0 || (decided->sealed_all && decided->unreported == 0))
      log(
          fmt::format("{}: {} part(s) could not be sent; the stretch is left on disk for the next launch, not "
                      "finalised short",
                      session_id, decided->unsent));
    if (decided->unreported != 0)
      log(
          fmt::format("{}: {} part(s) in storage could not be reported; the stretch is left on disk until they are, "
                      "not finalised short",
                      session_id, decided->unreported));
    // The drain's own error says more than the general offline text, so it goes first.
    if (last_error) co_return std::unexpected(std::move(*last_error));
    co_return std::unexpected(RecordingCallError{Kind::offline, std::string(kLeftOnDiskText)});
  }
  if (decided->extra_report) (void)co_await report_parts(shared, context, true);

  // 5. Finalize.
  auto finalizing = [](store::Stretch& s) {
    keep_removed(s);
    // Recorded before the request: if the run ends during the call, the state on disk is not done
    // and list_unfinished_stretches still finds the stretch.
    s.manifest.state = StretchState::finalizing;
    (void)store::write_manifest(s);
  };
  co_await stretch_file_work(shared, std::move(finalizing));
  auto body = session_close_body(context, session_id, decided->captured_until);
  auto finalized = co_await finalize_session(context, std::move(body));

  if (finalized) {
    core::crash_points::reached("finalize");
    // 6. Done; the directory goes once everything in it was delivered.
    co_await hand_over_outcome(outcome, finalized->status, t.acknowledge_wait, *in.clock);
    if (finalized->dropped != 0)
      log(fmt::format("{}: {} part(s) were dropped at completion; the video is short", session_id, finalized->dropped));
    auto done = [](store::Stretch& s) {
      s.manifest.state = StretchState::done;
      (void)store::write_manifest(s);
      // With something undelivered the folder stays, marked done, where list_finished_stretches
      // finds it.
      if (all_delivered(s.manifest)) store::remove_stretch(s);
    };
    co_await stretch_file_work(shared, std::move(done));
    co_return std::move(*finalized);
  }

  if (finalized.error().kind == Kind::session_gone) {
    // 7. The server has forgotten the session: nothing here can still be sent.
    co_await hand_over_outcome(outcome, std::nullopt, t.acknowledge_wait, *in.clock);
    const std::string message = finalized.error().text;
    auto discard = [&session_id, &message](store::Stretch& s) {
      s.manifest.state = StretchState::done;
      (void)store::write_manifest(s);
      store::remove_stretch(s);
      // Cleared in memory as well, so that others holding the shared stretch find no parts or
      // bundles to send for files that are gone.
      s.manifest.parts.clear();
      s.manifest.bundles.clear();
      log(fmt::format("{}: gone on the server ({}); the local queue was discarded", session_id, message));
    };
    co_await stretch_file_work(shared, std::move(discard));
    co_return std::unexpected(std::move(finalized.error()));
  }

  // 8. Any other failure: a close hint, unless the session was already found gone.
  if (end != DrainEnd::server_gone) {
    auto hint = session_ids_body(context, {session_id});
    (void)co_await session_request(context, "POST", recording_path("/session/close-hint"), std::move(hint));
  }
  // The stretch is not removed here; its state stays finalizing, so a later run can take it up.
  // The hint's answer does not replace the finalize's error.
  co_return std::unexpected(std::move(finalized.error()));
}

boost::asio::awaitable<CloseResult> CloseTask::wait() {
  // No result means the sender went away without sending; the caller gets a fatal error instead of
  // an empty answer.
  auto result = co_await result_.receive();
  if (result) co_return std::move(*result);
  co_return std::unexpected(RecordingCallError{Kind::fatal, "the close task did not run to its end"});
}

SpawnedClose spawn_finalize(const boost::asio::any_io_executor& executor, CloseInput input, bool want_outcome) {
  auto [outcome_sender, outcome_receiver] = make_one_shot<CloseOutcome>(executor);
  // Makes hand_over_outcome return at its first check instead of waiting for an acknowledgement
  // nobody will give.
  if (!want_outcome) outcome_sender = OneShotSender<CloseOutcome>();
  auto [result_sender, result_receiver] = make_one_shot<CloseResult>(executor);
  // Held by shared pointer because on_end's captures are const, while sending needs a sender that
  // can change.
  auto sender = std::make_shared<OneShotSender<CloseResult>>(std::move(result_sender));
  auto on_end = [sender](std::exception_ptr e, CloseResult result) {
    // The exception is checked first: when one is set, result is only a default value and says
    // nothing about the close.
    if (!e) {
      sender->send(std::move(result));
      return;
    }
    std::string text = "the close task failed";
    // Rethrown only to read its text. An exception of another type keeps the general text, and the
    // waiting side is answered either way.
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      text += ": " + std::string(ex.what());
    } catch (...) {
    }
    sender->send(std::unexpected(RecordingCallError{Kind::fatal, std::move(text)}));
  };
  // This only creates the coroutine; its body starts to run through co_spawn.
  auto task = close_and_finalize(std::move(input), std::move(outcome_sender));
  boost::asio::co_spawn(executor, std::move(task), on_end);
  return SpawnedClose{CloseTask(std::move(result_receiver)), std::move(outcome_receiver)};
}

}  // namespace record::upload
