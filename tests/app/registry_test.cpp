#include "core/registry.hpp"

#include <gtest/gtest.h>

namespace {

struct Widget {
  int n = 0;
};
struct NeverRegistered {};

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

}  // namespace
