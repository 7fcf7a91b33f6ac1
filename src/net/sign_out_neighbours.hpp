#pragma once

// What sign-out asks of the subsystems around it, each set by that subsystem at set-up once it
// runs (an unset step is skipped): the group-challenge uploads, the record of a seen account
// deletion, the leaving account's news and offers, and a pending identity link. Every step
// handles and logs its own failures; none can stop a sign-out.

#include <chrono>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace net {

struct SignOutNeighbours {
  // Cancels the running group-challenge uploads and asks the service to abort them (and, with
  // `stored_jobs`, the uploads on record), each within `limit`; returns once all have ended or
  // `limit` plus a second has passed.
  std::function<boost::asio::awaitable<void>(std::chrono::milliseconds limit, bool stored_jobs)> reset_group_uploads;
  // Forgets the picked files, drops the ended upload jobs and empties the upload ledger.
  std::function<void()> forget_group_uploads;
  // Empties the record of an account deletion seen in this process.
  std::function<void()> forget_seen_deletion;
  // Stops showing the account news and offers on this computer.
  std::function<void(const std::string& account_id)> switch_off_promotions;
  // Forgets an identity link that still waits for the student's confirmation.
  std::function<void()> forget_pending_link;
};

}  // namespace net
