// The local id tests and the path segments built from ids.
#include "ogc/ids.hpp"

#include <gtest/gtest.h>

namespace ogc {
namespace {

// The two tests differ here only on letter case: 24 hex digits with one capital F pass
// is_object_id but not is_ogc_id. Lengths 23 and 25, a letter g and the empty text fail both.
TEST(OgcIds, ObjectIdForms) {
  const std::string lower = "0123456789abcdef01234567";
  struct Case {
    std::string text;
    bool ogc, object;
  } cases[] = {
      {lower, true, true},         {"0123456789abcdeF01234567", false, true},  {lower.substr(0, 23), false, false},
      {lower + "8", false, false}, {"0123456789abcdeg01234567", false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_ogc_id(c.text), c.ogc) << c.text;
    EXPECT_EQ(is_object_id(c.text), c.object) << c.text;
  }
}

TEST(OgcIds, LocalRefusalIsTheNotFoundRecord) {
  auto e = not_an_id_error();
  EXPECT_EQ(e.kind, net::ApiError::Kind::server);
  EXPECT_EQ(e.status, 404);
  EXPECT_EQ(e.code, "OGC_NOT_FOUND");
  EXPECT_EQ(e.message, "an id that is not an ObjectId was refused locally");
  EXPECT_FALSE(e.details);
}

// The dots in "a/../b" stay as they are, because encoding its slashes already keeps it one
// segment. A text that is nothing but ".." gets its dots encoded too.
TEST(OgcIds, PathSegmentsNeverLeaveTheirPlace) {
  EXPECT_EQ(path_segment("0123456789abcdef01234567"), "0123456789abcdef01234567");
  EXPECT_EQ(path_segment("a/../b"), "a%2F..%2Fb");
  EXPECT_EQ(path_segment(".."), "%2E%2E");
  EXPECT_EQ(path_segment("?x"), "%3Fx");
}

}  // namespace
}  // namespace ogc
