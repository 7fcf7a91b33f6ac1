/*
 * Ends a recording by taking the running stretches out of the shared state, giving them to
 * retirement and gathering their outcomes into one JSON answer under a common deadline. For a
 * started stretch a detached reporter task waits for the retirement, updates the slot and leaves
 * an entry that the finish picks up if it comes in time. The quit functions start the same finish
 * without waiting for it, tell whether work in flight still holds the exit, and record the loss of
 * removed folders. The active flag, the hand-over count and the list of finishes connect the two
 * sides, so the order in which they change matters.
 */
#include "record/recorder/finish.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "net/net.hpp"
#include "record/manifest.hpp"
#include "record/recorder/restart.hpp"
#include "record/recorder/slot_start.hpp"
#include "record/recorder/task_end.hpp"
#include "record/store/journal.hpp"
#include "record/recording_events.hpp"
#include "record/store/stretch.hpp"
#include "shell/log.hpp"

namespace record {

namespace {

using nlohmann::json;
using Kind = net::RecordingCallError::Kind;

// What the finish took from the preparation; the reporters carry copies.
struct FinishContext {
  std::string application_id;
  std::optional<std::string> grant_secret;
  net::Brand brand = 0;
};

// The finish's hold on one reporter task: `end` tells when the task is over, and `entry` is the
// cell it fills. Both are shared, because the task may outlive the finish that is waiting for it.
struct Reporter {
  std::string slot;
  std::shared_ptr<TaskEnd> end;
  std::shared_ptr<std::optional<json>> entry = std::make_shared<std::optional<json>>();
};

// Ends the hand-over counted when the running stretches were taken out, however the
// hand-over ends.
class HandOver {
 public:
  // Takes over a count that was already added under the state lock. It adds nothing itself, so
  // making one without that earlier increment would leave the counter one too low.
  explicit HandOver(Recorder& recorder) : recorder_(recorder) {}
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;
  ~HandOver() { recorder_.handing_over.fetch_sub(1); }

 private:
  Recorder& recorder_;
};

boost::asio::awaitable<void> post_event(Recorder& recorder, const FinishContext& context, std::string_view action,
                                        json details) {
  // Without network services the event is dropped and the finish goes on.
  auto net = recorder.net();
  if (!net) co_return;
  co_await post_recording_event(*net, context.brand, context.application_id, std::string(action), std::move(details));
}

// The reporter of one retired stretch: waits for its retirement without a bound, turns the
// outcome into the slot's finish outcome and the finish answer's entry, and reports dropped
// parts.
boost::asio::awaitable<void> parts_dropped_task(std::shared_ptr<Recorder> recorder, std::string slot,
                                                std::string session_id, RetiredStretch retired, FinishContext context,
                                                std::shared_ptr<std::optional<json>> entry_out) {
  // An upload may take far longer than the finish's answer is allowed to, so the bound lies with
  // the finish and not here.
  co_await retired.end->wait(std::nullopt, recorder->clock());

  json entry;
  SlotProgress outcome;
  // The result is a pointer to an optional. If either is empty the retirement ended without a
  // close result, and the reason comes from its task end instead.
  if (retired.result && *retired.result) {
    const upload::CloseResult& result = **retired.result;
    if (result) {
      const FinalizeResponse& f = *result;
      entry = finalised_entry(f);
      outcome = SlotProgress{f.status, f.bytes, f.parts, f.dropped, std::nullopt};
    } else {
      const net::RecordingCallError& e = result.error();
      entry = error_entry(e.fmt());
      outcome.status = "error";
      // The slot gets the short text while the answer's entry gets the full formatted error, so
      // the two can differ for one failure.
      outcome.message = e.kind == Kind::access_token_expired ? std::string("the access token expired") : e.text;
    }
  } else {
    const std::string why = retired.end->failure().value_or("the stretch finish ended without an outcome");
    entry = error_entry(why);
    outcome.status = "error";
    outcome.message = "the teardown task failed: " + why;
  }

  // Dropped parts are reported for a recording without a grant secret; a slot joined through a
  // pairing posts nothing here.
  if (outcome.dropped > 0 && !context.grant_secret) {
    json details{{"slot", slot},
                 {"label", recorder->slot_snapshot(slot)},
                 {"dropped", outcome.dropped},
                 {"parts", outcome.parts}};
    co_await post_event(*recorder, context, kPartsDroppedEvent, std::move(details));
  }

  // The session id ties the outcome to its own stretch. If the slot has since gone on to a newer
  // one, the late outcome is logged and the slot keeps what it shows.
  const bool replaced =
      recorder->with_slots([&](SlotMap& map) { return map.set_slot_notice(slot, session_id, std::move(outcome)); });
  if (!replaced)
    shell::log_line("record",
                    fmt::format("{}: finalize for {} arrived after a newer stretch started", slot, session_id));
  (void)co_await recorder->publish();
  *entry_out = std::move(entry);
}

}  // namespace

json finalised_entry(const FinalizeResponse& f) {
  return json{{"status", f.status}, {"bytes", f.bytes}, {"parts", f.parts}, {"dropped", f.dropped}};
}

json error_entry(std::string message) { return json{{"status", "error"}, {"message", std::move(message)}}; }

json still_sending_entry() { return json{{"status", "sending"}, {"message", std::string(kStillSendingText)}}; }

// Works in a fixed order: take the stretches, lower the flag, retire, report, then wait. With
// nothing running it still stops the previews, bumps the generation, publishes and returns an
// empty object.
boost::asio::awaitable<json> finish_slot(std::shared_ptr<Recorder> recorder, std::optional<std::string> kind) {
  // Previews and the inhibitor go at every finish, whatever runs.
  recorder->stop_previews();
  recorder->release_keep_awake();

  // The running stretches are taken out under the lock, so each goes to one finish only.
  std::map<std::string, RunningStretch> running;
  // Stays empty when no preparation exists; in that case `running` is empty too and no event is
  // posted.
  std::optional<FinishContext> context;
  {
    auto guard = co_await recorder->state_lock.lock();
    if (auto& p = recorder->state.preparation) {
      running = std::move(p->running);
      // A moved-from map is valid but its contents are unspecified, so it is cleared to leave the
      // preparation with no stretches for certain.
      p->running.clear();
      context = FinishContext{p->application_id, p->grant_secret, p->brand};
    }
    // Counted before the flag goes down: a quit looking now sees the hand-over.
    recorder->handing_over.fetch_add(1);
    recorder->recording_active->store(false);
    recorder->generation.fetch_add(1);
  }
  std::vector<std::string> recording;
  std::vector<Reporter> reporters;
  auto executor = co_await boost::asio::this_coro::executor;
  {
    // From here the count raised above goes down at the end of this block, also when an exception
    // leaves it. By then the stretches have been passed to retirement, so a quit can see them
    // there.
    const HandOver handed_over(*recorder);

    // The slots still recording, in ascending order of their ids.
    recording = recorder->with_slots([](SlotMap& map) {
      // Noted before the loop below turns these slots to draining; afterwards the teardown report
      // could no longer tell which of them were recording.
      std::vector<std::string> ids;
      for (const auto& [id, e] : map.slots())
        if (std::holds_alternative<slot_state::Recording>(e.view.state)) ids.push_back(id);
      return ids;
    });

    {
      std::lock_guard guard(recorder->task_sets_lock);
      recorder->task_sets.pending_reconnect.clear();
    }

    // Every running stretch goes to its retirement before anything is posted, so a quit
    // never finds the recording inactive with nothing in flight while this finish holds
    // stretches.
    for (auto& [slot, r] : running) {
      // Just a slot that is recording becomes draining. One in another state, such as an error,
      // keeps it until its reporter sets the outcome.
      recorder->with_slots([&, id = slot](SlotMap& map) {
        const auto* e = map.find(id);
        if (e && std::holds_alternative<slot_state::Recording>(e->view.state))
          map.set_slot_state(id, slot_state::Draining{});
      });
      // An entry without a started capture has nothing to retire, so it gets no reporter and no
      // place in the answer.
      if (!r.started) continue;
      // Copied before `started` is moved away, because the stretch is set aside in the preparation
      // further down.
      StretchRef stretch = r.stretch;
      RetiredStretch retired = retire_stretch(recorder, executor, std::move(*r.started));
      Reporter reporter;
      reporter.slot = slot;
      reporter.end = std::make_shared<TaskEnd>(executor);
      // The arguments are copied or moved into the task, so it needs nothing from this function's
      // frame once it runs.
      spawn_engine_task(executor,
                        parts_dropped_task(recorder, slot, r.session_id, std::move(retired),
                                           context.value_or(FinishContext{}), reporter.entry),
                        slot + ": the finish reporter", reporter.end);
      reporters.push_back(std::move(reporter));
      // Taken anew for each stretch and released at the end of the pass. The preparation is looked
      // up again because it may have been reset while the lock was free.
      auto guard = co_await recorder->state_lock.lock();
      if (auto& p = recorder->state.preparation) p->set_aside.push_back(std::move(stretch));
    }
  }

  // A teardown that broke off a recording of this computer's own exam is reported.
  const bool torn_down = kind && *kind == "teardown";
  if (torn_down && !recording.empty() && context && !context->grant_secret) {
    std::string ids;
    // Joins the ids with commas, so slots "a" and "b" give "a,b".
    for (const auto& id : recording) ids += (ids.empty() ? "" : ",") + id;
    json details{{"slots", recording.size()}, {"recording", std::move(ids)}};
    co_await post_event(*recorder, *context, kTornDownEvent, std::move(details));
  }

  // One deadline for every answer; a reporter given up on still finishes later.
  const auto& clock = recorder->clock();
  // The bound is shared, not granted per slot: if the first reporter takes 60 s of the 90, the
  // second has 30 s left, and after the deadline the wait is 0.
  const auto deadline = clock.mono_now() + kFinishAnswerBound;
  json answer = json::object();
  for (auto& reporter : reporters) {
    const auto now = clock.mono_now();
    const auto left = now < deadline ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)
                                     : std::chrono::milliseconds(0);
    // Asking `ended` first lets a reporter that is already done count even when no time is left.
    const bool ended = reporter.end->ended() || co_await reporter.end->wait(left, clock);
    if (!ended) {
      answer[reporter.slot] = still_sending_entry();
    } else if (*reporter.entry) {
      // The reporter fills the entry as its last step, so after its end an empty entry means that
      // it broke off on the way.
      answer[reporter.slot] = **reporter.entry;
    } else {
      answer[reporter.slot] = error_entry(reporter.end->failure().value_or("the finish reporter ended abnormally"));
    }
  }

  (void)co_await recorder->publish();
  co_return answer;
}

// Returns at once; the teardown runs as its own task, and `quit_held_up` is what tells when it no
// longer holds the quit.
void begin_quit(const std::shared_ptr<Recorder>& recorder) {
  // Raised before the active flag is read, so it is set even when there is no recording to tear
  // down.
  recorder->quitting.store(true);
  if (!recorder->recording_active->load()) return;
  auto runtime = core::find_object<core::Runtime>();
  if (!runtime) return;
  // The lambda captures nothing and takes the recorder as a parameter. A coroutine's parameters
  // live in its frame, whereas captures would be gone once this function returns.
  auto teardown = [](std::shared_ptr<Recorder> r) -> boost::asio::awaitable<void> {
    (void)co_await finish_slot(std::move(r), std::string("teardown"));
  };
  spawn_engine_task(runtime->get_executor(), teardown(recorder), "the quit's teardown");
}

std::future<std::string> keep_removed_at_exit(Recorder& recorder, const boost::asio::any_io_executor& executor) {
  struct Keeping {
    std::mutex lock;
    std::size_t left = 0;
    std::string failed;
    std::promise<std::string> done;
    // Called once per stretch, with an empty string when nothing failed. The lock matters because
    // the tasks may end on different threads; the last one to end fulfils the promise with the
    // failures joined by "; ".
    void one_done(const std::string& failure) {
      std::lock_guard guard(lock);
      if (!failure.empty()) failed += (failed.empty() ? "" : "; ") + failure;
      if (--left == 0) done.set_value(failed);
    }
  };
  // Shared by the tasks, so the promise and the counter outlive this function.
  auto keeping = std::make_shared<Keeping>();
  auto answer = keeping->done.get_future();
  auto stretches = recorder.live_stretches();
  // With no stretches there is no task to bring the count to zero, so the future is made ready
  // here.
  if (stretches.empty()) {
    keeping->done.set_value({});
    return answer;
  }
  // Set in full before the first task starts. Counting up while spawning could let an early task
  // reach zero and fulfil the promise too soon.
  keeping->left = stretches.size();
  // One task each, so that a stretch whose lock is held a while holds up none of the others.
  auto keep = [](StretchRef stretch, std::shared_ptr<Keeping> keeping) -> boost::asio::awaitable<void> {
    auto guard = co_await stretch->mutex.lock();
    // The file work runs on a blocking thread, while the coroutine holds the stretch's lock until
    // the job is over.
    auto job = [stretch]() -> std::string {
      store::Stretch& s = stretch->stretch;
      // A folder that is still there needs nothing and counts as a success.
      if (!store::stretch_folder_removed(s)) return {};
      auto settled = store::wal_settle_loss(s);
      return settled ? std::string() : s.manifest.session_id + ": " + settled.error().text;
    };
    auto done = co_await core::spawn_blocking(std::move(job));
    keeping->one_done(done ? *done : stretch->stretch.manifest.session_id + ": " + done.error().message);
  };
  for (auto& stretch : stretches) {
    // The name is built before the stretch is moved into its task.
    std::string what = stretch->stretch.dir.filename().string() + ": the keeping of a removed folder at the exit";
    spawn_engine_task(executor, keep(std::move(stretch), keeping), std::move(what));
  }
  return answer;
}

boost::asio::awaitable<bool> quit_held_up(Recorder& recorder, bool wait_for_all) {
  if (recorder.recording_active->load() || recorder.handing_over.load() > 0) co_return true;
  // Copied out first, because the list is guarded by an ordinary mutex, which must not be held
  // across a `co_await`: the coroutine may resume on another thread.
  std::vector<std::pair<StretchRef, bool>> entries;
  {
    std::lock_guard guard(recorder.finishes->lock);
    for (const auto& [n, f] : recorder.finishes->entries) entries.emplace_back(f.stretch, f.capture_ended->load());
  }
  // The first finish that must be waited for settles the answer; with no finishes in flight the
  // quit may go on.
  for (const auto& [stretch, capture_ended] : entries) {
    if (!capture_ended || wait_for_all) co_return true;
    if (!stretch) continue;
    auto guard = co_await stretch->mutex.lock();
    const Manifest& m = stretch->stretch.manifest;
    const bool parts_left = !store::pending_parts(stretch->stretch).empty();
    // A bundle marked lost can no longer be sent, so it does not count as data left.
    const bool bundles_left =
        std::any_of(m.bundles.begin(), m.bundles.end(), [](const BundleRecord& b) { return !b.uploaded && !b.lost; });
    // Data still to send stays on disk for the next launch; a finish that only finalises is
    // worth the wait.
    if (!parts_left && !bundles_left) co_return true;
  }
  co_return false;
}

}  // namespace record
