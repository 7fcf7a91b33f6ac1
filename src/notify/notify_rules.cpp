/*
 * Works out, from the rows, the marks, the route and the promotions setting alone, what one look
 * does. decide_rows filters the list through new_rows, splits off promotional rows and returns the
 * marks to store, while hold_row and held_summary serve the rows kept back during an exam. Nothing
 * here reads a file or a clock, so the caller passes the time in and carries the decision out.
 */
#include "notify/notify_rules.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace notify {

namespace {
// Stable by time, oldest first; rows without a time sort as the oldest.
void sort_by_time(std::vector<Notification>& rows) {
  // An empty optional compares less than any time, which puts rows without one first.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Notification& a, const Notification& b) { return row_time(a) < row_time(b); });
}
}  // namespace

std::string_view reason_text(Route route) {
  switch (route) {
    case Route::off:
      return "notifications are turned off in Settings";
    case Route::desk:
      return "the desk is in front, so it draws the toast itself";
    case Route::os:
      return "raised";
    case Route::held:
      return "an exam window is open";
  }
  return "";
}

// The comparison is strict: with a threshold of 10:00:00Z a row of 10:00:00Z is old and one of
// 10:00:01Z is new. A raised_through that does not parse gives no rows; first_seen_at is not tried
// in its place.
std::vector<Notification> new_rows(const std::vector<Notification>& rows, const Marks& marks) {
  const auto& threshold_text = marks.raised_through ? marks.raised_through : marks.first_seen_at;
  if (!threshold_text) return {};
  auto threshold = parse_time(*threshold_text);
  if (!threshold) return {};
  std::vector<Notification> out;
  for (const auto& row : rows) {
    auto at = row_time(row);
    if (at && *at > *threshold && row.id != marks.raised_id) out.push_back(row);
  }
  sort_by_time(out);
  return out;
}

std::optional<Notification> newest_row(const std::vector<Notification>& rows) {
  if (rows.empty()) return std::nullopt;
  const Notification* best = nullptr;
  std::optional<RowTime> best_time;
  for (const auto& row : rows) {
    auto at = row_time(row);
    if (at && (!best_time || *at > *best_time)) {
      best = &row;
      best_time = at;
    }
  }
  return best ? *best : rows.front();
}

std::pair<std::vector<Notification>, std::vector<Notification>> split_promotional(std::vector<Notification> rows,
                                                                                  bool promotions) {
  std::vector<Notification> kept, dropped;
  for (auto& row : rows) (promotions || !row.promotional ? kept : dropped).push_back(std::move(row));
  return {std::move(kept), std::move(dropped)};
}

Decision decide_rows(const std::vector<Notification>& rows, Marks marks, const std::string& now, Route route,
                     bool promotions) {
  Decision d;
  auto advance_to_newest = [&] {
    if (auto newest = newest_row(rows)) advance_to(marks, *newest);
  };
  // With neither stamp there is nothing to compare with, so the whole list counts as old and only
  // the marks are stored.
  if (!marks.first_seen_at && !marks.raised_through) {
    d.first_look = true;
    marks.first_seen_at = now;
    advance_to_newest();
    d.store = marks;
    return d;
  }
  bool filled = false;
  if (!marks.first_seen_at) {
    marks.first_seen_at = marks.raised_through;
    filled = true;
  }
  auto fresh = new_rows(rows, marks);
  // The marks are not advanced here, so rows held now are found new again at the next look.
  if (fresh.empty() || route == Route::held) {
    d.hold = std::move(fresh);
    if (filled) d.store = marks;
    return d;
  }
  // Must follow new_rows, which needs the old threshold. It goes by the whole list, so dropped
  // promotional rows are passed as well.
  advance_to_newest();
  auto [kept, dropped] = split_promotional(std::move(fresh), promotions);
  if (route == Route::os) d.raise = kept;
  d.kept = std::move(kept);
  d.dropped = std::move(dropped);
  d.store = marks;
  return d;
}

// A row whose id is already held is ignored, even if its text has changed. With ten held, an
// eleventh pushes out the oldest, which may be the row just added.
void hold_row(std::vector<Notification>& held, Notification row) {
  if (std::any_of(held.begin(), held.end(), [&](const Notification& h) { return h.id == row.id; })) return;
  held.push_back(std::move(row));
  sort_by_time(held);
  while (held.size() > kMostHeld) held.erase(held.begin());
}

// Expects at least one row. Three rows give "You have 3 new notifications" and the newest title
// followed by ", and 2 more."
platform::DesktopNotice held_summary(const std::vector<Notification>& kept) {
  if (kept.size() == 1) return {kept.front().title, kept.front().short_text};
  auto newest = newest_row(kept);
  std::string title = newest ? newest->title : "Notification";
  return {fmt::format("You have {} new notifications", kept.size()),
          fmt::format("{}, and {} more.", title, kept.size() - 1)};
}

}  // namespace notify
