/*
 * Turns the portal's exam records and a given present into opening, closing, writing and
 * submission times plus the flags derived from them. compute_exam_window picks an anchor instant,
 * from the scheduled start, the student's own start or the present, and measures the lengths from
 * it. When the request carries server timing, overlay then replaces the local values with the
 * server's wherever those are present and readable. No state is shared between calls and the clock
 * is never read here, so equal arguments give equal answers as long as the time zone database is
 * the same.
 */
#include "exam/time_window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <date/tz.h>

#include "core/instant.hpp"
#include "core/saturating.hpp"

namespace exam {

namespace {

using core::sat_add;
using core::sat_sub;

constexpr std::int64_t kTenYearsMs = 315'360'000'000;  // 3,650 days: the rehearsal stretch
constexpr std::int64_t kSubmitMarginMs = 15'000;
// Extends can_write past exam_ends_at, but moves neither that time nor the submit deadline.
constexpr std::int64_t kWriteGraceMs = 120'000;
constexpr std::int64_t kDayMs = 86'400'000;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  // Empty pieces are kept and the result has at least one element: "a--b" split at '-' gives "a",
  // "" and "b".
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// A decimal integer with an optional sign that fits [lo, hi].
std::optional<int> small_int(std::string_view s, int lo, int hi) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // Checked after each digit, so v stays far from overflow however long the text is; leading
    // zeros still pass.
    if (v > 100000) return std::nullopt;
  }
  if (negative) v = -v;
  if (v < lo || v > hi) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<date::local_seconds> parse_wall_clock(std::string_view text) {
  text = trim(text);
  auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto day_part = split(text.substr(0, space), '-');
  auto time_part = split(text.substr(space + 1), ':');
  // Pieces beyond those needed are ignored, which is how "09:30:15" reads as 09:30. A second blank
  // between date and time stays in the hour piece, and small_int rejects it.
  if (day_part.size() < 3 || time_part.size() < 2) return std::nullopt;
  auto day = small_int(day_part[0], -128, 127);
  auto month = small_int(day_part[1], -128, 127);
  auto year = small_int(day_part[2], -32768, 32767);
  auto hour = small_int(time_part[0], -128, 127);
  auto minute = small_int(time_part[1], -128, 127);
  if (!day || !month || !year || !hour || !minute) return std::nullopt;
  // The sign checks must come before the casts to unsigned below. Days too large for their month,
  // such as 31-02, are left to ymd.ok().
  if (*year < 0 || *year > 9999 || *month < 1 || *month > 12 || *day < 1 || *hour > 23 || *hour < 0 || *minute > 59 ||
      *minute < 0) {
    return std::nullopt;
  }
  date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                           date::day{static_cast<unsigned>(*day)}};
  if (!ymd.ok()) return std::nullopt;
  return date::local_days(ymd) + std::chrono::hours(*hour) + std::chrono::minutes(*minute);
}

// The zone by name, else "Europe/London", else none (UTC). The database is read once, on
// first use; its lookups throw for unknown names.
const date::time_zone* find_zone(const std::string& name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
  }
  try {
    return date::locate_zone("Europe/London");
  } catch (const std::exception&) {
  }
  return nullptr;
}

std::int64_t to_ms(date::sys_seconds t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::int64_t local_to_ms(date::local_seconds local, const date::time_zone* zone) {
  if (zone) {
    try {
      // In a gap and in an overlap alike the offset before the change counts: a skipped time
      // lands after the gap, a repeated one on its first occurrence.
      date::local_info info = zone->get_info(local);
      // London skips 01:30 on 30-03-2025: the first offset is 0, giving 01:30 UTC, shown there as
      // 02:30. On 26-10-2025 01:30 occurs twice; the first offset is one hour, giving 00:30 UTC.
      return to_ms(date::sys_seconds{local.time_since_epoch() - info.first.offset});
    } catch (const std::exception&) {
    }
  }
  return to_ms(date::sys_seconds{local.time_since_epoch()});
}

// A portal length (hours or minutes) in milliseconds, cut toward zero and held at the limits
// of 64 bits; 0 when there is none or it is not a number.
std::int64_t length_ms(const std::optional<double>& value, double unit_ms) {
  if (!value || std::isnan(*value)) return 0;
  double ms = *value * unit_ms;
  if (std::isnan(ms)) return 0;
  // Converting a double outside the 64-bit range is undefined, so both limits, infinities
  // included, are handled before the cast.
  if (ms >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (ms < -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(ms));
}

// Division truncates toward zero, so a negative remainder needs one day less: -1 ms belongs to day
// -1, not day 0.
std::int64_t floor_day(std::int64_t ms) { return ms / kDayMs - ((ms % kDayMs) < 0 ? 1 : 0); }

std::optional<std::int64_t> instant(const std::optional<std::string>& text) {
  return text ? parse_instant_ms(*text) : std::nullopt;
}

bool is_rehearsal_country(const WindowRequest& req) {
  if (!req.apply_test_country || !req.country_iso2 || req.country_iso2->size() != 2) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower((*req.country_iso2)[0]) == 'k' && lower((*req.country_iso2)[1]) == 'u';
}

std::int64_t submit_deadline(std::int64_t ends, std::int64_t closes) {
  // If writing would run up to or past the close, the deadline is 15 s before the close: both at
  // 10:00:00 gives 09:59:45.
  return ends < closes ? ends : sat_sub(closes, kSubmitMarginMs);
}

void overlay(ExamWindow& w, const ServerTiming& t, std::int64_t now) {
  // The times are replaced first, because the deadline and the flags further down are worked out
  // from them. Text that does not parse leaves the local value standing.
  std::optional<std::int64_t> server_now = instant(t.server_now);
  if (auto open = instant(t.window_open)) w.opens_at = *open;
  if (auto close = instant(t.window_close)) w.closes_at = *close;
  if (auto end = instant(t.effective_end)) {
    w.exam_ends_at = *end;
  } else if (server_now && t.remaining_ms) {
    // Used only without a readable effective end; a negative remainder counts as zero, so the end
    // is never before server_now.
    w.exam_ends_at = sat_add(*server_now, std::max<std::int64_t>(*t.remaining_ms, 0));
  }
  w.submit_deadline = submit_deadline(w.exam_ends_at, w.closes_at);

  bool recomputed = false;
  // An absent can_start equals neither true nor false, so it reaches the last branch and keeps the
  // local answer.
  if (t.can_start == true) {
    w.can_start = true;
    w.awaiting_open = false;
  } else if (t.can_start == false) {
    // A refusal stands once the server's own time has reached the opening. Otherwise it is taken
    // as "not yet" and worked out again from now: opening 10:00:00, server 09:59:50, now 10:00:05
    // gives can_start true.
    if (server_now && *server_now >= w.opens_at) {
      w.can_start = false;
      w.awaiting_open = false;
    } else {
      recomputed = true;
      w.can_start = w.opens_at <= now && now < w.closes_at;
      w.awaiting_open = now < w.opens_at;
    }
  } else {
    w.awaiting_open = !w.can_start && now < w.opens_at;
  }

  if (t.can_write) w.can_write = *t.can_write;
  if (t.can_submit) w.can_submit = *t.can_submit;
  w.has_extension = t.has_extension ? *t.has_extension : t.active_extension.has_value();

  if (server_now || recomputed) {
    // After a recomputation the later of the two clocks decides. This must follow the can_write
    // assignment, since permission to write keeps the window from counting as closed.
    std::int64_t reference = recomputed ? (server_now ? std::max(now, *server_now) : now) : *server_now;
    w.closed = reference >= w.closes_at && !w.can_write;
  }

  if (t.active_extension) {
    w.extra_minutes = t.active_extension->minutes;
    w.extra_reason = t.active_extension->reason;
    w.extra_ends_at = instant(t.active_extension->ends_at);
  } else {
    w.extra_minutes.reset();
    w.extra_reason.reset();
    w.extra_ends_at.reset();
  }
  w.server_now = server_now;
  w.from_server = true;
}

}  // namespace

std::int64_t corrected_now(std::int64_t system_ms, std::int64_t offset_ms) {
  // The clamp comes before the offset, so a negative offset can still give a negative result.
  return sat_add(std::max<std::int64_t>(system_ms, 0), offset_ms);
}

std::optional<std::int64_t> read_wall_clock_ms(std::string_view text, const std::optional<std::string>& zone) {
  auto local = parse_wall_clock(text);
  if (!local) return std::nullopt;
  return local_to_ms(*local, zone ? find_zone(*zone) : nullptr);
}

ExamWindow compute_exam_window(const WindowRequest& req, std::int64_t now) {
  const Session& s = req.session;
  const bool rehearsal = is_rehearsal_country(req);
  const bool global = s.tz == "global";

  std::optional<std::int64_t> start;
  if (s.start_time && !trim(*s.start_time).empty()) {
    start = read_wall_clock_ms(
        *s.start_time, global ? std::nullopt : std::optional<std::string>(req.country_tz.value_or("Europe/London")));
  }
  // A fixed exam stays tied to its scheduled start however late the student begins; without a
  // readable start it cannot be fixed.
  const bool fixed = !rehearsal && s.exam_duration_calculation == "fixed" && start;

  std::int64_t anchor = start.value_or(now);
  // For a start scheduled at 10:00 and a student who began at 10:20, a non-fixed window is
  // measured from 10:20.
  if (auto started = instant(req.exam_start); started && !fixed) anchor = *started;

  const std::int64_t window = length_ms(req.exam.duration, 3'600'000.0);
  const std::int64_t writing = length_ms(req.exam.exam_time, 60'000.0);

  ExamWindow w;
  w.closes_at = sat_add(anchor, rehearsal ? kTenYearsMs : window);
  w.opens_at = rehearsal ? sat_sub(anchor, kTenYearsMs) : anchor;
  if ((rehearsal || s.exam_duration_calculation == "dynamic") && !req.exam_start) {
    // Before the student starts, the end moves with the present but not past the close: close
    // 12:00, now 10:30 and 120 minutes of writing give 12:00, not 12:30.
    w.exam_ends_at = std::min(w.closes_at, sat_add(now, writing));
  } else {
    w.exam_ends_at = sat_add(anchor, writing);
  }

  if (auto day = instant(s.date); day && s.start_time) {
    // Read as UTC on purpose, to compare the calendar day as written: 00:30 on 25 June in London
    // is still 24 June in UTC and would look like a mismatch.
    if (auto utc_start = read_wall_clock_ms(*s.start_time, std::nullopt)) {
      w.session_date_disagrees = floor_day(*day) != floor_day(*utc_start);
    }
  }

  w.submit_deadline = submit_deadline(w.exam_ends_at, w.closes_at);
  w.can_start = w.opens_at <= now && now < w.closes_at;
  w.closed = now >= w.closes_at;
  w.can_write = w.opens_at <= now && now < sat_add(w.exam_ends_at, kWriteGraceMs);
  w.can_submit = now >= w.opens_at;
  w.awaiting_open = now < w.opens_at;
  w.test_country_applied = rehearsal;

  // Comes last, because it overwrites fields set above and falls back on them where the server is
  // silent.
  if (req.server_timing) overlay(w, *req.server_timing, now);
  return w;
}

}  // namespace exam
