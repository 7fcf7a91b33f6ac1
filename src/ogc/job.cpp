#include "ogc/job.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/path_text.hpp"
#include "core/utf8.hpp"
#include "net/authorised.hpp"
#include "net/net.hpp"
#include "ogc/engine.hpp"
#include "ogc/ids.hpp"
#include "ogc/rows.hpp"
#include "ogc/transfer.hpp"

namespace ogc {

namespace {

namespace asio = boost::asio;

struct Copied {
  UploadRow row;
  std::shared_ptr<std::atomic<bool>> cancel, abort_sent;
  net::Brand brand = 0;
};

JobSpec spec_for(const UploadRow& row, const PickedEntry& file, const OgcStartResponse& plan, net::Brand brand,
                 std::int64_t started_at) {
  JobSpec spec;
  spec.file_id = plan.file_id;
  spec.brand = std::string(net::brand_slug(brand));
  spec.challenge_id = row.challenge_id;
  spec.group_id = row.group_id;
  spec.step_id = row.step_id;
  spec.consent = row.consent;
  spec.name = file.name;
  spec.size = file.size;
  spec.part_size = plan.part_size;
  spec.part_count = plan.part_count;
  spec.max_presign_batch = plan.max_presign_batch;
  spec.started_at = started_at;
  spec.expires_at = plan.expires_at;
  // A part of the path that is not valid Unicode becomes U+FFFD.
  spec.source = SourceRef{core::path_utf8_lossy(file.path), file.size, file.modified};
  return spec;
}

// The upload id of a create answer that cannot be read as a whole, when it names a valid one.
std::optional<std::string> created_file_id(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find("fileId");
  if (it == answer.end() || !it->is_string() || !is_ogc_id(it->get_ref<const std::string&>())) return std::nullopt;
  return it->get<std::string>();
}

asio::awaitable<void> ogc_upload_job(std::string key, std::shared_ptr<OgcState> state, std::shared_ptr<net::Net> net,
                                     JobSource source, std::shared_ptr<JobTask> task) {
  // 1. A slot, held to the end whatever the end.
  auto slot = co_await state->slots().acquire();
  if (task->stopped()) co_return;

  // 2. The entry; gone when it was forgotten or reset meanwhile.
  auto copied = state->with_jobs([&](OgcState::Jobs& jobs) -> std::optional<Copied> {
    auto* job = OgcState::find(jobs, key);
    if (!job) return std::nullopt;
    return Copied{job->row, job->cancel, job->abort_sent, job->brand};
  });
  if (!copied) co_return;

  // 3. Cancelled while queued: a ledger job's upload is aborted by whoever cancelled it.
  if (copied->cancel->load()) {
    finish_upload_job(*state, key, OgcJobOutcome::cancelled());
    co_return;
  }

  JobSpec spec;
  const bool resume = std::holds_alternative<JobSpec>(source);
  if (resume) {
    spec = std::get<JobSpec>(source);
  } else {
    const auto& file = std::get<PickedEntry>(source);
    if (auto row = state->mark_starting(key)) emit_ogc_progress(*state, *row);

    nlohmann::json body = {{"fileName", file.name}, {"size", file.size}};
    if (copied->row.replace_file_id) body["replaceFileId"] = *copied->row.replace_file_id;
    net::BrandRequest create;
    create.brand = copied->brand;
    create.method = "POST";
    create.path = ogc_create_upload_path(copied->row);
    create.body = std::move(body);
    auto answer = co_await net::request(*net, std::move(create));
    if (task->stopped()) co_return;

    if (!answer) {
      const auto& e = answer.error();
      if (!copied->row.consent && !copied->row.rules_retry && e.kind == net::ApiError::Kind::server && e.code &&
          *e.code == "OGC_RULES_REQUIRED")
        (void)state->set_rules_handle(key, file, *copied->cancel);
      finish_upload_job(*state, key, OgcJobOutcome::failed(ogc_error_from_api(e)));
      co_return;
    }
    auto plan = read_start_response(*answer, ogc_server_now_ms(state->clock(), *net));
    if (!plan) {
      // An answer we cannot follow may still have created the upload: give it back rather
      // than leave it open on the service until it expires.
      if (auto created = created_file_id(*answer)) {
        co_await ogc_abort(net, copied->brand, *created, copied->abort_sent, kJobAbortLimit, *core::system_clock());
        if (task->stopped()) co_return;
      }
      finish_upload_job(*state, key, OgcJobOutcome::failed(ogc_error_from_text("client_plan")));
      co_return;
    }

    spec = spec_for(copied->row, file, *plan, copied->brand, unix_ms(state->clock().wall_now()));
    state->ledger_add(spec);
    if (auto row = state->set_file_id(key, spec.file_id)) emit_ogc_progress(*state, *row);

    // Cancelled while the create request ran: the canceller could not know the upload.
    if (copied->cancel->load()) {
      co_await ogc_abort(net, copied->brand, spec.file_id, copied->abort_sent, kJobAbortLimit, *core::system_clock());
      if (task->stopped()) co_return;
      state->ledger_remove(spec.file_id);
      finish_upload_job(*state, key, OgcJobOutcome::cancelled());
      co_return;
    }
  }

  EngineInputs inputs{spec, resume, key, state, net, copied->brand, copied->cancel};
  OgcJobOutcome outcome = co_await ogc_run_engine(std::move(inputs));
  if (task->stopped()) co_return;

  if (!outcome.is_done()) {
    co_await ogc_abort(net, copied->brand, spec.file_id, copied->abort_sent, kJobAbortLimit, *core::system_clock());
    if (task->stopped()) co_return;
  }
  state->ledger_remove(spec.file_id);
  finish_upload_job(*state, key, std::move(outcome));
}

}  // namespace

std::string ogc_create_upload_path(const UploadRow& row) {
  std::string path = std::string(kOgcBase) + "/student/groups/" + path_segment(row.group_id);
  if (row.consent) return path + "/consent/uploads";
  return path + "/steps/" + path_segment(row.step_id) + "/uploads";
}

UploadRow start_upload_job(const asio::any_io_executor& executor, std::shared_ptr<OgcState> state,
                           std::shared_ptr<net::Net> net, UploadRow row, net::Brand brand, JobSource source) {
  const std::string key = row.id;
  state->with_jobs([&](OgcState::Jobs& jobs) {
    JobEntry entry;
    entry.row = row;
    entry.brand = brand;
    if (auto* old = OgcState::find(jobs, key))
      *old = std::move(entry);
    else
      jobs.emplace_back(key, std::move(entry));
  });

  // "queued" goes out before the job can send anything: the page keeps the last row it gets,
  // so a "queued" arriving after "starting" would show a running upload as waiting.
  emit_ogc_progress(*state, row);

  auto task = std::make_shared<JobTask>(executor);
  asio::co_spawn(task->strand(), ogc_upload_job(key, state, net, std::move(source), task),
                 asio::bind_cancellation_slot(task->slot(), [task](std::exception_ptr) {}));

  state->with_jobs([&](OgcState::Jobs& jobs) {
    if (auto* job = OgcState::find(jobs, key)) job->task = task;
  });
  return row;
}

}  // namespace ogc
