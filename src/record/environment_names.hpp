#pragma once
// The folding by which names of processes, cameras and hypervisor vendors are compared, and
// the test that tells a camera that a program fakes from a real one by its name.
#include <string>
#include <string_view>

namespace record {

// Only the ASCII letters and digits of the text, in order, letters lower-cased; everything
// else (non-ASCII letters included) is dropped. "OBS Virtual Camera" -> "obsvirtualcamera".
std::string alnum_lower(std::string_view text);

// True when the folded name contains the folded form of one of the words of programs that
// fake a camera ("OBS", "ManyCam", "Virtual", ...).
bool is_virtual_camera(std::string_view name);

}  // namespace record
