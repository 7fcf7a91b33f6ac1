#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/run.hpp"
#include "config/app_config.hpp"
#include "config/service_hosts.hpp"
#include "core/crash_points.hpp"
#include "exam/files/local_files.hpp"
#include "platform/automation.hpp"
#include "platform/sudden_end.hpp"
#include "record/test_points.hpp"
#include "shell/exit_guards.hpp"

int main(int argc, char** argv) {
  // Development builds: the pages come from the pages' dev server (scripts/dev starts both).
  // A build without a development address ignores the switch.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--dev-pages") config::start_development_run();
#if CORVANTIS_AUTOMATION
  // Window tests side by side, each with fake services of its own: CORVANTIS_TEST_SERVICES
  // names the port of this computer the test's fake answers on, in place of the build's.
  if (const char* services = std::getenv("CORVANTIS_TEST_SERVICES");
      services && *services && !config::build::move_local_fake_for_tests(services)) {
    std::fprintf(stderr, "corvantis: CORVANTIS_TEST_SERVICES must be 127.0.0.1:<port>, not \"%s\"\n", services);
    return 2;
  }
  // Test builds may be driven through WebDriver, which starts the program with this switch.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") platform::request_automation();
  // Test builds under a display server with no camera: CORVANTIS_TEST_CAMERA=1 lists a
  // synthetic camera, so that a recording of the screen and a camera can run for real; =2
  // lists a second one beside it, for a choice between two cameras.
  if (const char* camera = std::getenv("CORVANTIS_TEST_CAMERA"); camera && std::string_view(camera) == "1")
    platform::offer_test_camera(1);
  else if (camera && std::string_view(camera) == "2")
    platform::offer_test_camera(2);
  // Crash tests: CORVANTIS_TEST_CRASH_AT names the step of a recording or of the exam log at
  // which the program kills itself; CORVANTIS_TEST_STREAM_COPY a directory that gets a copy of each capture, and
  // CORVANTIS_TEST_CAPTURE_TEE the program each capture child runs under to copy its output.
  if (const char* tee = std::getenv("CORVANTIS_TEST_CAPTURE_TEE"); tee && *tee) record::test_points::tee_captures(tee);
  if (const char* crash_at = std::getenv("CORVANTIS_TEST_CRASH_AT"); crash_at && *crash_at)
    core::crash_points::arm(crash_at, [] { platform::end_now(); });
  if (const char* copy_dir = std::getenv("CORVANTIS_TEST_STREAM_COPY"); copy_dir && *copy_dir)
    record::test_points::arm_copies(copy_dir);
  // Window tests of the recorder's retries, heartbeats and bundles: CORVANTIS_TEST_ENGINE_PACE
  // divides the engine's own pauses by its factor, CORVANTIS_TEST_STILLS_EVERY sets the seconds
  // between stills.
  if (const char* pace = std::getenv("CORVANTIS_TEST_ENGINE_PACE"); pace && *pace)
    record::test_points::speed_up_pauses(std::strtod(pace, nullptr));
  if (const char* every = std::getenv("CORVANTIS_TEST_STILLS_EVERY"); every && *every)
    record::test_points::pace_stills(static_cast<std::uint32_t>(std::strtoul(every, nullptr, 10)));
  // Window tests of a quit on a slow disk: CORVANTIS_TEST_FLUSH_DELAY_MS holds every flush of the
  // exam page's own files (answers, drafts, the survey marker) that many milliseconds.
  if (const char* delay = std::getenv("CORVANTIS_TEST_FLUSH_DELAY_MS"); delay && *delay)
    exam::files::slow_flushes_for_tests(std::chrono::milliseconds(std::strtoul(delay, nullptr, 10)));
  // CORVANTIS_TEST_PAGE_WRITES_BOUND_MS shortens the final exit's wait for those writes, to see
  // what it names when its bound runs out.
  if (const char* bound = std::getenv("CORVANTIS_TEST_PAGE_WRITES_BOUND_MS"); bound && *bound)
    shell::shorten_page_writes_bound_for_tests(std::chrono::milliseconds(std::strtoul(bound, nullptr, 10)));
#endif
  app::run();
}
