/*
 * Changes the rows of live upload jobs and turns upload failures into log text or failure records.
 * The row changes go through change_live, which edits the row under the job lock and answers a
 * copy. Events, log lines and ledger removal follow from that copy after the lock is released.
 * Once a job has ended, change_live answers none, so later progress or a second finish has no
 * effect.
 */
#include "ogc/rows.hpp"

#include "shell/log.hpp"

namespace ogc {

namespace {

// Runs `change` on the live row of the job and answers a copy of it.
template <typename F>
std::optional<UploadRow> change_live(OgcState& state, std::string_view key, F change) {
  return state.with_jobs([&](OgcState::Jobs& jobs) -> std::optional<UploadRow> {
    auto* job = OgcState::find(jobs, key);
    // An ended state is final: a late report can't bring the job back to life.
    if (!job || has_ended(job->row.state)) return std::nullopt;
    change(*job);
    // Copied while the lock is still held, so the caller gets the row exactly as this change left
    // it.
    return job->row;
  });
}

}  // namespace

std::optional<UploadRow> OgcState::mark_starting(std::string_view key) {
  return change_live(*this, key, [](JobEntry& job) { job.row.state = UploadState::starting; });
}

std::optional<UploadRow> OgcState::set_file_id(std::string_view key, std::string file_id) {
  return change_live(*this, key, [&](JobEntry& job) { job.row.file_id = std::move(file_id); });
}

std::optional<UploadRow> OgcState::set_rules_handle(std::string_view key, const PickedEntry& file,
                                                    const std::atomic<bool>& cancel) {
  return change_live(*this, key, [&](JobEntry& job) {
    // Checked under the job lock, so a job already cancelled gets no new handle. The row is still
    // answered, unchanged.
    if (cancel.load()) return;
    // The job lock is held; taking the picked-file lock inside it is the allowed order.
    job.row.rules_handle = picked_.insert(picked_.entry(file.path, file.size, file.modified, file.name));
  });
}

std::optional<UploadRow> OgcState::apply_progress(std::string_view key, const OgcProgress& progress) {
  return change_live(*this, key, [&](JobEntry& job) {
    switch (progress.kind) {
      case OgcProgress::Kind::uploading:
        job.row.state = UploadState::uploading;
        break;
      case OgcProgress::Kind::completing:
        job.row.state = UploadState::completing;
        // Completing ends a pending wait notice, whereas uploading and sent leave it as it is.
        job.row.waiting.reset();
        break;
      case OgcProgress::Kind::sent:
        // The count replaces the old one and is not added to it, so repeating a report does no
        // harm.
        job.row.sent = progress.bytes;
        break;
      case OgcProgress::Kind::waiting:
        job.row.waiting = progress.reason;
        break;
    }
  });
}

OgcProgressSink progress_sink(std::shared_ptr<OgcState> state, std::string key) {
  // The sink shares ownership of the state, so it can outlive the code that made it. For an ended
  // or unknown job no event is sent.
  return [state = std::move(state), key = std::move(key)](const OgcProgress& progress) {
    if (auto row = state->apply_progress(key, progress)) emit_ogc_progress(*state, *row);
  };
}

void finish_upload_job(OgcState& state, std::string_view key, OgcJobOutcome outcome) {
  // Filled under the job lock but logged after it, to keep the log call out of the locked section.
  std::optional<std::string> line;
  auto row = change_live(state, key, [&](JobEntry& job) {
    job.row.waiting.reset();
    const auto& id = job.row.file_id;
    if (auto* done = std::get_if<OgcJobOutcome::Done>(&outcome.value)) {
      std::string status = "?";
      if (done->file.is_object()) {
        auto it = done->file.find("status");
        if (it != done->file.end() && it->is_string()) status = it->get<std::string>();
      }
      line = "upload " + id.value_or("?") + " done (" + status + ")";
      job.row.state = UploadState::done;
      // A finished row shows its full size even if the last progress report fell short of it.
      job.row.sent = job.row.size;
    } else if (auto* failed = std::get_if<OgcJobOutcome::Failed>(&outcome.value)) {
      line = "upload " + id.value_or("(not started)") + " failed: " + ogc_error_text(failed->failure);
      job.row.state = UploadState::failed;
      job.row.error = failed->failure;
    } else {
      job.row.state = UploadState::cancelled;
    }
  });
  // None means another call ended the job first or the key is unknown; log, ledger and event are
  // then skipped.
  if (!row) return;
  if (line) shell::log_line("ogc", *line);
  // The ledger lock must not be taken under the job lock, so this waits until change_live has
  // returned.
  if (row->file_id) state.ledger_remove(*row->file_id);
  emit_ogc_progress(state, *row);
}

std::string ogc_error_text(const UploadFailure& failure) {
  return std::visit(
      [](const auto& f) -> std::string {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, failure::Code>) return f.code;
        if constexpr (std::is_same_v<T, failure::Client>) return f.reason;
        if constexpr (std::is_same_v<T, failure::Rejected>) return "rejected:" + f.reason;
        if constexpr (std::is_same_v<T, failure::Api>) return f.log_text;
      },
      static_cast<const UploadFailure::variant&>(failure));
}

UploadFailure ogc_error_from_text(std::string reason) { return failure::Client{std::move(reason)}; }

UploadFailure ogc_error_from_api(const net::ApiError& error) {
  // Both conditions matter: a server error without a code falls through to the api kind, which
  // keeps the error as JSON and as log text.
  if (error.kind == net::ApiError::Kind::server && error.code) return failure::Code{*error.code, error.details};
  return failure::Api{error.to_json(), error.fmt()};
}

}  // namespace ogc
