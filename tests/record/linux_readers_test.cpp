/*
 * Checks the Linux readers against a made-up file tree, then runs the real ones on the current
 * machine. FakeRoot gives each test its own folder, and put fills it with the proc, sys and dev
 * files a reader would open, so the readers take a root or folder path instead of fixed locations.
 * Text that comes out is also fed to the record detectors, which ties the readers' format to what
 * those expect. The session tests need no files, since they pass their signals in directly.
 */
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "platform/displays.hpp"
#include "platform/linux/environment_readers.hpp"
#include "record/environment.hpp"

namespace platform::linux_backend {
namespace {

// The random UUID in the folder name keeps tests that run at the same time apart. Teardown uses
// the error_code form of remove_all, so a failed cleanup does not throw.
class FakeRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("cv-root-" + core::uuid_v4_string());
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Creates the parent folders first, because ofstream does not. Calling it again for the same
  // path replaces the contents, which the hypervisor test uses to change machines midway.
  void put(const std::filesystem::path& rel, const std::string& text) {
    std::filesystem::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  std::filesystem::path root_;
};

constexpr const char* kCpuWithHypervisor =
    "processor\t: 0\nvendor_id\t: GenuineIntel\nflags\t\t: fpu vme sse2 hypervisor lahf_lm\n\n"
    "processor\t: 1\nflags\t\t: fpu vme sse2 hypervisor lahf_lm\n";
// "hypervisorx" contains the flag's name but is another word, so a plain substring search would
// wrongly report a hypervisor here.
constexpr const char* kCpuBare = "processor\t: 0\nflags\t\t: fpu vme sse2 hypervisorx lahf_lm\n";

TEST_F(FakeRoot, HypervisorFromCpuFlagsAndFirmware) {
  EXPECT_EQ(read_hypervisor_from(root_), std::nullopt) << "no cpuinfo: not measured";

  put("proc/cpuinfo", kCpuBare);
  // A virtual machine's vendor name is present, yet the result must still be "not present": the
  // processor flag decides, and firmware names only describe what the flag has found.
  put("sys/class/dmi/id/sys_vendor", "innotek GmbH\n");
  auto bare = read_hypervisor_from(root_);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->present);

  put("proc/cpuinfo", kCpuWithHypervisor);
  put("sys/class/dmi/id/product_name", "VirtualBox\n");
  auto vbox = read_hypervisor_from(root_);
  ASSERT_TRUE(vbox);
  EXPECT_TRUE(vbox->present);
  // The vendor is sys_vendor and product_name without their line ends, joined by one space. With
  // product_name removed further down, "QEMU" must stand alone with no trailing space.
  EXPECT_EQ(vbox->vendor, "innotek GmbH VirtualBox");
  EXPECT_EQ(record::detect_hypervisor(*vbox), "innotek GmbH VirtualBox");

  std::filesystem::remove(root_ / "sys/class/dmi/id/product_name");
  put("sys/class/dmi/id/sys_vendor", "QEMU\n");
  EXPECT_EQ(record::detect_hypervisor(*read_hypervisor_from(root_)), "QEMU");

  // A container sees the flag but no firmware tables.
  std::filesystem::remove_all(root_ / "sys");
  EXPECT_EQ(record::detect_hypervisor(*read_hypervisor_from(root_)), "hypervisor");
}

TEST_F(FakeRoot, ProcessList) {
  EXPECT_EQ(process_list_from(root_ / "proc"), "");
  put("proc/1/comm", "systemd\n");
  // The length is given because the text has NUL bytes inside: 10 for the path, 1, 6 for "splash",
  // 1, making 18. Built from the pointer alone, the string would stop after "/sbin/init".
  put("proc/1/cmdline", std::string("/sbin/init\0splash\0", 18));
  put("proc/42/comm", "gpu-screen-reco\n");
  put("proc/42/cmdline", std::string("/usr/bin/gpu-screen-recorder\0-w\0screen\0", 40));
  put("proc/7/comm", "kthreadd\n");  // a kernel thread: no command line
  put("proc/7/cmdline", "");
  put("proc/9/comm", "odd\"name\n");
  // Folders whose names are not numbers are no processes and must give no line, even with a
  // readable comm.
  put("proc/self/comm", "not a process\n");
  put("proc/cpuinfo", "x");
  put("proc/77/cmdline", "vanished");  // ended before its comm could be opened
  // Ended between opening its comm and reading it: the entry opens, its read fails (a
  // folder in its place fails the same way).
  std::filesystem::create_directories(root_ / "proc/78/comm");
  put("proc/78/cmdline", "/usr/bin/obs");

  std::string list = process_list_from(root_ / "proc");
  // A multiset ignores the order in which the folder is walked but still shows a process listed
  // twice.
  std::multiset<std::string> lines;
  std::istringstream in(list);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  // A line holds the base name of the first argument, then comm, both quoted. Processes 7 and 9
  // have no command line, so comm fills both columns, and the quote inside 9's name is dropped to
  // keep the columns intact. Processes 77 and 78 give no line, as their comm cannot be read.
  EXPECT_EQ(lines, (std::multiset<std::string>{"\"init\",\"systemd\"", "\"gpu-screen-recorder\",\"gpu-screen-reco\"",
                                               "\"kthreadd\",\"kthreadd\"", "\"oddname\",\"oddname\""}));
  // Both names come from the single line of process 42.
  EXPECT_EQ(record::detect_screen_recorders(list),
            (std::vector<std::string>{"gpu-screen-recorder", "screen-recorder"}));
}

TEST_F(FakeRoot, LoopbackCameras) {
  for (auto node : {"video0", "video1", "video2", "video3", "media0"}) put(std::string("dev/") + node, "");
  std::map<std::string, V4l2Identity> ids{
      {"video0", {"uvcvideo", "Integrated Camera: Integrated C"}},
      {"video1", {"v4l2 loopback", "OBS Virtual Camera"}},
      {"video2", {"v4l2 loopback", "Dummy video device (0x0002)"}},
      {"media0", {"v4l2 loopback", "not a video node"}},
  };
  // Takes the place of asking the device: it looks the identity up by file name, and nullopt means
  // the node gave no answer.
  auto query = [&](const std::filesystem::path& node) -> std::optional<V4l2Identity> {
    auto it = ids.find(node.filename().string());
    if (it == ids.end()) return std::nullopt;  // video3 answers nothing
    return it->second;
  };
  // Three nodes drop out for different reasons: video0 has a real camera driver, video3 gives no
  // answer, and media0 names a loopback driver but is not a video node.
  EXPECT_EQ(loopback_camera_names(root_ / "dev", query),
            (std::vector<std::string>{"OBS Virtual Camera", "Dummy video device (0x0002)"}));
  EXPECT_TRUE(loopback_camera_names(root_ / "missing", query).empty());
  EXPECT_TRUE(is_loopback_driver("akvcam"));
  EXPECT_FALSE(is_loopback_driver("uvcvideo"));
}

TEST(LinuxSession, Type) {
  EXPECT_EQ(session_type_from("wayland"), "wayland");
  EXPECT_EQ(session_type_from(""), "unspecified");
  EXPECT_EQ(session_type_from(nullptr), "unspecified");
}

TEST(LinuxSession, RemoteFromTheSignalsLinuxHas) {
  // An empty SSH value and a logind answer of false both count as no sign of a remote session. The
  // server's arguments matter as well as its name: Xorg is local with "vt2" but remote with an
  // xrdp config path.
  struct Case {
    const char* name;
    RemoteSignals signals;
    std::optional<std::string> how;  // none: local
  } cases[] = {
      {"nothing", {}, std::nullopt},
      {"ssh",
       {.ssh_connection = "10.0.0.2 52100 10.0.0.1 22"},
       "SSH_CONNECTION is set: this session is reached over SSH"},
      {"empty ssh value", {.ssh_connection = ""}, std::nullopt},
      {"xrdp environment", {.xrdp_environment = true}, "the session was started by xrdp, a remote desktop server"},
      {"vnc server",
       {.display_server = "Xtigervnc", .display_server_args = {":1"}},
       "the display server is Xtigervnc, a VNC server"},
      {"xrdp's Xorg",
       {.display_server = "Xorg", .display_server_args = {":10", "-config", "xrdp/xorg.conf"}},
       "the display server was started by xrdp, a remote desktop server"},
      {"a local Xorg", {.display_server = "Xorg", .display_server_args = {":0", "vt2"}}, std::nullopt},
      {"a test's Xvfb", {.display_server = "Xvfb", .display_server_args = {":99"}}, std::nullopt},
      {"logind remote", {.logind_remote = true}, "logind marks this login session as remote"},
      {"logind local", {.logind_remote = false}, std::nullopt},
      // The first signal that says so names the reason.
      {"ssh before logind",
       {.ssh_connection = "a b c d", .logind_remote = true},
       "SSH_CONNECTION is set: this session is reached over SSH"},
  };
  for (const auto& c : cases) {
    auto r = remote_session_from(c.signals);
    // Local cases must be measured too, so that "not remote" stays distinct from "could not tell".
    EXPECT_TRUE(r.measured) << c.name;
    EXPECT_EQ(r.remote, c.how.has_value()) << c.name;
    EXPECT_EQ(r.how, c.how) << c.name;
  }
}

TEST_F(FakeRoot, TheDisplayServerOfADisplay) {
  using namespace std::string_literals;
  put("proc/1/cmdline", "/sbin/init\0splash\0"s);
  // The literal is split before 1280x800 because "\0" directly followed by "1" would be read as
  // the single octal escape "\01". The s suffix keeps the NUL bytes that separate the arguments.
  put("proc/40/cmdline",
      "/usr/bin/Xtigervnc\0:1\0-geometry\0"
      "1280x800\0"s);
  put("proc/41/cmdline", "/usr/lib/xorg/Xorg\0:0\0vt2\0"s);
  put("proc/42/cmdline", "xterm\0-display\0:2\0"s);  // a client naming the display is no server
  put("proc/self/cmdline", ""s);
  std::filesystem::create_directories(root_ / "proc/43/cmdline");  // ended while it was read
  auto vnc = display_server_from(root_ / "proc", "1");
  ASSERT_TRUE(vnc);
  EXPECT_EQ(vnc->program, "Xtigervnc");
  // The program is cut to its base name and left out of args, which start with the display.
  EXPECT_EQ(vnc->args, (std::vector<std::string>{":1", "-geometry", "1280x800"}));
  EXPECT_EQ(display_server_from(root_ / "proc", "0")->program, "Xorg");
  EXPECT_EQ(display_server_from(root_ / "proc", "2"), std::nullopt);
  EXPECT_EQ(display_server_from(root_ / "missing", "0"), std::nullopt);

  EXPECT_EQ(display_number(":1"), "1");
  // The number ends at the dot, so display 10, screen 0 gives "10".
  EXPECT_EQ(display_number("localhost:10.0"), "10");
  EXPECT_EQ(display_number(":"), std::nullopt);
  EXPECT_EQ(display_number("wayland-0"), std::nullopt);
}

TEST_F(FakeRoot, FileCreationTime) {
  put("shot.png", "x");
  auto created = platform::file_creation_ms(root_ / "shot.png");
  ASSERT_TRUE(created);
  // Allows a minute either way, since the file system's clock and the program's need not agree to
  // the millisecond.
  EXPECT_LE(std::abs(*created - core::unix_millis_now()), 60'000);
  EXPECT_EQ(platform::file_creation_ms(root_ / "missing.png"), std::nullopt);
}

#if defined(__x86_64__) || defined(__i386__)
// The processor's own answer agrees with the kernel's, which reads the same CPUID bit into
// the "hypervisor" flag of /proc/cpuinfo; the vendor is the 12 bytes of the hypervisor leaf.
TEST(RealReaders, CpuidHypervisorAgreesWithTheKernel) {
  auto cpuid = read_cpuid_hypervisor();
  ASSERT_TRUE(cpuid);
  auto kernel = read_hypervisor_from("/");
  ASSERT_TRUE(kernel);
  EXPECT_EQ(cpuid->present, kernel->present);
  EXPECT_EQ(cpuid->vendor.size(), cpuid->present ? 12u : 0u);
  auto read = platform::read_hypervisor();
  ASSERT_TRUE(read);
  // The general reader must report the processor's vendor bytes, not the firmware names that
  // read_hypervisor_from gives.
  EXPECT_EQ(read->vendor, cpuid->vendor);
}
#endif

// The real readers on this machine: whatever it is, they answer without failing.
TEST(RealReaders, RunWithoutFailing) {
  auto processes = record::running_processes();
  EXPECT_NE(processes.find('\n'), std::string::npos) << "at least this test runs";
  (void)platform::read_hypervisor();
  EXPECT_TRUE(platform::read_remote_session().measured);
  (void)platform::driver_virtual_camera_names();
  // No main loop runs here, so the monitors cannot be asked: the check goes on without them.
  auto report = record::check_environment({"Integrated Camera"});
  EXPECT_FALSE(report.displays_measured);
  // With no measurement the count falls back to 1, so displays_measured has to be read before the
  // count is relied on.
  EXPECT_EQ(report.displays, 1u);
  EXPECT_FALSE(report.session_type.empty());
}

}  // namespace
}  // namespace platform::linux_backend
