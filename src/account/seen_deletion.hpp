#pragma once
// What this process saw of the signed-in account's deletion: one registered record for the
// whole process, behind one mutex that every user holds only for a few field updates. The
// clean-up of this computer's data runs only once the record shows the deletion scheduled for
// the account it belongs to; every write first makes the record that account's, so one
// student's state never lets the clean-up run for another.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "exam/log/telemetry_cleanup.hpp"

namespace net {
class Net;
}

namespace account {

class SeenDeletionRecord {
 public:
  // Runs `edit` on the record under its mutex.
  template <typename F>
  decltype(auto) with(F&& edit) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(edit)(record_);
  }
  exam::SeenDeletion copy() const {
    std::lock_guard lock(mutex_);
    return record_;
  }

  void add_own_applications(const std::string& account_id, const std::vector<std::string>& ids);
  void add_tenant_user_ids(const std::string& account_id, const std::vector<std::string>& ids);
  // Both additions under one hold of the mutex.
  void add_found(const std::string& account_id, const std::vector<std::string>& own_applications,
                 const std::vector<std::string>& tenant_user_ids);
  // With the deletion seen scheduled for the signed-in account: the given ids the record lists
  // as the account's own and the account's tenant user ids, and the record is emptied; else
  // (nobody signed in, another account's record, nothing seen) none and nothing changes.
  std::optional<exam::ForgetLists> take(const std::optional<std::string>& signed_in_account,
                                        const std::vector<std::string>& application_ids);
  void clear();

 private:
  mutable std::mutex mutex_;
  exam::SeenDeletion record_;
};

// Makes the record the account's: kept when it already is, emptied and given the id otherwise.
// The caller holds the record's mutex.
void set_account(exam::SeenDeletion& record, const std::string& account_id);

// Sign-out (full and local-only) empties the record: hands the step to `net`.
void join_sign_out(net::Net& net);

}  // namespace account
