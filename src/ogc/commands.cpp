/*
 * Carries out the upload commands and binds them to their names. A start turns a picked file into
 * a queued row, and a resume does the same with a ledger entry that can still go on; both hand the
 * row to start_upload_job. An upload can be known from the job table, the ledger or both, so
 * listing, resuming, cancelling and forgetting look at the jobs first and then at the ledger. The
 * row functions near the end adapt these calls to the command table and turn their results into an
 * Outcome.
 */
#include "ogc/commands.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>

#include "core/saturating.hpp"
#include "core/uuid.hpp"
#include "net/commands.hpp"
#include "net/net.hpp"
#include "ogc/cancel.hpp"
#include "ogc/ids.hpp"
#include "ogc/job.hpp"
#include "ogc/ledger.hpp"
#include "ogc/open_file.hpp"
#include "ogc/pick.hpp"
#include "ogc/rows.hpp"
#include "ogc/transfer.hpp"

namespace ogc {

namespace asio = boost::asio;

namespace {

// Each attempt gets its own id, so a resumed upload appears under a new row id while its fileId
// stays the same.
UploadRow new_row() {
  UploadRow row;
  row.id = core::uuid_v4_string();
  row.state = UploadState::queued;
  return row;
}

}  // namespace

// Job rows come first, then a row for each ledger entry whose fileId no job row has, so an upload
// with both is listed once. With jobs a and b, where b has fileId 7, and ledger entries 7 and 8,
// the result is a, b and a row for 8.
std::vector<UploadRow> ogc_uploads(OgcState& state, const net::Net& net) {
  auto rows = state.with_jobs([](OgcState::Jobs& jobs) {
    std::vector<UploadRow> out;
    for (const auto& [key, job] : jobs) out.push_back(job.row);
    return out;
  });
  const auto now = ogc_server_now_ms(state.clock(), net);
  for (const auto& entry : state.ledger_entries()) {
    bool listed = std::any_of(rows.begin(), rows.end(),
                              [&](const UploadRow& r) { return r.file_id && *r.file_id == entry.file_id; });
    if (!listed) rows.push_back(UploadRow::from_ledger(entry, ledger_entry_resumable(entry, now)));
  }
  return rows;
}

// The file is taken only after the other checks: a bad id or a missing olympiad leaves the picked
// handle in place, so the same pick can be tried again. Once take has succeeded, the handle is
// spent.
asio::awaitable<std::expected<UploadRow, net::ApiError>> ogc_start(asio::any_io_executor executor,
                                                                   std::shared_ptr<OgcState> state,
                                                                   std::shared_ptr<net::Net> net, StartArgs args) {
  if (!is_ogc_id(args.challenge_id) || !is_ogc_id(args.group_id)) co_return std::unexpected(not_an_id_error());
  if (args.step_id && !is_ogc_id(*args.step_id)) co_return std::unexpected(not_an_id_error());
  if (args.replace_file_id && !is_ogc_id(*args.replace_file_id)) co_return std::unexpected(not_an_id_error());

  std::optional<net::Brand> brand;
  {
    // The block releases the session lock before the job starts. The brand is copied out because
    // the olympiad must not be read after that.
    auto read = co_await net->session_lock.read();
    if (const auto* olympiad = net->session.current_olympiad()) brand = olympiad->brand;
  }
  if (!brand) co_return std::unexpected(net::ApiError::no_olympiad(std::string(kOgcBase)));

  auto file = state->picked().take(args.handle);
  if (!file) co_return std::unexpected(net::ApiError::client(std::string(kHandleGone)));

  UploadRow row = new_row();
  row.challenge_id = std::move(args.challenge_id);
  row.group_id = std::move(args.group_id);
  // A start without a step is a consent upload: step_id is then empty, and a rules retry is
  // dropped even if asked for. With a step, consent is false and rules_retry passes through.
  row.consent = !args.step_id;
  row.step_id = args.step_id.value_or("");
  row.name = file->name;
  row.size = file->size;
  row.replace_file_id = std::move(args.replace_file_id);
  row.rules_retry = args.step_id && args.rules_retry;
  co_return start_upload_job(executor, state, net, std::move(row), *brand, std::move(*file));
}

// While a job with this fileId has not ended, its present row is returned and nothing new starts.
// Otherwise the ledger must hold the upload: an entry that can be resumed gets a new job, and one
// that cannot is aborted and comes back as a failed row, not as an error.
asio::awaitable<std::expected<UploadRow, net::ApiError>> ogc_upload_resume(asio::any_io_executor executor,
                                                                           std::shared_ptr<OgcState> state,
                                                                           std::shared_ptr<net::Net> net,
                                                                           std::string file_id) {
  if (!is_ogc_id(file_id)) co_return std::unexpected(not_an_id_error());

  if (auto key = state->job_key_for(file_id)) {
    auto live = state->with_jobs([&](OgcState::Jobs& jobs) -> std::optional<UploadRow> {
      auto* job = OgcState::find(jobs, *key);
      if (!job || has_ended(job->row.state)) return std::nullopt;
      return job->row;
    });
    if (live) co_return *live;
  }

  auto entries = state->ledger_entries();
  auto it = std::find_if(entries.begin(), entries.end(), [&](const JobSpec& e) { return e.file_id == file_id; });
  if (it == entries.end()) co_return std::unexpected(net::ApiError::client(std::string(kCannotResume)));
  const JobSpec entry = *it;
  auto brand = net::brand_from_slug(entry.brand);
  if (!brand) co_return std::unexpected(net::ApiError::client(std::string(kCannotResume)));

  const auto now = ogc_server_now_ms(state->clock(), *net);
  UploadRow row = new_row();
  row.file_id = entry.file_id;
  row.challenge_id = entry.challenge_id;
  row.group_id = entry.group_id;
  row.step_id = entry.step_id;
  row.consent = entry.consent;
  row.name = entry.name;
  row.size = entry.size;

  if (ledger_entry_resumable(entry, now))
    co_return start_upload_job(executor, state, net, std::move(row), *brand, entry);

  // The window closes kExpiryMarginMs before expires_at. From that moment the error is "expired";
  // before it, an entry that cannot be resumed is reported as "file_changed". The time was read
  // before the abort, so a slow answer from the service cannot turn one into the other.
  const bool window_open = now < core::sat_sub(entry.expires_at, kExpiryMarginMs);
  co_await abort_ledger_entry(net, state, entry, kCommandAbortLimit);
  row.state = UploadState::failed;
  row.error = ogc_error_from_text(window_open ? "file_changed" : "expired");
  // The abort has removed the ledger entry, so the failed row needs a job entry of its own, or the
  // next ogc_uploads would not list it.
  state->with_jobs([&](OgcState::Jobs& jobs) {
    JobEntry job;
    job.row = row;
    job.abort_sent->store(true);  // aborted above; no later path sends it again
    job.brand = *brand;
    // The lookup comes first because emplace_back does not check keys and would add a second entry
    // under the same one.
    if (auto* old = OgcState::find(jobs, row.id))
      *old = std::move(job);
    else
      jobs.emplace_back(row.id, std::move(job));
  });
  emit_ogc_progress(*state, row);
  co_return row;
}

// The id is tried on the jobs first, and as a fileId in the ledger only when no job answers to it.
// A job that has ended is therefore left as it is, and an id found nowhere does nothing.
asio::awaitable<void> ogc_upload_cancel(std::shared_ptr<OgcState> state, std::shared_ptr<net::Net> net,
                                        std::string id) {
  if (auto key = state->job_key_for(id)) {
    co_await ogc_cancel_running(state, net, std::move(*key), kCommandAbortLimit);
    co_return;
  }
  auto entries = state->ledger_entries();
  auto it = std::find_if(entries.begin(), entries.end(), [&](const JobSpec& e) { return e.file_id == id; });
  if (it != entries.end()) co_await abort_ledger_entry(net, state, *it, kCommandAbortLimit);
}

// Only the local record goes; nothing is sent to the service. A job that has not ended stays, so a
// running upload has to be cancelled before it can be forgotten. Without a job, the id is taken as
// a ledger entry's.
void ogc_upload_forget(OgcState& state, const std::string& id) {
  auto key = state.job_key_for(id);
  if (!key) {
    state.ledger_remove(id);
    return;
  }
  state.with_jobs([&](OgcState::Jobs& jobs) {
    std::erase_if(jobs, [&](const auto& item) { return item.first == *key && has_ended(item.second.row.state); });
  });
}

namespace {

shell::Outcome answer(std::string_view command, std::expected<UploadRow, net::ApiError> result) {
  if (!result) return net::failure_outcome(command, result.error());
  return shell::Outcome::record(*result);
}

// The rows' work, one function a row.
using Task = asio::awaitable<shell::Outcome>;

Task pick_file_row(const shell::CommandContext&, std::shared_ptr<OgcState> state, Accept accept) {
  co_return co_await ogc_pick_file_command(std::move(state), std::move(accept));
}

// Releasing means taking the pick and dropping it, so a later start with this handle finds no
// file. The answer is the same whether or not the handle was known.
shell::Outcome pick_release_row(const shell::CommandContext&, std::shared_ptr<OgcState> state, std::string handle) {
  (void)state->picked().take(handle);
  return shell::Outcome::ok(nullptr);
}

Task uploads_row(const shell::CommandContext&, std::shared_ptr<OgcState> state, std::shared_ptr<net::Net> net) {
  auto rows = ogc_uploads(*state, *net);
  co_return shell::Outcome::record(rows);
}

// The step is required here, so StartArgs always holds one and ogc_start treats the upload as a
// step's. A missing rules_retry counts as false.
Task upload_start_row(const shell::CommandContext& ctx, std::shared_ptr<OgcState> state, std::shared_ptr<net::Net> net,
                      std::string handle, std::string challenge, std::string group, std::string step,
                      std::optional<std::string> replace, std::optional<bool> rules_retry) {
  StartArgs args{std::move(handle), std::move(challenge), std::move(group),
                 std::move(step),   std::move(replace),   rules_retry.value_or(false)};
  // Copied before the awaits, so naming the command in a failure does not need ctx to live through
  // the start.
  std::string command = ctx.command;
  auto ex = co_await asio::this_coro::executor;
  co_return answer(command, co_await ogc_start(ex, std::move(state), std::move(net), std::move(args)));
}

// Passing no step is what makes ogc_start mark the row as consent.
Task consent_upload_start_row(const shell::CommandContext& ctx, std::shared_ptr<OgcState> state,
                              std::shared_ptr<net::Net> net, std::string handle, std::string challenge,
                              std::string group, std::optional<std::string> replace) {
  StartArgs args{std::move(handle), std::move(challenge), std::move(group), std::nullopt, std::move(replace), false};
  std::string command = ctx.command;
  auto ex = co_await asio::this_coro::executor;
  co_return answer(command, co_await ogc_start(ex, std::move(state), std::move(net), std::move(args)));
}

Task upload_resume_row(const shell::CommandContext& ctx, std::shared_ptr<OgcState> state, std::shared_ptr<net::Net> net,
                       std::string file_id) {
  std::string command = ctx.command;
  auto ex = co_await asio::this_coro::executor;
  co_return answer(command, co_await ogc_upload_resume(ex, std::move(state), std::move(net), std::move(file_id)));
}

// Answers null even when nothing matched the id, since ogc_upload_cancel reports nothing back.
Task upload_cancel_row(const shell::CommandContext&, std::shared_ptr<OgcState> state, std::shared_ptr<net::Net> net,
                       std::string id) {
  co_await ogc_upload_cancel(std::move(state), std::move(net), std::move(id));
  co_return shell::Outcome::ok(nullptr);
}

shell::Outcome upload_forget_row(const shell::CommandContext&, std::shared_ptr<OgcState> state, std::string id) {
  ogc_upload_forget(*state, id);
  return shell::Outcome::ok(nullptr);
}

Task open_file_row(const shell::CommandContext& ctx, std::shared_ptr<net::Net> net, std::string file_id,
                   std::optional<std::string> category, std::optional<std::string> mime) {
  std::string command = ctx.command;
  auto opened = co_await ogc_open_file(std::move(net), std::move(file_id), std::move(category), std::move(mime));
  if (!opened) co_return net::failure_outcome(command, opened.error());
  co_return shell::Outcome::ok(*opened);
}

Task cancel_all_and_quit_row(const shell::CommandContext&, std::shared_ptr<OgcState> state) {
  co_await ogc_cancel_all_and_quit(std::move(state));
  co_return shell::Outcome::ok(nullptr);
}

}  // namespace

// Each row gives a command's name, its function and the source of each parameter after ctx, in the
// function's own order. Several neighbours are plain strings, so swapping challengeId and groupId,
// for example, would still compile and hand each to the wrong parameter. The coroutines are listed
// with task and the plain functions with at_once; opt goes with the std::optional parameters,
// which a caller may leave out.
std::vector<shell::CommandRow> command_rows(const shell::CommandServices&) {
  using shell::arg;
  using shell::opt;
  using shell::shared;
  return {
      shell::task("ogc_pick_file", pick_file_row, shared<OgcState>("ogc"), arg<Accept>("accept"))
          .answers<std::optional<PickedFile>>(),
      shell::at_once("ogc_pick_release", pick_release_row, shared<OgcState>("ogc"), arg<std::string>("handle"))
          .answers<shell::NoAnswer>(),
      shell::task("ogc_uploads", uploads_row, shared<OgcState>("ogc"), shared<net::Net>("net"))
          .answers<std::vector<UploadRow>>(),
      shell::task("ogc_upload_start", upload_start_row, shared<OgcState>("ogc"), shared<net::Net>("net"),
                  arg<std::string>("handle"), arg<std::string>("challengeId"), arg<std::string>("groupId"),
                  arg<std::string>("stepId"), opt<std::string>("replaceFileId"), opt<bool>("rulesRetry"))
          .answers<UploadRow>(),
      shell::task("ogc_consent_upload_start", consent_upload_start_row, shared<OgcState>("ogc"),
                  shared<net::Net>("net"), arg<std::string>("handle"), arg<std::string>("challengeId"),
                  arg<std::string>("groupId"), opt<std::string>("replaceFileId"))
          .answers<UploadRow>(),
      shell::task("ogc_upload_resume", upload_resume_row, shared<OgcState>("ogc"), shared<net::Net>("net"),
                  arg<std::string>("fileId"))
          .answers<UploadRow>(),
      shell::task("ogc_upload_cancel", upload_cancel_row, shared<OgcState>("ogc"), shared<net::Net>("net"),
                  arg<std::string>("id"))
          .answers<shell::NoAnswer>(),
      shell::at_once("ogc_upload_forget", upload_forget_row, shared<OgcState>("ogc"), arg<std::string>("id"))
          .answers<shell::NoAnswer>(),
      shell::task("ogc_open_file", open_file_row, shared<net::Net>("net"), arg<std::string>("fileId"),
                  opt<std::string>("category"), opt<std::string>("mimeType"))
          .answers<std::string>(),
      shell::task("ogc_cancel_all_and_quit", cancel_all_and_quit_row, shared<OgcState>("ogc"))
          .answers<shell::NoAnswer>(),
  };
}

}  // namespace ogc
