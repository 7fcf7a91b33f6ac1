#include "core/registry.hpp"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Widget {
  int n = 0;
};
struct NeverRegistered {};

// Whether the object it stands for is still whole.
struct Probe {
  bool whole = true;
  ~Probe() { whole = false; }
};

// Looks the probe up from the exit's own clean-up, as a thread still running then would, and
// ends the process with 0 only when it was found whole.
struct LateLookup {
  ~LateLookup() {
    auto probe = core::find_object<Probe>();
    std::_Exit(probe && probe->whole ? 0 : 3);
  }
};

TEST(Registry, FirstObjectOfATypeWins) {
  core::registry_detail::clear_for_tests();
  EXPECT_EQ(core::find_object<Widget>(), nullptr);
  EXPECT_TRUE(core::register_object(std::make_shared<Widget>(Widget{1})));
  EXPECT_FALSE(core::register_object(std::make_shared<Widget>(Widget{2})));
  EXPECT_EQ(core::object<Widget>().n, 1);
}

TEST(RegistryDeathTest, StrictLookupOfAnUnregisteredTypeNamesIt) {
  EXPECT_DEATH(core::object<NeverRegistered>(), "NeverRegistered.*never registered");
}

// The program ends through std::exit while other threads still look objects up; the
// registry answers them, with the object whole, however late in the exit they ask.
TEST(RegistryDeathTest, AnObjectIsFoundWholeWhileTheProgramExits) {
  // A fresh process, so that nothing but this test has used the registry before.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Made before the registry's first use, so it is torn down after anything the
        // registry made for itself.
        static LateLookup late;
        core::register_object(std::make_shared<Probe>());
        std::exit(1);
      },
      testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
