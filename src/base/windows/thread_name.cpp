// Thread names on Windows: the thread description debuggers and the task tools show. The
// call exists from Windows 10 1607 on, so it is looked up rather than linked.
#include "base/thread_name.hpp"

#include <windows.h>

namespace platform {

void name_this_thread(const std::string& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<SetDescription>(reinterpret_cast<void*>(found));
  }();
  if (!set_description) return;
  // The names are ASCII, so each byte is its own wide character.
  const std::wstring wide(name.begin(), name.end());
  set_description(GetCurrentThread(), wide.c_str());
}

}  // namespace platform
