/*
 * Supplies the platform's fixed name and a display text taken from the first os-release file with
 * a non-empty PRETTY_NAME.
 */
#include "platform/host.hpp"

#include <fstream>

namespace platform {

std::string host_platform() { return "linux"; }

// "Linux (" + PRETTY_NAME of /etc/os-release + ")", or "Linux" when it cannot be read.
std::string host_os_text() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("PRETTY_NAME=")) continue;
      std::string v = line.substr(12);
      // The size check keeps a lone quote from counting as both ends.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      std::string out;
      // Without the cast, UTF-8 bytes would be negative where char is signed, and dropped.
      for (char c : v)
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
      if (!out.empty()) return "Linux (" + out + ")";
    }
  }
  return "Linux";
}

}  // namespace platform
