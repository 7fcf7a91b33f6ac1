#pragma once

// Ids that become file or folder names (application ids of will files, the brand, user key
// and tab segments of queued lines, the folders of drafts and unsent answers) must be plain
// path segments: 1 to 64 characters, each an ASCII letter, an ASCII digit, "_" or "-". So no
// dot, slash, backslash or other character can steer a path out of its folder.

#include <set>
#include <span>
#include <string>
#include <string_view>

namespace core {

inline constexpr std::size_t kMaxPathSegment = 64;

// True when `text` follows the rule above.
bool is_path_segment(std::string_view text);

// Adds to `into` each of `texts` that follows the rule; the others are skipped silently.
void is_path_segment(std::span<const std::string> texts, std::set<std::string>& into);

}  // namespace core

// The exam and recording code still names these by its own namespace; these go once that code
// names core:: itself.
namespace exam {
using core::is_path_segment;
using core::kMaxPathSegment;
}  // namespace exam
