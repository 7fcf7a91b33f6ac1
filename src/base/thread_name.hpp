#pragma once
#include <string>

namespace platform {

// Gives the calling thread a name the system's tools show. Linux keeps at most 15 bytes, so
// longer names are cut there; a name the system refuses leaves the thread as it was.
void name_this_thread(const std::string& name);

}  // namespace platform
