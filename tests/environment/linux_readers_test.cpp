/*
 * Builds small imitations of /proc, /sys and /dev in a temporary directory and points the Linux
 * environment readers at them, so the results do not depend on the machine. A test writes files,
 * calls a reader with the directory, and in places passes the answer on to the record:: detection
 * functions that turn it into names. Files stay until the end of a test, so later steps build on
 * earlier ones. The last test uses the real readers instead and therefore checks little more than
 * that they answer.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "platform/displays.hpp"
#include "platform/linux/environment_readers.hpp"
#include "record/environment.hpp"

namespace platform::linux_backend {
namespace {

class FakeRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part of the name gives each test its own directory, so tests running at the same
    // time do not see each other's files.
    root_ = std::filesystem::temp_directory_path() / ("cv-root-" + core::uuid_v4_string());
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    // With an error code remove_all reports a failure instead of throwing, so a failed clean-up
    // does not turn into a failed test.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Missing parent directories are created, and a second put to the same path replaces the old
  // text. The temporary stream closes at the end of its statement, so the content is on disk
  // before a reader opens it.
  void put(const std::filesystem::path& rel, const std::string& text) {
    std::filesystem::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  std::filesystem::path root_;
};

constexpr const char* kCpuWithHypervisor =
    "processor\t: 0\nvendor_id\t: GenuineIntel\nflags\t\t: fpu vme sse2 hypervisor lahf_lm\n\n"
    "processor\t: 1\nflags\t\t: fpu vme sse2 hypervisor lahf_lm\n";
// "hypervisorx" is there to catch a plain substring search: the flag must match as a whole word.
constexpr const char* kCpuBare = "processor\t: 0\nflags\t\t: fpu vme sse2 hypervisorx lahf_lm\n";

// No answer (cpuinfo missing) and "not present" (cpuinfo read, flag missing) are different
// results. The CPU flag alone decides presence; the firmware files only supply the name.
TEST_F(FakeRoot, HypervisorFromCpuFlagsAndFirmware) {
  EXPECT_EQ(read_hypervisor_from(root_), std::nullopt) << "no cpuinfo: not measured";

  put("proc/cpuinfo", kCpuBare);
  put("sys/class/dmi/id/sys_vendor", "innotek GmbH\n");
  // The firmware already names a virtual machine vendor here, yet without the flag the result
  // stays "not present".
  auto bare = read_hypervisor_from(root_);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->present);

  put("proc/cpuinfo", kCpuWithHypervisor);
  put("sys/class/dmi/id/product_name", "VirtualBox\n");
  auto vbox = read_hypervisor_from(root_);
  ASSERT_TRUE(vbox);
  EXPECT_TRUE(vbox->present);
  // The line ends of both files are trimmed and the vendor and product joined with one space.
  EXPECT_EQ(vbox->vendor, "innotek GmbH VirtualBox");
  EXPECT_EQ(record::detect_hypervisor(*vbox), "innotek GmbH VirtualBox");

  std::filesystem::remove(root_ / "sys/class/dmi/id/product_name");
  put("sys/class/dmi/id/sys_vendor", "QEMU\n");
  EXPECT_EQ(record::detect_hypervisor(*read_hypervisor_from(root_)), "QEMU");

  // A container sees the flag but no firmware tables.
  std::filesystem::remove_all(root_ / "sys");
  // With no firmware name to show, detection falls back to the plain word "hypervisor", so the
  // finding is not lost.
  EXPECT_EQ(record::detect_hypervisor(*read_hypervisor_from(root_)), "hypervisor");
}

// The result has one line per process: the base name of the first command-line argument, then
// comm, both quoted. Entries that are not numbers are skipped, and a missing proc directory gives
// an empty list.
TEST_F(FakeRoot, ProcessList) {
  EXPECT_EQ(process_list_from(root_ / "proc"), "");
  put("proc/1/comm", "systemd\n");
  // Arguments in cmdline are separated by NUL bytes. The explicit length keeps them in the string:
  // 10 for the path, 1, 6 for "splash" and 1 make 18; without it the text would end after
  // "/sbin/init".
  put("proc/1/cmdline", std::string("/sbin/init\0splash\0", 18));
  // The kernel cuts comm to 15 characters, so the full name of this program is found only through
  // its command line.
  put("proc/42/comm", "gpu-screen-reco\n");
  put("proc/42/cmdline", std::string("/usr/bin/gpu-screen-recorder\0-w\0screen\0", 40));
  put("proc/7/comm", "kthreadd\n");  // a kernel thread: no command line
  put("proc/7/cmdline", "");
  // The quote is dropped from the name, since it would break the quoted fields of the list. With
  // no cmdline, comm fills both fields.
  put("proc/9/comm", "odd\"name\n");
  put("proc/self/comm", "not a process\n");
  put("proc/cpuinfo", "x");
  put("proc/77/cmdline", "vanished");  // ended before its comm could be read

  std::string list = process_list_from(root_ / "proc");
  // Directory entries come in no fixed order, so the lines are compared without order, while a
  // multiset still notices a process listed twice.
  std::multiset<std::string> lines;
  std::istringstream in(list);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  EXPECT_EQ(lines, (std::multiset<std::string>{"\"init\",\"systemd\"", "\"gpu-screen-recorder\",\"gpu-screen-reco\"",
                                               "\"kthreadd\",\"kthreadd\"", "\"oddname\",\"oddname\""}));
  // One process yields both names, because "screen-recorder" is contained in
  // "gpu-screen-recorder".
  EXPECT_EQ(record::detect_screen_recorders(list), (std::vector<std::string>{"gpu-screen-recorder", "screen-recorder"}));
}

// The query is passed in, so no real video device is needed. A camera is chosen by its driver, not
// by its visible name; media0 has a matching driver but is left out because its node is not a
// video one.
TEST_F(FakeRoot, LoopbackCameras) {
  for (auto node : {"video0", "video1", "video2", "video3", "media0"}) put(std::string("dev/") + node, "");
  std::map<std::string, V4l2Identity> ids{
      {"video0", {"uvcvideo", "Integrated Camera: Integrated C"}},
      {"video1", {"v4l2 loopback", "OBS Virtual Camera"}},
      {"video2", {"v4l2 loopback", "Dummy video device (0x0002)"}},
      {"media0", {"v4l2 loopback", "not a video node"}},
  };
  auto query = [&](const std::filesystem::path& node) -> std::optional<V4l2Identity> {
    auto it = ids.find(node.filename().string());
    if (it == ids.end()) return std::nullopt;  // video3 answers nothing
    return it->second;
  };
  EXPECT_EQ(loopback_camera_names(root_ / "dev", query),
            (std::vector<std::string>{"OBS Virtual Camera", "Dummy video device (0x0002)"}));
  EXPECT_TRUE(loopback_camera_names(root_ / "missing", query).empty());
  EXPECT_TRUE(is_loopback_driver("akvcam"));
  EXPECT_FALSE(is_loopback_driver("uvcvideo"));
}

TEST(LinuxSession, TypeAndRemoteSession) {
  EXPECT_EQ(session_type_from("wayland"), "wayland");
  EXPECT_EQ(session_type_from(""), "unspecified");
  // A null pointer is what getenv returns for an unset variable, and it is treated like an empty
  // value.
  EXPECT_EQ(session_type_from(nullptr), "unspecified");
  auto remote = platform::read_remote_session();
  // measured tells "not known" from "not remote": here remote is false only because nothing was
  // measured.
  EXPECT_FALSE(remote.measured);
  EXPECT_FALSE(remote.remote);
  EXPECT_EQ(remote.how, std::nullopt);
}

TEST_F(FakeRoot, FileCreationTime) {
  put("shot.png", "x");
  auto created = platform::file_creation_ms(root_ / "shot.png");
  ASSERT_TRUE(created);
  // The minute of tolerance allows for a slow machine and for file systems with coarser time
  // stamps than the clock.
  EXPECT_LE(std::abs(*created - core::unix_millis_now()), 60'000);
  EXPECT_EQ(platform::file_creation_ms(root_ / "missing.png"), std::nullopt);
}

// The real readers on this machine: whatever it is, they answer without failing.
TEST(RealReaders, RunWithoutFailing) {
  auto processes = record::running_processes();
  EXPECT_NE(processes.find('\n'), std::string::npos) << "at least this test runs";
  (void)platform::read_hypervisor();
  (void)platform::driver_virtual_camera_names();
  // No main loop runs here, so the monitors cannot be asked: the check goes on without them.
  auto report = record::check_environment({"Integrated Camera"});
  EXPECT_FALSE(report.displays_measured);
  // An unmeasured count reads as 1 and not 0, so displays means something only together with
  // displays_measured.
  EXPECT_EQ(report.displays, 1u);
  EXPECT_FALSE(report.session_type.empty());
}

}  // namespace
}  // namespace platform::linux_backend
