// notify_marks and notify_mark_seen: the student's own entry, the older one-record file, and
// the refusals.

#include "core/registry.hpp"
#include "fakes/fake_paths.hpp"
#include "notify/notify_commands.hpp"
#include "notify_fixture.hpp"

namespace notifytest {
namespace {

// Works on the raw text of the marks file, so a test can plant an older form and see exactly what
// was written back.
class MarksCommands : public NotifyTest {
 protected:
  void put(const std::string& text) {
    std::filesystem::create_directories(marks_file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next read.
    std::ofstream(marks_file) << text;
  }
  std::string file_text() {
    std::ifstream in(marks_file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(MarksCommands, MarkSeenChangesOnlyTheReadTimeAndRetiresTheOlderForm) {
  // The older form: one record at the top level, with no "students" around it.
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
  // Reading again gives the same marks, so the answer is what was stored and not just what was
  // computed.
  EXPECT_EQ(run(notify::marks_of_student(net, marks_file)), *seen);

  auto text = file_text();
  // Finding the text at position 0 means the file starts with it. The entry's key joins account
  // and olympiad, here "acc1/org1".
  EXPECT_EQ(text.rfind("{\n  \"students\": {\n    \"acc1/org1\": {", 0), 0u) << text;
  sign_in("acc2", "org1");
  EXPECT_EQ(run(notify::marks_of_student(net, marks_file)), notify::Marks{});  // the older form is gone
}

TEST_F(MarksCommands, Refusals) {
  // Without a file path, marking is an error, while reading simply gives empty marks.
  EXPECT_EQ(run(notify::mark_seen(net, std::nullopt)).error(), "no config directory for the notification stamps");
  EXPECT_EQ(run(notify::marks_of_student(net, std::nullopt)), notify::Marks{});
  sign_out();
  EXPECT_EQ(run(notify::mark_seen(net, marks_file)).error(),
            "There is no olympiad open on this computer, so there is nothing to mark as read.");
  EXPECT_EQ(run(notify::marks_of_student(net, marks_file)), notify::Marks{});
  // The refusal comes before anything is written, so no file is created.
  EXPECT_FALSE(std::filesystem::exists(marks_file));

  // A folder where the file should be: the write's own error comes back.
  sign_in("acc1", "org1");
  std::filesystem::create_directories(marks_file);
  auto failed = run(notify::mark_seen(net, marks_file));
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
}

// The rows as the pages reach them: the marks of the configuration directory's file, as the
// record with all four keys.
TEST_F(MarksCommands, RowsAnswerTheRecord) {
  // The registry is shared by the whole process, so it is cleared before and after, to keep
  // objects from leaking between tests.
  core::registry_detail::clear_for_tests();
  core::register_object(net);
  auto config_only = std::make_shared<fakes::FakePaths>();
  config_only->config = marks_file.parent_path();
  // Converted to the interface pointer first, so the object is registered under that type and not
  // as the fake.
  auto paths = std::shared_ptr<platform::PathResolver>(config_only);
  core::register_object(paths);
  shell::Bridge bridge(notify::notify_commands(), &rt);
  // Turns the callback into a plain return value. Blocking on the future also keeps the captured
  // promise alive until the answer has arrived.
  auto call = [&](std::string command) {
    std::promise<platform::IpcAnswer> answered;
    auto future = answered.get_future();
    bridge.on_ipc({std::move(command), "{}", "main"}, [&](platform::IpcAnswer a) { answered.set_value(std::move(a)); });
    return future.get();
  };
  auto none = call("notify_marks");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, R"({"raisedThrough":null,"raisedId":null,"seenAt":null,"firstSeenAt":null})");
  auto seen = call("notify_mark_seen");
  EXPECT_EQ(seen.status, 200);
  // Only the start is compared, because "seenAt" holds the time of the call.
  EXPECT_EQ(seen.body.rfind(R"({"raisedThrough":null,"raisedId":null,"seenAt":")", 0), 0u) << seen.body;
  EXPECT_EQ(call("notify_marks").body, seen.body);
  EXPECT_TRUE(std::filesystem::exists(marks_file));

  sign_out();
  auto refused = call("notify_mark_seen");
  EXPECT_NE(refused.status, 200);
  // The error travels as a JSON string, which is why the quotes are part of the body.
  EXPECT_EQ(refused.body, R"("There is no olympiad open on this computer, so there is nothing to mark as read.")");
  core::registry_detail::clear_for_tests();
}

}  // namespace
}  // namespace notifytest
