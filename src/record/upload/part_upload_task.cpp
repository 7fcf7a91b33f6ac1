#include "record/upload/part_upload_task.hpp"

#include <algorithm>
#include <optional>

#include "core/saturating.hpp"
#include "record/upload/report_parts.hpp"
#include "record/upload/stretch_work.hpp"
#include "record/upload/upload_pass.hpp"

namespace record::upload {

std::chrono::milliseconds wait_pause(std::uint32_t waits) {
  return std::chrono::milliseconds(std::min<std::uint64_t>(std::uint64_t{200} * waits, 2'000));
}

boost::asio::awaitable<void> part_upload_task(PartUploadTask task) {
  std::uint32_t waits = 0;
  auto report_mark = task.clock->mono_now();
  ExpiredStreak expired;
  while (task.keep_uploading->load()) {
    std::optional<net::RecordingCallError> last_error;  // nobody reads it here
    const PassOutcome outcome = co_await upload_pass(*task.stretch, *task.context, *task.storage, last_error, expired);
    if (outcome == PassOutcome::gone) {
      task.server_session_gone->store(true);
      co_return;
    }

    auto awaiting = [](store::Stretch& s) {
      return std::any_of(s.manifest.parts.begin(), s.manifest.parts.end(),
                         [](const PartRecord& p) { return p.etag && !p.reported; });
    };
    const bool awaiting_report = co_await stretch_look(*task.stretch, awaiting);
    if (awaiting_report && task.clock->mono_now() - report_mark >= task.report_interval) {
      (void)co_await report_parts(*task.stretch, *task.context, true);
      report_mark = task.clock->mono_now();
    } else {
      (void)co_await report_parts(*task.stretch, *task.context, false);
      if (!awaiting_report) report_mark = task.clock->mono_now();
    }

    if (outcome == PassOutcome::progress || outcome == PassOutcome::again) {
      // A part presigned again is due at once, though nothing moved: the waits go on counting.
      if (outcome == PassOutcome::progress) waits = 0;
      co_await task.clock->sleep(std::chrono::milliseconds(50));
    } else {
      waits = core::sat_add<std::uint32_t>(waits, 1);
      co_await task.clock->sleep(wait_pause(waits));
    }
  }
}

}  // namespace record::upload
