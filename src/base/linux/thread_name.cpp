#include "base/thread_name.hpp"

#include <pthread.h>

namespace platform {

// Linux refuses a name of more than 15 bytes; the first 15 are kept.
void name_this_thread(const std::string& name) {
  const std::string kept = name.substr(0, 15);
  pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace platform
