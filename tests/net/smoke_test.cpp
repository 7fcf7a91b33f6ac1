/*
 * Checks that one error kind turns into its expected text.
 */
#include <gtest/gtest.h>
#include "net/api_error.hpp"
TEST(Smoke, Builds) { EXPECT_EQ(net::kind_text(net::ApiError::Kind::not_json), "not-json"); }
