// A small program the child-process tests start, the same on every system, so that each
// backend is asked the same things: what arguments arrived, an exit code, the pipes.
//   child-helper args ARG...   writes each argument as "<bytes>:<text>\n" on its output
//   child-helper exit N        ends with code N
//   child-helper echo          copies its input to its output until the input ends
//   child-helper streams       writes "out" on its output and "err" on its error stream
//   child-helper sleep         waits a minute (a child that has to be killed)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

// The arguments as UTF-8. Windows hands a program its command line as one wide string; the
// C runtime's narrow argv would pass it through the ANSI code page and lose what the test sent.
std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> out;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; i < count; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, s.data(), n, nullptr, nullptr);
    out.push_back(s);
  }
  LocalFree(wide);
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#else
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
#endif
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = arguments(argc, argv);
  const std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "args") {
    for (std::size_t i = 2; i < args.size(); ++i) std::printf("%zu:%s\n", args[i].size(), args[i].c_str());
    return 0;
  }
  if (mode == "exit" && args.size() > 2) return std::atoi(args[2].c_str());
  if (mode == "echo") {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) std::fwrite(buffer, 1, n, stdout);
    return 0;
  }
  if (mode == "streams") {
    std::fputs("out", stdout);
    std::fputs("err", stderr);
    return 0;
  }
  if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }
  std::fputs("child-helper: unknown mode\n", stderr);
  return 2;
}
