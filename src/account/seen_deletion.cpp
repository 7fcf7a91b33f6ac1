/*
 * Holds the ids gathered for one account at a time and hands them out once, when the clean-up asks
 * for them. Each addition first passes through set_account, so ids pile up across reports for the
 * same account and start afresh for another. take and the sign-out step empty the record again.
 */
#include "account/seen_deletion.hpp"

#include <algorithm>

#include "core/registry.hpp"
#include "net/net.hpp"

namespace account {
namespace {

void add_missing(std::vector<std::string>& into, const std::vector<std::string>& ids) {
  for (const auto& id : ids)
    if (std::ranges::find(into, id) == into.end()) into.push_back(id);
}

}  // namespace

void set_account(exam::SeenDeletion& record, const std::string& account_id) {
  // The early return keeps the ids and the deletion state already gathered when the same account
  // reports again.
  if (record.account_id == account_id) return;
  record = exam::SeenDeletion{};
  record.account_id = account_id;
}

void SeenDeletionRecord::add_own_applications(const std::string& account_id, const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  set_account(record_, account_id);
  add_missing(record_.own_applications, ids);
}

void SeenDeletionRecord::add_tenant_user_ids(const std::string& account_id, const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  set_account(record_, account_id);
  add_missing(record_.tenant_user_ids, ids);
}

void SeenDeletionRecord::add_found(const std::string& account_id, const std::vector<std::string>& own_applications,
                                   const std::vector<std::string>& tenant_user_ids) {
  // A single hold keeps a concurrent take from seeing the applications without their tenant user
  // ids.
  std::lock_guard lock(mutex_);
  set_account(record_, account_id);
  add_missing(record_.own_applications, own_applications);
  add_missing(record_.tenant_user_ids, tenant_user_ids);
}

std::optional<exam::ForgetLists> SeenDeletionRecord::take(const std::optional<std::string>& signed_in_account,
                                                          const std::vector<std::string>& application_ids) {
  std::lock_guard lock(mutex_);
  // Comparing and taking happen under one lock, so the record cannot change accounts in between.
  // An empty id is refused before the comparison, so it can never match a record without an
  // account.
  if (!signed_in_account || signed_in_account->empty() || record_.account_id != signed_in_account) return std::nullopt;
  return exam::take_seen_deletion(record_, application_ids);
}

void SeenDeletionRecord::clear() {
  std::lock_guard lock(mutex_);
  record_ = exam::SeenDeletion{};
}

void join_sign_out(net::Net& net) {
  // Looked up at each sign-out; the registry keeps the record past the program's exit, as
  // sign-out may still empty it while the program ends.
  net.edit_sign_out_neighbours([](net::SignOutNeighbours& n) {
    n.forget_seen_deletion = [] {
      if (auto record = core::find_object<SeenDeletionRecord>()) record->clear();
    };
  });
}

}  // namespace account
