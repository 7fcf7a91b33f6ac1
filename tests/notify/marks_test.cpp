// "notifications.json": its text, the loading fallbacks, the older top-level form, and the
// whole-file write.

#include "notify/marks.hpp"

#include <gtest/gtest.h>

#include "record/temp_dir.hpp"

namespace notify {
namespace {

using core::json::Layout;
using core::json::to_text;

TEST(MarksText, Golden) {
  EXPECT_EQ(to_text(MarksFile{}, Layout::indented), "{\n  \"students\": {}\n}");
  // "b/tenant" is put in first but written second: entries come out sorted by key, so the text
  // does not depend on the order of insertion.
  MarksFile full{{{"b/tenant", Marks{"2026-03-01T10:00:00Z", "n1", "2026-03-02T08:00:00.5Z", "2026-02-01T00:00:00Z"}},
                  {"a/tenant", Marks{}}}};
  EXPECT_EQ(to_text(full, Layout::indented),
            "{\n"
            "  \"students\": {\n"
            "    \"a/tenant\": {\n"
            "      \"raisedThrough\": null,\n"
            "      \"raisedId\": null,\n"
            "      \"seenAt\": null,\n"
            "      \"firstSeenAt\": null\n"
            "    },\n"
            "    \"b/tenant\": {\n"
            "      \"raisedThrough\": \"2026-03-01T10:00:00Z\",\n"
            "      \"raisedId\": \"n1\",\n"
            "      \"seenAt\": \"2026-03-02T08:00:00.5Z\",\n"
            "      \"firstSeenAt\": \"2026-02-01T00:00:00Z\"\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(to_text(Marks{}), R"({"raisedThrough":null,"raisedId":null,"seenAt":null,"firstSeenAt":null})");
}

class MarksFileTest : public record::testing::TempDir {
 protected:
  std::filesystem::path file() const { return dir_ / kMarksFile; }
};

TEST_F(MarksFileTest, LoadingRules) {
  // Has just the read time, so a case passes only if that one value arrives and the other three
  // stay empty.
  const Marks seen{std::nullopt, std::nullopt, "2026-03-02T08:00:00Z", std::nullopt};
  // Each text is read for two students, which shows whether a record holds for one, for both or
  // for neither. A "students" key switches the older form off even for a student without an entry,
  // and one bad value discards the good entries beside it.
  struct Case {
    const char* name;
    std::string text;
    Marks want_a;  // marks of student "a/t"
    Marks want_b;  // marks of student "b/t"
  } cases[] = {
      {"an entry for one student", R"({"students":{"a/t":{"seenAt":"2026-03-02T08:00:00Z"}}})", seen, {}},
      {"older form stands for everyone", R"({"seenAt":"2026-03-02T08:00:00Z","raisedId":null})", seen, seen},
      {"older form behind an own entry", R"({"students":{"a/t":{}},"seenAt":"2026-03-02T08:00:00Z"})", {}, {}},
      {"older form as an array", R"([null,null,"2026-03-02T08:00:00Z"])", seen, seen},
      {"students null loses everything", R"({"students":null})", {}, {}},
      {"one number loses everyone", R"({"students":{"a/t":{"seenAt":"x"},"b/t":{"seenAt":5}}})", {}, {}},
      {"an entry that is a string", R"({"students":{"a/t":"x"}})", {}, {}},
      {"marks array of five", R"({"students":{"a/t":[null,null,null,null,null]}})", {}, {}},
      {"marks array of two",
       R"({"students":{"a/t":["2026-01-01T00:00:00Z","n1"]}})",
       {"2026-01-01T00:00:00Z", "n1", std::nullopt, std::nullopt},
       {}},
      {"repeated key: the last counts", R"({"seenAt":"x","seenAt":"2026-03-02T08:00:00Z"})", seen, seen},
      {"does not parse", R"({"students":)", {}, {}},
      {"a string", R"("x")", {}, {}},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, so the reader must go by the present content and not by
    // an earlier load.
    put(file(), c.text);
    LoadedMarks loaded = read_marks(file());
    EXPECT_EQ(loaded.of("a/t"), c.want_a) << c.name;
    EXPECT_EQ(loaded.of("b/t"), c.want_b) << c.name;
  }
  // A missing file counts as no marks, the same as one that does not parse.
  EXPECT_EQ(read_marks(dir_ / "missing.json").of("a/t"), Marks{});
}

TEST_F(MarksFileTest, AFileThatDoesNotReadIsLoggedOnceWithItsName) {
  // A number where a time text belongs makes the whole file unreadable.
  put(file(), R"({"students":{"a/t":{"seenAt":5}}})");
  testing::internal::CaptureStderr();
  (void)read_marks(file());
  (void)read_marks(file());
  (void)read_marks(dir_ / "missing.json");
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "[notify] " + file().string() + " does not read as notification marks, so none count: ";
  const auto at = err.find(line);
  ASSERT_NE(at, std::string::npos) << err;
  // Searches again from just past the first hit; the second read of the same file must not add
  // another line.
  EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "once a run: " << err;
  // A missing file is normal before the first write, so it is not reported.
  EXPECT_EQ(err.find("missing.json"), std::string::npos) << err;
}

TEST_F(MarksFileTest, OlderMarksAreNotWrittenBack) {
  put(file(), R"({"seenAt":"2026-03-02T08:00:00Z"})");
  LoadedMarks loaded = read_marks(file());
  // Stores for "a/t" the value that until now came from the older form, which turns it into an
  // entry of its own.
  set_marks(loaded, "a/t", loaded.of("a/t"));
  ASSERT_TRUE(write_marks(file(), loaded));
  EXPECT_EQ(read(file()), to_text(MarksFile{{{"a/t", loaded.of("a/t")}}}, Layout::indented));
  // The written file has no top-level record any more, so "b/t", which would have shared it
  // before, now has no marks.
  EXPECT_EQ(read_marks(file()).of("b/t"), Marks{});
}

TEST_F(MarksFileTest, WrittenWholeNeverInPlace) {
  put(file(), "old");
  // A reader holding the old file keeps seeing the old bytes: the write replaces the file.
  std::filesystem::create_hard_link(file(), dir_ / "held");
  ASSERT_TRUE(write_marks(file(), LoadedMarks{}));
  // A hard link is a second name for the same file, so writing in place would have changed "held"
  // too. It keeps "old" only because a new file took over the name.
  EXPECT_EQ(read(dir_ / "held"), "old");
  EXPECT_EQ(read(file()), "{\n  \"students\": {}\n}");
}

}  // namespace
}  // namespace notify
