#include "record/environment_names.hpp"

#include <array>

namespace record {

std::string alnum_lower(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (char c : text) {
    if (c >= 'A' && c <= 'Z')
      folded.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      folded.push_back(c);
  }
  return folded;
}

bool is_virtual_camera(std::string_view name) {
  static constexpr std::array<std::string_view, 12> words{
      "OBS",     "ManyCam",         "Snap Camera", "CamTwist", "XSplit", "mmhmm",
      "Virtual", "Reincubate Camo", "EpocCam",     "Iriun",    "NDI",    "Screen Capture Recorder"};
  const std::string folded = alnum_lower(name);
  for (auto word : words)
    if (folded.find(alnum_lower(word)) != std::string::npos) return true;
  return false;
}

}  // namespace record
