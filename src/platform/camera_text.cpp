// The text rules of the Windows camera reads (the device listing and "reg query"), kept
// apart from the child processes so that every build tests them.
#include <algorithm>
#include <optional>
#include <vector>

#include "platform/camera.hpp"

namespace platform {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Calls `each` with every line: split at line feeds, one carriage return before a line feed
// dropped.
template <typename F>
void for_each_line(std::string_view text, F&& each) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    each(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The first `wanted` words of a line, fewer when it has fewer.
std::vector<std::string_view> first_words(std::string_view line, std::size_t wanted) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (words.size() < wanted) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) break;
    std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

}  // namespace

std::size_t count_video_lines(std::string_view listing) {
  constexpr std::string_view mark = "(video)";
  std::size_t count = 0;
  for_each_line(listing, [&](std::string_view line) {
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    if (line.ends_with(mark)) ++count;
  });
  return count;
}

ConsentValue consent_from_reg_output(std::string_view output) {
  std::optional<ConsentValue> found;
  for_each_line(output, [&](std::string_view line) {
    if (found) return;
    auto words = first_words(line, 3);
    if (words.size() < 3 || !same_ignoring_case(words[0], "Value") || !same_ignoring_case(words[1], "REG_SZ")) return;
    if (same_ignoring_case(words[2], "Deny"))
      found = ConsentValue::deny;
    else if (same_ignoring_case(words[2], "Allow"))
      found = ConsentValue::allow;
  });
  return found.value_or(ConsentValue::unknown);
}

}  // namespace platform
