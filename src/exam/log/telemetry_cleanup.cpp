#include "exam/log/telemetry_cleanup.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "core/path_segment.hpp"
#include "exam/log/telemetry_queue.hpp"
#include "exam/log/telemetry_will_files.hpp"

namespace exam {

namespace fs = std::filesystem;

PendingSummary pending_summary(const fs::path& root) {
  PendingSummary summary;
  for (auto& line : scan_queues(root)) summary.lines.push_back({line.row.brand, line.row.application});
  for (auto& listed : list_wills(root))
    if (listed.will) summary.wills.push_back(listed.will->app);
  return summary;
}

void pending_summary_job(ExamLog& log, Reply<PendingSummary> reply) {
  PendingSummary summary;
  {
    std::lock_guard store(log.store_lock);
    summary = pending_summary(log.root);
  }
  reply.send(std::move(summary));
}

std::uint64_t forget_applications(const fs::path& root, const std::vector<std::string>& application_ids,
                                  const std::vector<std::string>& user_keys) {
  std::set<std::string> apps;
  is_path_segment(application_ids, apps);
  std::set<std::string> users;
  for (const auto& key : user_keys)
    if (!key.empty()) users.insert(key);
  if (apps.empty() && users.empty()) return 0;

  auto in = [](const std::set<std::string>& set, const std::optional<std::string>& v) { return v && set.contains(*v); };
  std::uint64_t removed = 0;
  for (const auto& line : scan_queues(root)) {
    if (!in(apps, line.row.application) && !in(users, line.row.user_key)) continue;
    std::error_code ec;
    if (fs::remove(line.file, ec)) ++removed;
    fs::remove(line.file.parent_path(), ec);  // goes only once the folder is empty
  }
  for (const auto& listed : list_wills(root)) {
    if (!listed.will) continue;
    if (!apps.contains(listed.will->app) && !in(users, listed.will->user)) continue;
    std::error_code ec;
    if (fs::remove(listed.file, ec)) ++removed;
  }
  return removed;
}

void forget_applications_job(ExamLog& log, std::vector<std::string> application_ids, std::vector<std::string> user_keys,
                             Reply<std::uint64_t> reply) {
  std::uint64_t removed = 0;
  {
    std::lock_guard store(log.store_lock);
    removed = forget_applications(log.root, application_ids, user_keys);
  }
  application_ids.clear();
  user_keys.clear();
  reply.send(removed);
}

std::optional<ForgetLists> take_seen_deletion(SeenDeletion& record, const std::vector<std::string>& application_ids) {
  if (!record.scheduled_seen) return std::nullopt;
  ForgetLists lists;
  for (const auto& id : application_ids)
    if (std::ranges::find(record.own_applications, id) != record.own_applications.end())
      lists.application_ids.push_back(id);
  lists.user_keys = std::move(record.tenant_user_ids);
  record = SeenDeletion{};
  return lists;
}

}  // namespace exam
