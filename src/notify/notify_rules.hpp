#pragma once
// The notification task's decisions, free of the world: which rows are new, which are raised,
// told to the desk, dropped or held through an exam, and what the marks become.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "notify/marks.hpp"
#include "notify/notification.hpp"
#include "platform/desktop_notifications.hpp"

namespace notify {

// How new rows reach the student at this look.
enum class Route {
  off,   // Settings say notifications are off
  desk,  // the main window has the keyboard focus and draws its own toasts
  os,    // desktop notifications
  held,  // an exam window is open (or its recording is still finishing)
};

std::string_view reason_text(Route route);

// The outcome of one look over the list.
struct Decision {
  std::vector<Notification> raise;    // through the system, oldest first
  std::vector<Notification> kept;     // told to the desk
  std::vector<Notification> dropped;  // promotional rows while news and offers are off
  std::vector<Notification> hold;
  std::optional<Marks> store;
  bool first_look = false;
};

// The rows later than the marks' threshold (raisedThrough, else firstSeenAt) other than
// raisedId, oldest first; none without a threshold that parses.
std::vector<Notification> new_rows(const std::vector<Notification>& rows, const Marks& marks);

// The row with the latest time (the first of equal times; the first row when none has
// one); none for no rows.
std::optional<Notification> newest_row(const std::vector<Notification>& rows);

// Kept: every row when news and offers are allowed, else the rows that are not promotional.
std::pair<std::vector<Notification>, std::vector<Notification>> split_promotional(std::vector<Notification> rows,
                                                                                  bool promotions);

Decision decide_rows(const std::vector<Notification>& rows, Marks marks, const std::string& now, Route route,
                     bool promotions);

// Adds a row to the held ones: no twice by id, oldest first, the 10 newest kept.
void hold_row(std::vector<Notification>& held, Notification row);

inline constexpr std::size_t kMostHeld = 10;

// One notification for rows held through an exam: title and body.
platform::DesktopNotice held_summary(const std::vector<Notification>& kept);

}  // namespace notify
