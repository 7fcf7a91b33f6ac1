/*
 * Stops uploads from outside their jobs. ogc_reset gathers one cancellation for each running job
 * and, when asked, one abort for each ledger upload that no job holds, then run_all drives them
 * together against a single deadline. The job table is read and changed inside with_jobs, and the
 * service is called after that callback has returned, with values taken out of it. Quit and
 * sign-out both go through ogc_reset, and sign-out has a second step that forgets what is left.
 */
#include "ogc/cancel.hpp"

#include <algorithm>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/race.hpp"
#include "core/registry.hpp"
#include "net/net.hpp"
#include "ogc/engine.hpp"
#include "ogc/ledger.hpp"
#include "ogc/rows.hpp"
#include "shell/log.hpp"

namespace ogc {

namespace {

namespace asio = boost::asio;

// Runs the cancellations side by side and waits until they have all ended or the deadline
// passed; those still running then are stopped where they stand.
asio::awaitable<void> run_all(std::vector<asio::awaitable<void>> tasks, std::chrono::milliseconds bound,
                              const core::Clock& clock) {
  if (tasks.empty()) co_return;
  auto ex = co_await asio::this_coro::executor;
  using Ended = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  // Room for one message per task, so try_send finds space even when tasks end before wait_all
  // receives.
  auto ended = std::make_shared<Ended>(ex, tasks.size());
  std::vector<std::shared_ptr<asio::cancellation_signal>> signals;
  // A cancellation signal is not thread-safe, so the tasks run on one strand and the emit is
  // posted to it too; the two cannot overlap.
  auto strand = asio::make_strand(ex);
  for (auto& t : tasks) {
    auto signal = std::make_shared<asio::cancellation_signal>();
    signals.push_back(signal);
    // The completion handler holds its signal, so the slot stays valid until the task has ended,
    // even after run_all has returned. It also drops any exception, so a failed task counts as
    // ended.
    asio::co_spawn(strand, std::move(t),
                   asio::bind_cancellation_slot(signal->slot(), [ended, signal](std::exception_ptr) {
                     ended->try_send(boost::system::error_code{});
                   }));
  }
  using namespace asio::experimental::awaitable_operators;
  auto wait_all = [](std::shared_ptr<Ended> ch, std::size_t n) -> asio::awaitable<void> {
    for (std::size_t i = 0; i < n; ++i) co_await ch->async_receive(asio::use_awaitable);
  };
  auto all = wait_all(ended, tasks.size());
  auto timeout = clock.sleep(bound);
  auto first = co_await core::race(std::move(all), std::move(timeout));
  // Index 1 means the sleep won. The emit is only posted, so run_all returns without waiting for
  // the stopped tasks to unwind.
  if (first.index() == 1)
    asio::post(strand, [signals = std::move(signals)] {
      for (auto& s : signals) s->emit(asio::cancellation_type::all);
    });
}

}  // namespace

asio::awaitable<void> abort_ledger_entry(std::shared_ptr<net::Net> net, std::shared_ptr<OgcState> state, JobSpec entry,
                                         std::chrono::milliseconds limit, std::shared_ptr<const core::Clock> bounds) {
  if (auto brand = net::brand_from_slug(entry.brand)) {
    // A ledger-only upload has no job whose abort flag could be shared, so it gets its own, not
    // yet set.
    auto fresh = std::make_shared<std::atomic<bool>>(false);
    co_await ogc_abort(net, *brand, entry.file_id, fresh, limit, *bounds);
  }
  state->ledger_remove(entry.file_id);
}

asio::awaitable<void> ogc_cancel_running(std::shared_ptr<OgcState> state, std::shared_ptr<net::Net> net,
                                         std::string key, std::chrono::milliseconds limit,
                                         std::shared_ptr<const core::Clock> bounds) {
  struct Taken {
    std::shared_ptr<JobTask> task;
    std::optional<std::string> file_id;
    net::Brand brand = 0;
    std::shared_ptr<std::atomic<bool>> abort_sent;
  };
  // Checks the job and takes out what the abort needs in one callback, since the entry may be
  // changed or erased once it returns.
  auto taken = state->with_jobs([&](OgcState::Jobs& jobs) -> std::optional<Taken> {
    auto* job = OgcState::find(jobs, key);
    if (!job || has_ended(job->row.state)) return std::nullopt;
    Taken t;
    if (job->row.state != UploadState::starting) {
      // Stopped before the cancel flag goes up: a task that ends on the flag then finds itself
      // stopped and leaves the abort to this canceller, which waits for its answer up to the
      // bound. Raised the other way round, the task could send the abort itself, and a quit
      // would exit without waiting for it.
      if (job->task) job->task->stop();
      t.task = std::move(job->task);
    }
    job->cancel->store(true);
    t.file_id = job->row.file_id;
    t.brand = job->brand;
    t.abort_sent = job->abort_sent;
    return t;
  });
  if (!taken) co_return;
  // Without a fileId there is nothing to abort at the service, and the row still ends as
  // cancelled.
  if (taken->file_id) co_await ogc_abort(net, taken->brand, *taken->file_id, taken->abort_sent, limit, *bounds);
  finish_upload_job(*state, key, OgcJobOutcome::cancelled());
}

asio::awaitable<void> ogc_reset(std::chrono::milliseconds limit, bool stored,
                                std::shared_ptr<const core::Clock> bounds) {
  auto state = core::find_object<OgcState>();
  auto net = core::find_object<net::Net>();
  if (!state || !net) co_return;

  std::vector<asio::awaitable<void>> tasks;
  auto running = state->with_jobs([](OgcState::Jobs& jobs) {
    std::vector<std::string> keys;
    for (const auto& [key, job] : jobs)
      if (is_running(job)) keys.push_back(key);
    return keys;
  });
  // An awaitable does not run until it is spawned, so no cancellation from here has begun when the
  // ids below are collected.
  for (auto& key : running) tasks.push_back(ogc_cancel_running(state, net, key, limit, bounds));

  if (stored) {
    // Ended jobs are included, so a ledger entry is aborted here only when no job at all has its
    // fileId.
    auto known = state->with_jobs([](OgcState::Jobs& jobs) {
      std::vector<std::string> ids;
      for (const auto& [key, job] : jobs)
        if (job.row.file_id) ids.push_back(*job.row.file_id);
      return ids;
    });
    for (auto& entry : state->ledger_entries())
      if (std::find(known.begin(), known.end(), entry.file_id) == known.end())
        tasks.push_back(abort_ledger_entry(net, state, std::move(entry), limit, bounds));
  }
  // One second more than each abort's own limit: a quit allows 3000 ms per abort and waits 4000 ms
  // in all, which leaves an abort that used its whole limit time to finish its row.
  co_await run_all(std::move(tasks), limit + std::chrono::milliseconds(1'000), *bounds);
}

asio::awaitable<void> ogc_cancel_all_and_quit(std::shared_ptr<OgcState> state) {
  state->confirm_quit();
  // This pointer shares ownership of the state but points at its clock, so the clock lives as long
  // as a cancellation uses it.
  co_await ogc_reset(kQuitAbortLimit, false, std::shared_ptr<const core::Clock>(state, &state->clock()));
  shell::log_line("quit", "quit confirmed while uploading; uploads cancelled");
  if (state->shell().request_exit) state->shell().request_exit(0);
}

void ogc_forget_after_sign_out(OgcState& state) {
  state.picked().clear();
  state.with_jobs(
      [](OgcState::Jobs& jobs) { std::erase_if(jobs, [](const auto& item) { return !is_running(item.second); }); });
  if (state.ledger_dir()) (void)ogc_ledger_clear(*state.ledger_dir());
}

void join_sign_out(net::Net& net) {
  // Both steps look the state up when they are called, so the hooks keep no reference to it and do
  // nothing when it is not registered.
  net.edit_sign_out_neighbours([](net::SignOutNeighbours& n) {
    n.reset_group_uploads = [](std::chrono::milliseconds limit, bool stored) { return ogc_reset(limit, stored); };
    n.forget_group_uploads = [] {
      if (auto state = core::find_object<OgcState>()) ogc_forget_after_sign_out(*state);
    };
  });
}

}  // namespace ogc
