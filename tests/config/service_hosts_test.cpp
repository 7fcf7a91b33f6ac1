#include "config/service_hosts.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using config::build::service_address;
using config::build::service_host;

// One test: the move is the process's, made once at start as the program makes it.
TEST(ServiceHosts, ATestBuildMovesTheLocalFakeToALoopbackPortAndNothingElse) {
  EXPECT_EQ(service_host("127.0.0.1:18443"), "127.0.0.1:18443") << "nothing moved yet";
  EXPECT_EQ(service_address("https://127.0.0.1:18443/token"), "https://127.0.0.1:18443/token");

  // Only a port of this computer's loopback address, in plain digits.
  for (const char* refused : {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:08443", "127.0.0.1:65536",
                              "127.0.0.1:99999999999", "127.0.0.1:24a", "127.0.0.1:24 ", "127.0.0.1:24/x",
                              "127.0.0.2:24001", "localhost:24001", "example.org:443", "https://127.0.0.1:24001"})
    EXPECT_FALSE(config::build::move_local_fake_for_tests(refused)) << refused;
  EXPECT_EQ(service_host("127.0.0.1:18443"), "127.0.0.1:18443") << "a refused text moved the fake";

  ASSERT_TRUE(config::build::move_local_fake_for_tests("127.0.0.1:24001"));
  const struct {
    std::string built, host, address;
  } cases[] = {
      {"127.0.0.1:18443", "127.0.0.1:24001", "127.0.0.1:24001"},
      {"localhost:18443", "127.0.0.1:24001", "127.0.0.1:24001"},
      {"https://127.0.0.1:18443/o/oauth2/v2/auth", "https://127.0.0.1:18443/o/oauth2/v2/auth",
       "https://127.0.0.1:24001/o/oauth2/v2/auth"},
      {"https://127.0.0.1:18443", "https://127.0.0.1:18443", "https://127.0.0.1:24001"},
      // A real service stays where the build put it.
      {"api.olympiad.example", "api.olympiad.example", "api.olympiad.example"},
      {"https://oauth2.example.com/token", "https://oauth2.example.com/token", "https://oauth2.example.com/token"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service_host(c.built), c.host) << c.built;
    EXPECT_EQ(service_address(c.built), c.address) << c.built;
  }
}

}  // namespace
