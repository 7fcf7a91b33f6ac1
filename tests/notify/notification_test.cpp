// The lenient reader of the notifications list and the page form.

#include "notify/notification.hpp"

#include <gtest/gtest.h>

#include "core/json/read_helpers.hpp"

namespace notify {
namespace {

using sample::parsed;

std::string page(const std::string& row) {
  auto n = read_notification(parsed(row));
  return n ? core::json::write(page_form(*n)) + (n->promotional ? " promotional" : "") : "dropped";
}

TEST(NotificationRow, Fallbacks) {
  struct Case {
    const char* name;
    std::string row;
    std::string want;
  } cases[] = {
      {"only an id", R"({"_id":"n1"})", R"({"createdAt":null,"id":"n1","short":null,"title":"Notification"})"},
      {"empty id is usable", R"({"_id":""})", R"({"createdAt":null,"id":"","short":null,"title":"Notification"})"},
      {"id a number", R"({"_id":5,"title":"t"})", "dropped"},
      {"not an object", R"(["n1"])", "dropped"},
      {"blank title", R"({"_id":"n","title":"   "})",
       R"({"createdAt":null,"id":"n","short":null,"title":"Notification"})"},
      {"title of Unicode blanks", "{\"_id\":\"n\",\"title\":\"\\u00a0\\u3000\\t\"}",
       R"({"createdAt":null,"id":"n","short":null,"title":"Notification"})"},
      {"title kept whole", R"({"_id":"n","title":" Exam moved "})",
       R"({"createdAt":null,"id":"n","short":null,"title":" Exam moved "})"},
      {"title a number", R"({"_id":"n","title":3})",
       R"({"createdAt":null,"id":"n","short":null,"title":"Notification"})"},
      {"short trimmed", "{\"_id\":\"n\",\"short\":\" \\u2003Room 4\\n\"}",
       R"({"createdAt":null,"id":"n","short":"Room 4","title":"Notification"})"},
      {"short of blanks", R"({"_id":"n","short":"  "})",
       R"({"createdAt":null,"id":"n","short":null,"title":"Notification"})"},
      {"non-ASCII short kept", R"({"_id":"n","short":" Prüfung "})",
       R"({"createdAt":null,"id":"n","short":"Prüfung","title":"Notification"})"},
      {"createdAt as received", R"({"_id":"n","createdAt":"yesterday"})",
       R"({"createdAt":"yesterday","id":"n","short":null,"title":"Notification"})"},
      {"createdAt a number", R"({"_id":"n","createdAt":1})",
       R"({"createdAt":null,"id":"n","short":null,"title":"Notification"})"},
      {"promotional", R"({"_id":"n","promotional":true})",
       R"({"createdAt":null,"id":"n","short":null,"title":"Notification"} promotional)"},
      {"promotional as text", R"({"_id":"n","promotional":"true"})",
       R"({"createdAt":null,"id":"n","short":null,"title":"Notification"})"},
      {"promotional as 1", R"({"_id":"n","promotional":1})",
       R"({"createdAt":null,"id":"n","short":null,"title":"Notification"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(page(c.row), c.want) << c.name;
}

TEST(NotificationList, DroppedRowsKeepTheOrder) {
  auto list = read_notifications(parsed(R"({"result":[{"_id":"a"},{"_id":2},{"_id":"c","title":"T"}],"total":3})"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "a");
  EXPECT_EQ(list[1].id, "c");
  EXPECT_EQ(core::json::write(page_form(list)), R"([{"createdAt":null,"id":"a","short":null,"title":"Notification"},)"
                                                R"({"createdAt":null,"id":"c","short":null,"title":"T"}])");
  for (const char* answer : {R"({"result":{}})", R"({"result":"x"})", R"({"result":null})", R"({})", R"([])"}) {
    EXPECT_TRUE(read_notifications(parsed(answer)).empty()) << answer;
  }
}

TEST(NotificationTrim, EdgesOfTheText) {
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(trim_white_space("\xe3\x80\x80"), "");
  EXPECT_EQ(trim_white_space("a\xe3\x80\x80"), "a");
  EXPECT_EQ(trim_white_space("\xff a \xff"), "\xff a \xff") << "a broken byte is not white space";
  EXPECT_EQ(trim_white_space("é "), "é");
}

}  // namespace
}  // namespace notify
