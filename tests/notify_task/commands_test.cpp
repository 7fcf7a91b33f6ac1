// notify_marks and notify_mark_seen: the student's own entry, the older one-record file, and
// the refusals.

#include "notify_fixture.hpp"
#include "notify/notify_commands.hpp"

namespace notifytest {
namespace {

class MarksCommands : public NotifyTest {
 protected:
  void put(const std::string& text) {
    std::filesystem::create_directories(marks_file.parent_path());
    std::ofstream(marks_file) << text;
  }
  std::string file_text() {
    std::ifstream in(marks_file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(MarksCommands, MarkSeenChangesOnlyTheReadTimeAndRetiresTheOlderForm) {
  put(R"({"raisedThrough":"2026-03-01T10:00:00Z","raisedId":"n1","firstSeenAt":"2026-02-01T00:00:00Z"})");
  // The older form answers for every student until someone stores marks.
  EXPECT_EQ(run(notify::marks_of_student(net, marks_file)).raised_id, "n1");

  auto seen = run(notify::mark_seen(net, marks_file));
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(seen->raised_through, "2026-03-01T10:00:00Z");
  EXPECT_EQ(seen->raised_id, "n1");
  EXPECT_EQ(seen->first_seen_at, "2026-02-01T00:00:00Z");
  ASSERT_TRUE(seen->seen_at);
  EXPECT_TRUE(notify::parse_time(*seen->seen_at));
  EXPECT_EQ(run(notify::marks_of_student(net, marks_file)), *seen);

  auto text = file_text();
  EXPECT_EQ(text.rfind("{\n  \"students\": {\n    \"acc1/org1\": {", 0), 0u) << text;
  sign_in("acc2", "org1");
  EXPECT_EQ(run(notify::marks_of_student(net, marks_file)), notify::Marks{});  // the older form is gone
}

TEST_F(MarksCommands, Refusals) {
  EXPECT_EQ(run(notify::mark_seen(net, std::nullopt)).error(), "no config directory for the notification stamps");
  EXPECT_EQ(run(notify::marks_of_student(net, std::nullopt)), notify::Marks{});
  sign_out();
  EXPECT_EQ(run(notify::mark_seen(net, marks_file)).error(),
            "There is no olympiad open on this computer, so there is nothing to mark as read.");
  EXPECT_EQ(run(notify::marks_of_student(net, marks_file)), notify::Marks{});
  EXPECT_FALSE(std::filesystem::exists(marks_file));

  // A folder where the file should be: the write's own error comes back.
  sign_in("acc1", "org1");
  std::filesystem::create_directories(marks_file);
  auto failed = run(notify::mark_seen(net, marks_file));
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
}

}  // namespace
}  // namespace notifytest
