#pragma once

// What account deletion needs of the exam log: which queued lines and wills of which
// applications are still on this computer, and removing those of given applications and
// students. With an exam log these run as jobs on its disk worker holding `store_lock`;
// without one the caller runs them on the blocking pool over the folder "telemetry".

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exam/log/telemetry.hpp"

namespace exam {

struct PendingSummary {
  struct Line {
    std::string brand;
    std::optional<std::string> application;
    friend bool operator==(const Line&, const Line&) = default;
  };
  std::vector<Line> lines;         // one per queued line file that reads
  std::vector<std::string> wills;  // the application of each will file that reads
};

// Reads the queued lines and wills under `root`; a root that does not exist gives nothing.
PendingSummary pending_summary(const std::filesystem::path& root);
// Worker job: pending_summary of the exam log's root under `store_lock`, then the answer.
void pending_summary_job(ExamLog& log, Reply<PendingSummary> reply);

// Removes the queued lines whose application is among `application_ids` or whose user key is
// among `user_keys` (with their folders once empty), then the wills whose application or
// student matches; answers how many files went. Application ids that are not plain path
// segments and empty user keys match nothing. Wills that do not read are left alone.
std::uint64_t forget_applications(const std::filesystem::path& root, const std::vector<std::string>& application_ids,
                                  const std::vector<std::string>& user_keys);
// Worker job: forget_applications on the exam log's root under `store_lock`, then the count.
void forget_applications_job(ExamLog& log, std::vector<std::string> application_ids, std::vector<std::string> user_keys,
                             Reply<std::uint64_t> reply);

// The process-wide record of what this process saw of the signed-in account's deletion. Its
// owner keeps it behind a lock of its own.
struct SeenDeletion {
  std::optional<std::string> account_id;      // the student the record belongs to
  std::vector<std::string> own_applications;  // the account's applications with data here, no repeats
  std::vector<std::string> tenant_user_ids;   // the account's user keys, no repeats
  bool scheduled_seen = false;                // a deletion of the account was seen scheduled
  bool answer_lost = false;                   // a deletion request's answer is outstanding
};

struct ForgetLists {
  std::vector<std::string> application_ids;
  std::vector<std::string> user_keys;
};

// With a seen deletion: the given application ids that the record lists (in the given order)
// and the record's user keys, and the record is emptied. Without one: none, record unchanged.
// The caller holds the record's lock.
std::optional<ForgetLists> take_seen_deletion(SeenDeletion& record, const std::vector<std::string>& application_ids);

}  // namespace exam
