/*
 * Reads the signed-in account, alone or joined with the entered olympiad, from the shared session
 * under its read lock, and answers none when a needed part is missing or empty.
 */
#include "notify/student_key.hpp"

#include "net/net.hpp"

namespace notify {

boost::asio::awaitable<std::optional<std::string>> current_account(net::Net& net) {
  auto guard = co_await net.session_lock.read();
  if (!net.session.main || net.session.main->account_id.empty()) co_return std::nullopt;
  co_return net.session.main->account_id;
}

boost::asio::awaitable<std::optional<StudentKey>> notify_student_key(net::Net& net) {
  auto guard = co_await net.session_lock.read();
  const auto& s = net.session;
  if (!s.main || s.main->account_id.empty() || !s.entered_olympiad || s.entered_olympiad->empty())
    co_return std::nullopt;
  // Account 42 in olympiad abc gives the key 42/abc.
  co_return StudentKey{s.main->account_id + "/" + *s.entered_olympiad, s.main->account_id};
}

}  // namespace notify
