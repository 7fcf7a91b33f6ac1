#include "app/registry.hpp"

#include <gtest/gtest.h>

namespace {

struct Widget {
  int n = 0;
};
struct NeverRegistered {};

TEST(Registry, FirstObjectOfATypeWins) {
  app::registry_detail::clear_for_tests();
  EXPECT_EQ(app::find_object<Widget>(), nullptr);
  EXPECT_TRUE(app::register_object(std::make_shared<Widget>(Widget{1})));
  EXPECT_FALSE(app::register_object(std::make_shared<Widget>(Widget{2})));
  EXPECT_EQ(app::object<Widget>().n, 1);
}

TEST(RegistryDeathTest, StrictLookupOfAnUnregisteredTypeNamesIt) {
  EXPECT_DEATH(app::object<NeverRegistered>(), "NeverRegistered.*never registered");
}

}  // namespace
