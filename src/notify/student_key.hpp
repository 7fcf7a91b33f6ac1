#pragma once

// Who the notification marks belong to: the signed-in student in the olympiad entered, as
// "<account id>/<organization>", so one student keeps separate marks for each olympiad.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace net {
class Net;
}

namespace notify {

struct StudentKey {
  std::string key;         // "<account id>/<organization>"
  std::string account_id;  // the first half, for the news-and-offers check
  friend bool operator==(const StudentKey&, const StudentKey&) = default;
};

// The main session's account id, read under the session lock; none when nobody is signed
// in or the id is empty.
boost::asio::awaitable<std::optional<std::string>> current_account(net::Net& net);

// The key of the signed-in student in the olympiad entered; none when nobody is signed in or
// no olympiad is entered.
boost::asio::awaitable<std::optional<StudentKey>> notify_student_key(net::Net& net);

}  // namespace notify
