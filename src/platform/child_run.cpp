// A short run of a program whose outputs are collected whole, bounded in time: the same on
// every system, over spawn_child and the process calls.
#include <thread>

#include "platform/child_process.hpp"

namespace platform {
namespace {

void drain(PipeReader& pipe, std::string& into) {
  char buffer[8192];
  while (true) {
    auto got = pipe.read(buffer);
    if (!got || *got == 0) break;
    into.append(buffer, *got);
  }
}

}  // namespace

std::expected<CollectedRun, SpawnError> run_collected(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args,
                                                      std::chrono::milliseconds limit) {
  constexpr auto poll = std::chrono::milliseconds(20);
  auto child = spawn_child(ChildOptions{program, args});
  if (!child) return std::unexpected(child.error());
  CollectedRun run;
  // Both pipes at once, each on its own thread: a child that fills one while the other is
  // read never ends, and this thread keeps the deadline.
  std::thread out_reader([&] { drain(*child->output, run.out); });
  std::thread err_reader([&] { drain(*child->error, run.err); });
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<std::string> failure;
  while (true) {
    auto state = child->process.try_wait();
    if (!state) {
      failure = state.error();
      break;
    }
    if (*state) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      run.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(poll);
  }
  // A timed-out child is ended here; the kill reaches its whole group, so whatever it
  // started lets go of the pipes too and the readers finish.
  if (run.timed_out || failure) (void)child->process.kill();
  auto status = child->process.wait();
  out_reader.join();
  err_reader.join();
  if (failure) return std::unexpected(SpawnError{SpawnError::Kind::other, *failure});
  if (!status) return std::unexpected(SpawnError{SpawnError::Kind::other, status.error()});
  run.status = *status;
  return run;
}

}  // namespace platform
