/*
 * Drives one upload as a loop over three phases that hand over to each other until an outcome is
 * returned. The set of stored part numbers is the shared state: the transfer phase sends what it
 * lacks, and progress is summed from it. Transfers run as separate tasks and report their ends
 * through a channel, so only the engine's own coroutine changes that set. The abort at the end
 * stands apart from the loop and shares nothing with it but the caller's flag.
 */
#include "ogc/engine.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/race.hpp"
#include "net/api_client.hpp"
#include "net/authorised.hpp"
#include "net/net.hpp"
#include "ogc/ids.hpp"
#include "ogc/transfer.hpp"
#include "shell/log.hpp"

namespace ogc {

namespace {

namespace asio = boost::asio;
using net::ApiError;

// How one part transfer ended: with its own outcome, or abnormally (its task failed or was stopped).
struct TransferEnd {
  std::uint32_t part = 0;
  std::optional<Step<std::uint32_t>> result;  // none: abnormal
};
using EndChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, TransferEnd)>;

// The running transfers of one batch. Dropping the set stops those still running; their
// signals are raised on the transfers' own strand.
class TransferSet {
 public:
  // The channel holds 16 ends and a batch has at most 10 parts, so a transfer that ends always
  // finds room, even when nobody is receiving any more.
  explicit TransferSet(asio::any_io_executor ex)
      : strand_(asio::make_strand(ex)), ends_(std::make_shared<EndChannel>(ex, 16)) {}
  TransferSet(const TransferSet&) = delete;
  TransferSet& operator=(const TransferSet&) = delete;
  ~TransferSet() { stop_all(); }

  void start(asio::awaitable<Step<std::uint32_t>> transfer, std::uint32_t part) {
    auto signal = std::make_shared<asio::cancellation_signal>();
    signals_.push_back(signal);
    ++running_;
    // The completion handler may run after the set is gone, so it holds its own references to the
    // channel and to the signal whose slot the transfer uses.
    auto ends = ends_;
    asio::co_spawn(strand_, std::move(transfer),
                   asio::bind_cancellation_slot(signal->slot(),
                                                [ends, signal, part](std::exception_ptr failed, Step<std::uint32_t> r) {
                                                  // A transfer that threw leaves the result empty; its
                                                  // default value must not be taken for an outcome.
                                                  TransferEnd end{part, std::nullopt};
                                                  if (!failed) end.result = std::move(r);
                                                  ends->try_send(boost::system::error_code{}, std::move(end));
                                                }));
  }

  asio::awaitable<TransferEnd> next() {
    auto end = co_await ends_->async_receive(asio::use_awaitable);
    // Counts ends received, not transfers finished: while running() is above zero, one more end is
    // still to come and waiting for it cannot hang.
    --running_;
    co_return end;
  }

  unsigned running() const { return running_; }

  void stop_all() {
    // Taking the list out makes a second call do nothing, so the destructor may follow an explicit
    // stop. The posted handler owns the signals and can outlive the set.
    auto signals = std::move(signals_);
    signals_.clear();
    if (signals.empty()) return;
    asio::post(strand_, [signals = std::move(signals)] {
      for (auto& s : signals) s->emit(asio::cancellation_type::all);
    });
  }

 private:
  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<EndChannel> ends_;
  std::vector<std::shared_ptr<asio::cancellation_signal>> signals_;
  unsigned running_ = 0;
};

// Transfer leads to complete, or to follow_up when the service no longer takes parts. Complete can
// fall back to either of the others; follow_up ends the run or returns to complete.
enum class Phase { transfer, complete, follow_up };

// Falls back to the general client when one with these settings cannot be created, so the result
// is never null.
std::shared_ptr<const net::http::Client> part_client(const net::Net& net) {
  net::http::ClientSettings settings;
  settings.user_agent = net::user_agent(net::kVersionText);
  settings.connect_timeout = std::chrono::seconds(15);
  // Every transfer sets its own time-out, which grows with the part.
  settings.timeout = std::chrono::hours(24);
  if (auto client = net::http::Client::create(net.api().transport(), settings))
    return std::make_shared<const net::http::Client>(std::move(*client));
  return std::make_shared<const net::http::Client>(net.api().http_client(net::HttpClientKind::general));
}

// Part numbers start at 1 and plan indexes at 0, so every number must lie between 1 and the plan's
// size. With a plan of 5, 5 and 2 bytes, stored parts 1 and 3 give 7.
std::uint64_t stored_bytes(const std::set<std::uint32_t>& stored, const std::vector<std::uint64_t>& plan) {
  std::uint64_t sum = 0;
  for (auto n : stored) sum += plan[n - 1];
  return sum;
}

// Other error kinds, such as offline, never match here, whatever their status field holds.
bool status_at_least(const ApiError& e, std::uint16_t status) {
  return (e.kind == ApiError::Kind::server || e.kind == ApiError::Kind::not_json) && e.status >= status;
}
bool status_is(const ApiError& e, std::uint16_t status) {
  return (e.kind == ApiError::Kind::server || e.kind == ApiError::Kind::not_json) && e.status == status;
}
bool code_is(const ApiError& e, std::string_view code) {
  return e.kind == ApiError::Kind::server && e.code && *e.code == code;
}

// Callers turn not_uploading into the follow-up phase before coming here; a stop that carries no
// failure ends as "gone".
OgcJobOutcome outcome_of(Stop stop) {
  if (stop.kind == Stop::Kind::cancelled) return OgcJobOutcome::cancelled();
  return OgcJobOutcome::failed(stop.failure ? std::move(*stop.failure) : ogc_error_from_text("gone"));
}

OgcJobOutcome client_failure(std::string reason) {
  return OgcJobOutcome::failed(ogc_error_from_text(std::move(reason)));
}

}  // namespace

asio::awaitable<OgcJobOutcome> ogc_run_engine(EngineInputs in) {
  const JobSpec& spec = in.spec;
  OgcEngineContext ctx;
  ctx.file_id = spec.file_id;
  ctx.net = in.net;
  ctx.brand = in.brand;
  ctx.part_client = part_client(*in.net);
  ctx.source = spec.source;
  ctx.cancel = in.cancel;
  ctx.sink = progress_sink(in.state, in.key);
  ctx.expires_at = spec.expires_at;
  // Points at the state's clock but shares ownership of the state, so the clock lives as long as
  // the context needs it.
  ctx.clock = std::shared_ptr<const core::Clock>(in.state, &in.state->clock());

  auto plan = check_upload_plan(spec.size, spec.part_size, spec.part_count, kMinPartBytes);
  if (!plan) co_return OgcJobOutcome::failed(std::move(plan.error()));
  ctx.report(OgcProgress::uploading());

  std::set<std::uint32_t> stored;
  Phase phase = Phase::transfer;
  if (in.resume) {
    auto held = co_await ogc_fetch_parts(ctx, *plan);
    if (held) {
      stored.insert(held->begin(), held->end());
    } else if (held.error().kind == Stop::Kind::not_uploading) {
      // The service no longer takes parts for this upload, which may mean it was already
      // completed; the follow-up finds out.
      phase = Phase::follow_up;
    } else {
      co_return outcome_of(std::move(held.error()));
    }
  }

  std::uint64_t waits = 0;
  // These counts run over the whole upload and are not reset when the phase changes, which bounds
  // the moves between complete and the other phases.
  unsigned incomplete = 0, busy = 0, polls = 0;
  // A limit of 0 becomes 1, since an empty batch would never advance; a limit of 25 becomes 10.
  const std::uint32_t batch_size =
      spec.max_presign_batch == 0 ? 1 : std::min<std::uint32_t>(spec.max_presign_batch, 10);
  const auto executor = co_await asio::this_coro::executor;

  for (;;) {
    if (ctx.cancelled()) co_return OgcJobOutcome::cancelled();

    if (phase == Phase::transfer) {
      ctx.report(OgcProgress::uploading());
      ctx.report(OgcProgress::sent(stored_bytes(stored, *plan)));
      std::vector<std::uint32_t> missing;
      // With five parts and 1 and 3 stored, this gives 2, 4 and 5.
      for (std::uint32_t n = 1; n <= spec.part_count; ++n)
        if (!stored.contains(n)) missing.push_back(n);
      std::size_t at = 0;
      while (phase == Phase::transfer) {
        // Reached after the last batch, and at once when a resume finds every part stored.
        if (at >= missing.size()) {
          phase = Phase::complete;
          break;
        }
        // With 23 missing parts and batches of 10, the slices hold 10, 10 and 3. Addresses are
        // requested per batch because they expire.
        std::vector<std::uint32_t> batch(
            missing.begin() + static_cast<std::ptrdiff_t>(at),
            missing.begin() + static_cast<std::ptrdiff_t>(std::min(missing.size(), at + batch_size)));
        at += batch.size();
        auto presigned = co_await ogc_presign_parts(ctx, batch);
        if (!presigned) {
          if (presigned.error().kind == Stop::Kind::not_uploading) {
            phase = Phase::follow_up;
            break;
          }
          co_return outcome_of(std::move(presigned.error()));
        }
        auto address_of = [&](std::uint32_t n) -> std::optional<PartAddress> {
          for (const auto& u : presigned->urls)
            if (u.part_number == n) return PartAddress{u.url, presigned->expires_at};
          return std::nullopt;
        };
        TransferSet set(executor);
        std::size_t next = 0;
        auto start_next = [&] {
          const std::uint32_t n = batch[next++];
          // Widened before multiplying, so large files do not wrap at 32 bits. With parts of
          // 5,242,880 bytes, part 3 starts at 10,485,760.
          const std::uint64_t offset = static_cast<std::uint64_t>(n - 1) * spec.part_size;
          set.start(ogc_put_part(ctx, n, offset, (*plan)[n - 1], address_of(n)), n);
        };
        while (set.running() < kMostTransfers && next < batch.size()) start_next();
        while (set.running() > 0) {
          TransferEnd end = co_await set.next();
          // An abnormal end says nothing about the part. Unless the user cancelled, the service's
          // view of the file decides what comes next.
          if (!end.result) {
            set.stop_all();
            if (ctx.cancelled()) co_return OgcJobOutcome::cancelled();
            phase = Phase::follow_up;
            break;
          }
          if (!*end.result) {
            set.stop_all();
            Stop stop = std::move(end.result->error());
            if (stop.kind == Stop::Kind::not_uploading) {
              phase = Phase::follow_up;
              break;
            }
            co_return outcome_of(std::move(stop));
          }
          stored.insert(**end.result);
          ctx.report(OgcProgress::sent(stored_bytes(stored, *plan)));
          // One start for each end keeps the number running at or below kMostTransfers.
          if (next < batch.size()) start_next();
        }
      }
      continue;
    }

    if (phase == Phase::complete) {
      ctx.report(OgcProgress::completing());
      net::BrandRequest complete;
      complete.brand = in.brand;
      complete.method = "POST";
      complete.path = uploads_path(spec.file_id, "/complete");
      complete.body = nlohmann::json::object();
      complete.patient = true;
      auto answer = co_await net::send_authorised(*in.net, std::move(complete));
      if (answer) {
        // The upload counts as done even when the answer has no "file"; the outcome then carries
        // null.
        nlohmann::json file = nullptr;
        if (answer->is_object())
          if (auto it = answer->find("file"); it != answer->end()) file = *it;
        co_return OgcJobOutcome::done(std::move(file));
      }
      const ApiError& e = answer.error();
      // The service's list replaces the local set, so a part believed stored but not held there is
      // sent again. The fourth such answer ends the upload.
      if (code_is(e, "OGC_UPLOAD_INCOMPLETE")) {
        if (++incomplete > 3) co_return client_failure("incomplete");
        auto held = co_await ogc_fetch_parts(ctx, *plan);
        if (held) {
          stored = std::set<std::uint32_t>(held->begin(), held->end());
          ctx.report(OgcProgress::sent(stored_bytes(stored, *plan)));
          phase = Phase::transfer;
        } else if (held.error().kind == Stop::Kind::not_uploading) {
          phase = Phase::follow_up;
        } else {
          co_return outcome_of(std::move(held.error()));
        }
      } else if (code_is(e, "OGC_UPLOAD_STATE")) {
        if (spec.consent && details_status_gone(e)) co_return client_failure("gone");
        phase = Phase::follow_up;
      } else if (code_is(e, "OGC_BUSY_RETRY")) {
        // Five waits are allowed; the sixth busy answer fails with the service's own error.
        if (++busy > 5) co_return OgcJobOutcome::failed(ogc_error_from_api(e));
        auto delay = retry_after_delay(e.retry_after_ms(), *ctx.clock);
        // Clock durations are commonly 64-bit nanoseconds, so the wait is capped at a millisecond
        // count that still fits after multiplying by 1,000,000.
        co_await ctx.clock->sleep(std::chrono::milliseconds(static_cast<std::int64_t>(
            std::min<std::uint64_t>(delay, std::numeric_limits<std::int64_t>::max() / 1'000'000))));
      } else if (code_is(e, "OGC_UPLOAD_EXPIRED") || status_is(e, 410)) {
        co_return client_failure("expired");
      } else if (e.kind == ApiError::Kind::offline || status_at_least(e, 500)) {
        std::string reason = e.kind == ApiError::Kind::offline ? "offline" : "retrying";
        auto wait = co_await ogc_retry_wait(ctx, std::move(reason), waits);
        if (!wait) co_return outcome_of(std::move(wait.error()));
      } else {
        co_return OgcJobOutcome::failed(ogc_error_from_api(e));
      }
      // Unless a branch changed the phase, the next round sends the complete request again, after
      // checking for a cancel.
      continue;
    }

    // Follow-up: the challenge's own view of the file.
    net::BrandRequest view;
    view.brand = in.brand;
    view.method = "GET";
    view.path = std::string(kOgcBase) + "/student/challenges/" + path_segment(spec.challenge_id);
    auto answer = co_await net::request(*in.net, std::move(view));
    if (!answer) {
      const ApiError& e = answer.error();
      if (e.kind == ApiError::Kind::offline || status_at_least(e, 500)) {
        std::string reason = e.kind == ApiError::Kind::offline ? "offline" : "retrying";
        auto wait = co_await ogc_retry_wait(ctx, std::move(reason), waits);
        if (!wait) co_return outcome_of(std::move(wait.error()));
        continue;
      }
      co_return OgcJobOutcome::failed(ogc_error_from_api(e));
    }
    auto record = find_challenge_file(*answer, spec.file_id);
    bool poll = false;
    if (record) {
      auto it = record->find("status");
      // A missing or non-text status becomes empty and ends below as "gone".
      std::string status = it != record->end() && it->is_string() ? it->get<std::string>() : std::string();
      if (status == "draft" || status == "ready" || status == "submitted") co_return OgcJobOutcome::done(*record);
      if (status == "rejected") {
        auto why = record->find("rejectedReason");
        std::string reason = why != record->end() && why->is_string() ? why->get<std::string>() : "unknown";
        co_return OgcJobOutcome::failed(failure::Rejected{std::move(reason)});
      }
      if (status == "completing" || status == "uploading")
        poll = true;
      else
        co_return client_failure("gone");
    } else if (spec.consent) {
      // A consent form absent from the view is not taken as lost, unlike a step's file; it is
      // polled like one still completing.
      poll = true;
    } else {
      co_return client_failure("gone");
    }
    if (poll) {
      // Five pauses of 3 seconds, 15 in all, then the sixth poll gives up.
      if (++polls > 5) co_return client_failure("stuck");
      co_await ctx.clock->sleep(std::chrono::seconds(3));
      // Each poll asks for completion again instead of only reading the view, so an upload still
      // marked "uploading" can move on.
      phase = Phase::complete;
    }
  }
}

asio::awaitable<bool> ogc_abort(std::shared_ptr<net::Net> net, net::Brand brand, std::string file_id,
                                std::shared_ptr<std::atomic<bool>> abort_sent, std::chrono::milliseconds limit,
                                const core::Clock& clock) {
  using namespace asio::experimental::awaitable_operators;
  // The exchange lets exactly one of several concurrent callers send the request.
  if (abort_sent->exchange(true)) co_return false;
  // Captures nothing and takes its arguments by value, so the coroutine's frame owns all it uses.
  auto post = [](std::shared_ptr<net::Net> n, net::Brand b, std::string path) -> asio::awaitable<net::ApiResult> {
    net::BrandRequest request;
    request.brand = b;
    request.method = "POST";
    request.path = std::move(path);
    request.body = nlohmann::json::object();
    co_return co_await net::request(*n, std::move(request));
  };
  auto sent = post(net, brand, uploads_path(file_id, "/abort"));
  auto waited = clock.sleep(limit);
  auto first = co_await core::race(std::move(sent), std::move(waited));
  if (first.index() == 1) {
    shell::log_line("ogc", "abort of " + file_id + " took longer than " + std::to_string(limit.count()) +
                               " ms; left to the server");
  } else if (const auto& answer = std::get<0>(first); !answer) {
    shell::log_line("ogc", "abort of " + file_id + " answered " + answer.error().fmt() + "; ignored");
  }
  // True means this call made the attempt, even if it failed or ran out of time.
  co_return true;
}

}  // namespace ogc
