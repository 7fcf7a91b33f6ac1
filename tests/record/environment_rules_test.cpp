#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record/environment.hpp"
#include "record/environment_names.hpp"

namespace record {
namespace {

using Names = std::vector<std::string>;

TEST(NameFolding, KeepsAsciiLettersAndDigitsOnly) {
  EXPECT_EQ(alnum_lower("OBS Virtual Camera"), "obsvirtualcamera");
  EXPECT_EQ(alnum_lower("gpu-screen_recorder 2.0"), "gpuscreenrecorder20");
  EXPECT_EQ(alnum_lower("Caméra Ü"), "camra");
}

TEST(NameFolding, VirtualCameraWords) {
  struct Case {
    const char* name;
    bool is_virtual;
  };
  for (auto c : std::vector<Case>{{"OBS Virtual Camera", true},
                                  {"Integrated Camera", false},
                                  {"snap-camera", true},
                                  {"Reincubate  Camo", true},
                                  {"NDI Webcam Input", true},
                                  {"HD Pro Webcam C920", false},
                                  {"Your whole screen", false}}) {
    EXPECT_EQ(is_virtual_camera(c.name), c.is_virtual) << c.name;
  }
}

TEST(Hypervisor, VendorTextToName) {
  struct Case {
    std::string vendor;
    std::string name;
  };
  for (const auto& c : std::vector<Case>{
           {"VBoxVBoxVBox", "VirtualBox"},
           {"Microsoft Hv", "Hyper-V"},
           {"VMwareVMware", "VMware"},
           {std::string("KVMKVMKVM\0\0\0", 12), "KVM"},
           {"TCGTCGTCGTCG", "QEMU"},
           {" bhyve bhyve ", "bhyve"},
           {"QNXQVMBSQG  ", "QNX"},
           // Unknown vendors are reported as they are, cleaned.
           {std::string("\0\0  Acme HV \0", 13), "Acme HV"},
           {std::string("\0\0\0\0", 4), "hypervisor"},
           {"", "hypervisor"},
           {"Odd\xff", "Odd\xEF\xBF\xBD"},
           // Firmware texts name the product rather than CPUID's identifier.
           {"innotek GmbH VirtualBox", "innotek GmbH VirtualBox"},
       }) {
    EXPECT_EQ(hypervisor_name(c.vendor), c.name) << c.vendor;
  }
  EXPECT_EQ(detect_hypervisor({.present = false, .vendor = "VBoxVBoxVBox"}), std::nullopt);
  EXPECT_EQ(detect_hypervisor({.present = true, .vendor = "VBoxVBoxVBox"}), "VirtualBox");
}

TEST(ProcessChecks, RemoteControlProducts) {
  struct Case {
    std::string text;
    Names found;
  };
  for (const auto& c : std::vector<Case>{
           {"\"TeamViewer.exe\",\"1234\",\"Console\",\"1\",\"40,000 K\"\r\n", {"TeamViewer"}},
           {"\"TeamViewer.exe\",\"1\"\r\n\"TeamViewer.exe\",\"2\"\r\n", {"TeamViewer"}},
           {"\"remoting_host.exe\",\"9\"\n", {"remoting_host"}},
           // Any column counts, and the order is the order found.
           {"\"svchost.exe\",\"7\",\"RustDesk service\"\n\"AnyDesk.exe\",\"8\"\n", {"RustDesk", "AnyDesk"}},
           {"\"chrome-remote-desktop-host\",\"chrome-remote-d\"\n", {"Chrome Remote Desktop"}},
           {"\"explorer.exe\",\"1\"\n\"\",\"\"\n", {}},
           {"", {}},
       }) {
    EXPECT_EQ(detect_remote_control(c.text), c.found) << c.text;
  }
}

TEST(ProcessChecks, ScreenRecorders) {
  struct Case {
    std::string text;
    Names found;
  };
  for (const auto& c : std::vector<Case>{
           {"\"obs64.exe\",\"1\",\"Console\"\r\n", {"obs64"}},
           {"\"obs64.exe.old\",\"1\"\n", {}},
           {"\"sobs.exe\",\"1\"\n", {}},
           {"\"ShareX.exe\",\"1\"\n", {"ShareX"}},
           {"\"GameBarPresenceWriter.exe\",\"1\"\n", {"GameBarPresenceWriter"}},
           {"\"gpu-screen-recorder\",\"gpu-screen-reco\"\n", {"gpu-screen-recorder", "screen-recorder"}},
           // A line without quotes is the name; only its last path component counts.
           {"  /usr/bin/obs  \n", {"obs"}},
           {"C:\\Tools\\kazam.exe\n", {"kazam"}},
           {"\"unterminated obs\n", {}},
           {"\"OBS Studio\n", {"OBS Studio", "obs-studio"}},
           // The name is the first column alone: a recorder in another column is no recorder.
           {"\"bash\",\"obs\"\n", {}},
           {"\"obs\",\"1\"\n\"obs.exe\",\"2\"\n\"peek\",\"3\"\n", {"obs", "peek"}},
           {"\"\",\"x\"\n\n", {}},
       }) {
    EXPECT_EQ(detect_screen_recorders(c.text), c.found) << c.text;
  }
}

TEST(Displays, Description) {
  struct Case {
    std::optional<std::string> name;
    std::uint32_t w, h;
    std::int32_t x, y;
    double scale;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{
           {std::nullopt, 1920, 1080, -1920, 0, 1.25, "1920x1080 @ (-1920,0) x1.25"},
           {"", 800, 600, 0, 0, 1.0, "800x600 @ (0,0) x1"},
           {"DP-1", 3840, 2160, 0, -2160, 1.5, "DP-1 3840x2160 @ (0,-2160) x1.5"},
           {"HDMI-A-1", 1280, 1024, 1920, 56, 2.0, "HDMI-A-1 1280x1024 @ (1920,56) x2"},
           {"eDP", 4294967295u, 1, 2147483647, -2147483647 - 1, 0.1,
            "eDP 4294967295x1 @ (2147483647,-2147483648) x0.1"},
       }) {
    EXPECT_EQ(describe_display(c.name, c.w, c.h, c.x, c.y, c.scale), c.text);
  }
}

EnvironmentReport quiet_report() {
  EnvironmentReport r;
  r.displays = 1;
  r.displays_measured = true;
  r.display_names = {"800x600 @ (0,0) x1"};
  r.vm_measured = true;
  r.remote_session = {false, true, std::nullopt};
  r.session_type = "x11";
  return r;
}

TEST(EnvironmentChange, Wording) {
  struct Case {
    const char* what;
    std::function<void(EnvironmentReport& now, EnvironmentReport& before)> change;
    Names texts;
  };
  std::vector<Case> cases{
      {"nothing", [](auto&, auto&) {}, {}},
      {"second display", [](auto& now, auto&) { now.displays = 2; }, {"displays went from 1 to 2"}},
      {"virtual camera gone",
       [](auto&, auto& before) { before.virtual_cameras = {"OBS Virtual Camera"}; },
       {"a virtual camera went away: OBS Virtual Camera"}},
      {"repeats appear twice",
       [](auto& now, auto&) {
         now.virtual_cameras = {"OBS", "OBS"};
       },
       {"a virtual camera appeared: OBS", "a virtual camera appeared: OBS"}},
      {"appeared before went away",
       [](auto& now, auto& before) {
         now.remote_control = {"AnyDesk"};
         before.remote_control = {"TeamViewer"};
       },
       {"a remote-control product appeared: AnyDesk", "a remote-control product went away: TeamViewer"}},
      {"items compared exactly",
       [](auto& now, auto& before) {
         now.screen_capture_apps = {"obs"};
         before.screen_capture_apps = {"OBS"};
       },
       {"a screen recorder appeared: obs", "a screen recorder went away: OBS"}},
      {"became remote without reason",
       [](auto& now, auto&) { now.remote_session.remote = true; },
       {"this session became remote: the platform said so"}},
      {"became remote with reason",
       [](auto& now, auto&) {
         now.remote_session = {true, true, "Windows reports this as a Remote Desktop session"};
       },
       {"this session became remote: Windows reports this as a Remote Desktop session"}},
      {"no longer remote",
       [](auto&, auto& before) { before.remote_session.remote = true; },
       {"this session is no longer remote"}},
      {"hypervisor appears", [](auto& now, auto&) { now.vm = "KVM"; }, {"a hypervisor is now reported: KVM"}},
      {"hypervisor changes",
       [](auto& now, auto& before) {
         now.vm = "KVM";
         before.vm = "Xen";
       },
       {"a hypervisor is now reported: KVM"}},
      {"hypervisor goes", [](auto&, auto& before) { before.vm = "Xen"; }, {"the hypervisor Xen is no longer reported"}},
      {"same hypervisor",
       [](auto& now, auto& before) {
         now.vm = "Xen";
         before.vm = "Xen";
       },
       {}},
      {"silent fields",
       [](auto& now, auto&) {
         now.display_names = {"a", "b"};
         now.displays_measured = false;
         now.vm_measured = false;
         now.screenshot_dir = "/tmp";
         now.session_type = "wayland";
         now.remote_session.measured = false;
         now.remote_session.how = "why";
       },
       {}},
      {"all in order",
       [](auto& now, auto& before) {
         now.displays = 3;
         now.vm = "QEMU";
         now.remote_session.remote = true;
         now.screen_capture_apps = {"obs"};
         now.remote_control = {"AnyDesk"};
         before.virtual_cameras = {"ManyCam"};
       },
       {"displays went from 1 to 3", "a virtual camera went away: ManyCam",
        "a remote-control product appeared: AnyDesk", "a screen recorder appeared: obs",
        "this session became remote: the platform said so", "a hypervisor is now reported: QEMU"}},
  };
  for (const auto& c : cases) {
    auto now = quiet_report();
    auto before = quiet_report();
    c.change(now, before);
    EXPECT_EQ(describe_environment_change(now, before), c.texts) << c.what;
  }
}

TEST(Screenshots, PictureFileNames) {
  struct Case {
    const char* name;
    const char* prefix;
    bool picture;
  };
  for (auto c : std::vector<Case>{
           {"Screenshot 2024-03-01.png", "Screenshot", true},
           {"screenshot_1.JPEG", "Screenshot", true},
           {"Shot 2024-03-01 at 10.10.10.PNG", "Screenshot", true},
           {"Bildschirmfoto 2024-03-01 at 10.10.10.heic", "Screenshot", true},
           {"Screenshot.txt", "Screenshot", false},
           {"photo.png", "Screenshot", false},
           {"Screenshot.png.part", "Screenshot", false},
           // The stamp is exact: 22 characters, this shape.
           {"x 2024-3-01 at 10.10.10.png", "Screenshot", false},
           {"x 2024-03-01 AT 10.10.10.png", "Screenshot", false},
           {"x 2024-03-01 at 10:10:10.png", "Screenshot", false},
           {"2024-03-01 at 10.10.10.pdf", "", true},
           {"Screenshot.tiff", "", false},
           {"Écran Screenshot.png", "Screenshot", false},
       }) {
    EXPECT_EQ(is_picture_file(c.name, c.prefix), c.picture) << c.name;
  }
}

}  // namespace
}  // namespace record
