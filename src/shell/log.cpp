#include "shell/log.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "core/time.hpp"
#include "shell/log_masking.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

// A text must not start a line of its own: CR and LF are written as "\r" and "\n".
std::string escape_line_breaks(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 1);
  for (const char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

std::mutex& clock_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const core::Clock>& clock_slot() {
  static std::shared_ptr<const core::Clock> clock;
  return clock;
}

std::shared_ptr<const core::Clock> log_clock() {
  std::lock_guard lock{clock_mutex()};
  return clock_slot();
}

std::chrono::system_clock::time_point now() {
  auto clock = log_clock();
  return clock ? clock->wall_now() : std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point mono_now() {
  auto clock = log_clock();
  return clock ? clock->mono_now() : std::chrono::steady_clock::now();
}

// The causes written by log_held, with when each was last written, and the lines each scope
// wrote and held back in its current hold-off.
struct HeldCauses {
  static constexpr std::size_t kMost = 256;
  struct Scope {
    std::chrono::steady_clock::time_point since;
    std::chrono::nanoseconds hold_off{};
    std::size_t written = 0;
    std::size_t held = 0;
  };
  std::mutex mutex;
  std::map<std::string, std::chrono::steady_clock::time_point> written;
  std::map<std::string, Scope, std::less<>> scopes;
  // The scopes holding lines back, so that a line of the log looks for due counts only then.
  std::atomic<std::size_t> holding{0};
};
HeldCauses& held_causes() {
  static HeldCauses h;
  return h;
}

// A line the held log is to write once its lock is let go.
struct HeldLine {
  std::string scope, text;
};

HeldLine held_count_line(std::string scope, std::size_t held) {
  return {std::move(scope), std::to_string(held) + " more held"};
}

// Ends the hold-off of each scope whose hold-off has passed at `at` (of every scope with `all`),
// taking the count of the lines it held back. Called holding the mutex.
void end_hold_offs(HeldCauses& held, std::chrono::steady_clock::time_point at, bool all, std::vector<HeldLine>& lines) {
  for (auto it = held.scopes.begin(); it != held.scopes.end();) {
    if (!all && at - it->second.since < it->second.hold_off) {
      ++it;
      continue;
    }
    if (it->second.held > 0) {
      lines.push_back(held_count_line(it->first, it->second.held));
      --held.holding;
    }
    it = held.scopes.erase(it);
  }
}

// The scope, then the masked text with each run of digits written as one "#".
std::string cause_of(std::string_view scope, std::string_view text) {
  const std::string masked = mask_secrets(std::string(text));
  std::string key(scope);
  key += '\0';
  for (std::size_t i = 0; i < masked.size(); ++i) {
    const bool digit = masked[i] >= '0' && masked[i] <= '9';
    if (!digit) {
      key += masked[i];
    } else if (i == 0 || !(masked[i - 1] >= '0' && masked[i - 1] <= '9')) {
      key += '#';
    }
  }
  return key;
}

// A held text as written: a failure's text can carry a whole answer a service sent (a message
// of a megabyte), which would make one huge line and, as a cause, stay in memory; its head
// says what went wrong, so only the head is kept, cut where a character begins.
std::string held_text(std::string_view text) {
  constexpr std::size_t kMost = 2048;
  if (text.size() <= kMost) return std::string(text);
  std::size_t cut = kMost;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += "... (" + std::to_string(text.size()) + " bytes in all)";
  return out;
}

// One lock for the log directory and the whole file step, so that two lines never rotate
// at the same moment or interleave in the file.
std::mutex& file_mutex() {
  static std::mutex m;
  return m;
}

std::optional<fs::path>& dir_slot() {
  static std::optional<fs::path> dir;
  return dir;
}

void append_to_file(std::string_view line) {
  std::lock_guard lock{file_mutex()};
  const auto& dir = dir_slot();
  if (!dir) return;

  std::error_code ec;
  fs::create_directories(*dir, ec);

  const fs::path file = *dir / log_detail::file_name;
  if (const auto size = fs::file_size(file, ec); !ec && size >= log_detail::rotate_at) {
    fs::rename(file, *dir / log_detail::older_file_name, ec);
  }

  auto out = platform::files::File::open(file, platform::files::Mode::append, std::filesystem::perms(0644));
  if (!out) return;
  (void)out->write_all(line);
}

void write_line(std::string_view scope, std::string_view text) noexcept {
  try {
    std::string line = core::rfc3339_millis(now());
    line.reserve(line.size() + scope.size() + text.size() + 4);
    line += " [";
    line += scope;
    line += "] ";
    line += text;
    // Masking sees the raw breaks, which end a value; escaping them afterwards cannot
    // uncover anything, as a masked value never holds one.
    line = escape_line_breaks(mask_secrets(std::move(line)));
    line += '\n';

    std::fwrite(line.data(), 1, line.size(), stderr);
    append_to_file(line);
  } catch (...) {
    // The log never fails toward its caller.
  }
}

// Writes the counts of the scopes that held lines back, those whose hold-off has passed (every
// one with `all`): a burst of failures that stops is followed by no more of them, so the count
// comes with the next line of any scope.
void write_held_counts(bool all) noexcept {
  try {
    auto& held = held_causes();
    if (held.holding == 0) return;
    std::vector<HeldLine> lines;
    {
      const auto at = mono_now();
      std::lock_guard lock(held.mutex);
      end_hold_offs(held, at, all, lines);
    }
    for (const auto& line : lines) write_line(line.scope, line.text);
  } catch (...) {
    // The log never fails toward its caller.
  }
}

}  // namespace

void log_line(std::string_view scope, std::string_view text) noexcept {
  write_held_counts(false);
  write_line(scope, text);
}

void write_held_counts() noexcept { write_held_counts(true); }

void log_once(std::string_view scope, std::string_view text) noexcept {
  try {
    static std::mutex mutex;
    static std::set<std::string> said;
    std::string key;
    key.reserve(scope.size() + text.size() + 1);
    key.append(scope).append(1, '\0').append(text);
    {
      std::lock_guard lock(mutex);
      if (!said.insert(std::move(key)).second) return;
    }
    log_line(scope, text);
  } catch (...) {
    // The log never fails toward its caller.
  }
}

void log_held(std::string_view scope, std::string_view full_text, std::chrono::nanoseconds hold_off) noexcept {
  try {
    const std::string text = held_text(full_text);
    std::string cause = cause_of(scope, text);
    const auto at = mono_now();
    std::vector<HeldLine> lines;
    bool write = false;
    {
      auto& held = held_causes();
      std::lock_guard lock(held.mutex);
      // A scope whose hold-off has passed starts afresh, and says first how many it held back.
      end_hold_offs(held, at, false, lines);
      const auto known = held.written.find(cause);
      if (known == held.written.end() || at - known->second >= hold_off) {
        auto window = held.scopes.find(scope);
        if (window == held.scopes.end()) {
          // Past that many scopes at once, the one held longest is let go, its count said.
          if (held.scopes.size() >= HeldCauses::kMost) {
            auto oldest = std::min_element(held.scopes.begin(), held.scopes.end(), [](const auto& a, const auto& b) {
              return a.second.since < b.second.since;
            });
            if (oldest->second.held > 0) {
              lines.push_back(held_count_line(oldest->first, oldest->second.held));
              --held.holding;
            }
            held.scopes.erase(oldest);
          }
          window = held.scopes.emplace(std::string(scope), HeldCauses::Scope{at, hold_off}).first;
        }
        if (window->second.written >= log_detail::held_lines_per_scope) {
          // Texts that differ in more than digits (an id in letters) are new causes each: the
          // scope's lines are bounded, whatever the text, so they cannot push the log's history out.
          if (window->second.held++ == 0) ++held.holding;
        } else {
          ++window->second.written;
          write = true;
          std::erase_if(held.written, [&](const auto& entry) { return at - entry.second >= hold_off; });
          // Past that many causes at once, the oldest is let go: the log takes a line again
          // sooner, and the memory stays small.
          if (held.written.size() >= HeldCauses::kMost) {
            auto oldest = std::min_element(held.written.begin(), held.written.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
            held.written.erase(oldest);
          }
          held.written[std::move(cause)] = at;
        }
      }
    }
    for (const auto& line : lines) write_line(line.scope, line.text);
    if (write) write_line(scope, text);
  } catch (...) {
    // The log never fails toward its caller.
  }
}

bool set_log_dir(std::filesystem::path dir) {
  if (dir.empty()) return false;
  std::lock_guard lock{file_mutex()};
  auto& slot = dir_slot();
  if (slot) return false;
  slot = std::move(dir);
  return true;
}

namespace log_detail {

void set_clock(std::shared_ptr<const core::Clock> clock) {
  std::lock_guard lock{clock_mutex()};
  clock_slot() = std::move(clock);
}

void reset_log_dir() {
  {
    std::lock_guard lock{file_mutex()};
    dir_slot().reset();
  }
  auto& held = held_causes();
  std::lock_guard lock(held.mutex);
  held.written.clear();
  held.scopes.clear();
  held.holding = 0;
}

}  // namespace log_detail
}  // namespace shell
