#pragma once
#include "platform/windows.hpp"

namespace shell {
// A later launch was folded into this one: bring the exam window, else the desk, forward.
void on_second_instance(platform::Windows& windows);
}  // namespace shell
