#include "shell/log.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "base/files.hpp"
#include "config/build_settings.hpp"
#include "core/time.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view redacted = "[redacted]";

// ---- masking ------------------------------------------------------------------------

// The Unicode White_Space set.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 sequence at `pos`; returns the code point and its length. A byte that does
// not start a well-formed sequence counts as one character that is not white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return {0xFFFD, 1};
  }
  if (pos + len > s.size()) return {0xFFFD, 1};
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

bool is_terminator_byte(char c) {
  switch (c) {
    case '"':
    case '&':
    case '\'':
    case ')':
    case ',':
    case ';':
    case '<':
    case '>':
    case ']':
    case '}':
      return true;
    default:
      return false;
  }
}

// End of the value that starts at `pos`: the first terminator or the end of the line. A
// backslash right before a double quote also ends it, so an escaped JSON string inside a
// text keeps its escape.
std::size_t value_end(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    if (is_terminator_byte(s[pos])) return pos;
    if (s[pos] == '\\' && pos + 1 < s.size() && s[pos + 1] == '"') return pos;
    const auto [cp, len] = decode_at(s, pos);
    if (is_unicode_space(cp)) return pos;
    pos += len;
  }
  return pos;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t find_marker(std::string_view s, std::string_view marker, std::size_t from, bool any_case) {
  if (!any_case) return s.find(marker, from);
  if (marker.empty() || s.size() < marker.size()) return std::string_view::npos;
  for (std::size_t i = from; i + marker.size() <= s.size(); ++i) {
    std::size_t k = 0;
    while (k < marker.size() && ascii_lower(s[i + k]) == ascii_lower(marker[k])) ++k;
    if (k == marker.size()) return i;
  }
  return std::string_view::npos;
}

// Keeps every occurrence of `marker` and masks the value right after it.
std::string mask_after(std::string_view s, std::string_view marker, bool any_case) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t at; (at = find_marker(s, marker, pos, any_case)) != std::string_view::npos;) {
    const std::size_t start = at + marker.size();
    const std::size_t end = value_end(s, start);
    out.append(s, pos, start - pos);
    if (end > start) out += redacted;
    pos = end;
  }
  out.append(s, pos);
  return out;
}

bool is_field_padding(char c) { return c == ' ' || c == '"' || c == '\\'; }

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// How the value of a field begins: at once, or (`after_scheme`) after a word and blanks that
// name how the credential is given ("Bearer ", "Basic "), which are kept. A word with nothing
// after it is the value itself.
std::size_t value_start(std::string_view s, std::size_t q, bool after_scheme) {
  if (!after_scheme) return q;
  std::size_t word = q;
  while (word < s.size() && is_token_char(s[word])) ++word;
  std::size_t next = word;
  while (next < s.size() && s[next] == ' ') ++next;
  if (word == q || next == word || value_end(s, next) == next) return q;
  return next;
}

// End of a quoted value that starts at `pos`, its opening quote written after `escapes`
// backslashes (none in JSON, one in JSON inside a JSON string, and so on): the closing quote
// with as many, its own backslashes left out. A quote inside the value carries more. Without
// a closing quote the value runs to the end of the line.
std::size_t quoted_end(std::string_view s, std::size_t pos, std::size_t escapes) {
  const std::size_t step = escapes + 1;
  std::size_t run = 0;  // backslashes right before s[i]
  for (std::size_t i = pos; i < s.size(); ++i) {
    if (s[i] == '\n' || s[i] == '\r') return i;
    if (s[i] == '"' && (run + 1) % step == 0 && ((run + 1) / step) % 2 == 1) return i - std::min(run, escapes);
    run = s[i] == '\\' ? run + 1 : 0;
  }
  return s.size();
}

// Keeps every occurrence of the field `name` and masks its value when a separator follows:
// name, any spaces and quotes, one of `separators`, any spaces and quotes, value (a quoted
// value to its closing quote).
std::string mask_field(std::string_view s, std::string_view name, std::string_view separators, bool any_case = false,
                       bool after_scheme = false) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t at; (at = find_marker(s, name, pos, any_case)) != std::string_view::npos;) {
    std::size_t q = at + name.size();
    while (q < s.size() && is_field_padding(s[q])) ++q;
    if (q >= s.size() || separators.find(s[q]) == std::string_view::npos) {
      out.append(s, pos, at + name.size() - pos);
      pos = at + name.size();
      continue;
    }
    ++q;
    while (q < s.size() && s[q] == ' ') ++q;
    // A value in quotes runs to its closing quote: a password may hold blanks, commas or an
    // escaped quote, and what follows the first of them is as secret as what comes before.
    std::size_t opener = q;
    while (opener < s.size() && s[opener] == '\\') ++opener;
    const bool quoted = opener < s.size() && s[opener] == '"';
    const std::size_t escapes = opener - q;
    if (quoted) {
      q = opener + 1;
    } else {
      while (q < s.size() && is_field_padding(s[q])) ++q;
    }
    q = value_start(s, q, after_scheme);
    const std::size_t end = quoted ? quoted_end(s, q, escapes) : value_end(s, q);
    out.append(s, pos, q - pos);
    if (end > q) out += redacted;
    pos = end;
  }
  out.append(s, pos);
  return out;
}

// Keeps the services' token prefix wherever it appears and masks the token characters after it.
std::string mask_prefixed_tokens(std::string_view s, std::string_view prefix) {
  if (prefix.empty()) return std::string{s};
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t at; (at = s.find(prefix, pos)) != std::string_view::npos;) {
    const std::size_t start = at + prefix.size();
    std::size_t end = start;
    while (end < s.size() && is_token_char(s[end])) ++end;
    out.append(s, pos, start - pos);
    if (end > start) out += redacted;
    pos = end;
  }
  out.append(s, pos);
  return out;
}

// ---- line ---------------------------------------------------------------------------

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

// The causes written by log_held, with when each was last written.
struct HeldCauses {
  static constexpr std::size_t kMost = 256;
  std::mutex mutex;
  std::map<std::string, std::chrono::steady_clock::time_point> written;
};
HeldCauses& held_causes() {
  static HeldCauses h;
  return h;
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

}  // namespace

std::string mask_secrets(std::string line) {
  line = mask_after(line, "access_token=", false);
  line = mask_after(line, "X-Amz-Signature=", false);
  line = mask_after(line, "x-amz-signature=", false);
  line = mask_after(line, "X-Amz-Security-Token=", true);
  line = mask_field(line, "refreshToken", ":=");
  for (const std::string_view name : {"access_token", "refresh_token", "id_token"}) {
    line = mask_field(line, name, ":");
  }
  // The client's own credentials, as its requests and records carry them.
  for (const std::string_view name : {"accessToken", "tenantRefreshToken", "grantSecret", "linkToken", "password"}) {
    line = mask_field(line, name, ":=");
  }
  // The sign-in's proofs: Google's, the verifier of a code, the registration token, and the
  // secret and code of the token request and the redirect.
  for (const std::string_view name : {"idToken", "codeVerifier", "\"token", "client_secret", "code_verifier"}) {
    line = mask_field(line, name, ":=");
  }
  for (const std::string_view marker : {"?code=", "&code=", "?token=", "&token="}) {
    line = mask_after(line, marker, false);
  }
  line = mask_field(line, "x-recording-token", ":=", true);
  line = mask_field(line, "Authorization", ":=", true, true);
  return mask_prefixed_tokens(line, config::build::token_prefix);
}

void log_line(std::string_view scope, std::string_view text) noexcept {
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
    {
      auto& held = held_causes();
      std::lock_guard lock(held.mutex);
      if (auto it = held.written.find(cause); it != held.written.end() && at - it->second < hold_off) return;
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
    log_line(scope, text);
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
}

}  // namespace log_detail
}  // namespace shell
