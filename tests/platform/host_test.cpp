// What the platform says of the system it runs on, asked on each system.
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/environment.hpp"
#include "platform/host.hpp"

namespace {

namespace fs = std::filesystem;

TEST(Host, ThePlatformIsTheOneItRunsOn) {
#ifdef _WIN32
  EXPECT_EQ(platform::host_platform(), "windows");
  EXPECT_TRUE(platform::host_os_text().starts_with("Windows")) << platform::host_os_text();
  EXPECT_EQ(platform::desktop_session_type(), "windows");
#else
  EXPECT_EQ(platform::host_platform(), "linux");
  EXPECT_TRUE(platform::host_os_text().starts_with("Linux")) << platform::host_os_text();
#endif
}

TEST(Host, AFilesCreationTimeIsMillisecondsSince1970) {
  const fs::path file = fs::temp_directory_path() / "cv-host-creation";
  std::ofstream(file) << "x";
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  auto created = platform::file_creation_ms(file);
#ifdef _WIN32
  ASSERT_TRUE(created.has_value());
#endif
  // A file system that keeps no creation time answers none; one that does, the moment just now.
  if (created) {
    EXPECT_LT(std::abs(*created - now), 24 * 3600 * 1000LL) << *created;
  }
  fs::remove(file);
  EXPECT_FALSE(platform::file_creation_ms(file).has_value());
}

}  // namespace
