// The registry's picked files and job lookup, and the upload ledger on disk.
#include <fstream>
#include <functional>

#include "ogc/ledger.hpp"
#include "ogc_fixture.hpp"

namespace ogctest {
namespace {

using ogc::JobSpec;

class Registry : public OgcTest {};

// The two picks bracket the lifetime from both sides: a handle 1,799.9 s old is still accepted,
// one exactly 1,800 s old is not, so the limit itself already counts as too late.
TEST_F(Registry, AHandleLivesThirtyMinutesAndIsSpentOnce) {
  auto p = source("a.pdf", 10);
  auto first = pick(p);
  clock->advance(1'799'900ms);
  EXPECT_TRUE(state->picked().take(first)) << "1,799.9 s after its pick";
  // The clock has not moved since the successful take, so this refusal can come from the take
  // alone and not from age.
  EXPECT_FALSE(state->picked().take(first)) << "spent";

  // The same path is picked again because the first handle is spent; the second handle's age
  // counts from its own pick, not from the earlier one.
  auto second = pick(p);
  clock->advance(1'800s);
  EXPECT_FALSE(state->picked().take(second)) << "1,800 s after its pick";
}

TEST_F(Registry, TheTwentyFirstPickEvictsTheOldest) {
  auto p = source("a.pdf", 10);
  std::vector<std::string> handles;
  // All picks name the same path, so the registry must keep one entry per pick rather than per
  // file. The 1 ms steps give the picks distinct times, and 21 ms in total is far too short for
  // age to remove one.
  for (int i = 0; i < 21; ++i) {
    handles.push_back(pick(p));
    clock->advance(1ms);
  }
  EXPECT_EQ(state->picked().size(), 20u);
  // With 21 picks and room for 20, handles[0] is the one pushed out; handles[1] and handles[20]
  // mark the two ends of what must remain.
  EXPECT_FALSE(state->picked().take(handles[0]));
  EXPECT_TRUE(state->picked().take(handles[1]));
  EXPECT_TRUE(state->picked().take(handles[20]));
}

TEST_F(Registry, AKeyMatchWinsOverAFileIdAndEndedJobsAreFound) {
  // The entries collide on purpose: the first job's fileId equals the second job's key. A lookup
  // that took the first match of either kind in list order would return key-a for "key-b".
  state->with_jobs([](ogc::OgcState::Jobs& jobs) {
    ogc::JobEntry a, b;
    a.row.id = "key-a";
    a.row.file_id = "key-b";
    a.row.state = ogc::UploadState::done;
    b.row.id = "key-b";
    jobs.emplace_back("key-a", a);
    jobs.emplace_back("key-b", b);
  });
  EXPECT_EQ(state->job_key_for("key-b"), "key-b");
  EXPECT_EQ(state->job_key_for("key-a"), "key-a");
  // Erasing index 1 removes key-b, so "key-b" can now match only through the fileId of the job
  // that is already done.
  state->with_jobs([](ogc::OgcState::Jobs& jobs) { jobs.erase(jobs.begin() + 1); });
  EXPECT_EQ(state->job_key_for("key-b"), "key-a") << "the ended job's fileId";
  EXPECT_EQ(state->job_key_for("nothing"), std::nullopt);
  // The one entry left is in state done, which must not count as running.
  EXPECT_FALSE(state->uploads_running());
}

// Builds a one-part ledger entry. The size goes into both the spec and its source, and consent,
// max_presign_batch and started_at keep their struct defaults, so two entries made from equal
// arguments compare equal.
JobSpec entry(std::string file_id, const std::filesystem::path& path, std::uint64_t size, std::int64_t mtime,
              std::int64_t expires) {
  JobSpec s;
  s.file_id = std::move(file_id);
  s.brand = "brevolt";
  s.challenge_id = kChallenge;
  s.group_id = kGroup;
  s.step_id = kStep;
  s.name = path.filename().string();
  s.size = size;
  s.part_size = 5'242'880;
  s.part_count = 1;
  s.expires_at = expires;
  s.source = {path.string(), size, mtime};
  return s;
}

class Ledger : public OgcTest {
 protected:
  std::filesystem::path file = data / "ogc-uploads.json";
  // Reads the raw bytes, so that layout and untouched content can be checked without the ledger's
  // own reader. A file that cannot be opened gives an empty string.
  std::string text() {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(Ledger, AddReplacesByFileIdAndTheLastRemovalDeletesTheFile) {
  auto p = source("a.pdf", 10);
  ASSERT_TRUE(ogc::ogc_ledger_add(data, entry("f1", p, 10, 1, 2)));
  ASSERT_TRUE(ogc::ogc_ledger_add(data, entry("f2", p, 10, 1, 2)));
  // Differs from the first f1 only in its expiry, 3 instead of 2, so the equality check below
  // fails if the old values survive. The order goes from f1, f2 to f2, f1.
  auto again = entry("f1", p, 10, 1, 3);
  ASSERT_TRUE(ogc::ogc_ledger_add(data, again));
  auto loaded = ogc::ogc_ledger_load(data);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].file_id, "f2");
  EXPECT_EQ(loaded[1], again) << "replaced and moved to the end";
  EXPECT_TRUE(text().starts_with("[\n  {\n    \"fileId\": \"f2\",\n"));
  // The written text ends at the closing bracket, with no newline after it.
  EXPECT_TRUE(text().ends_with("  }\n]"));

  // A removal reports success both when it drops an entry and when no entry matches, so the result
  // says that the ledger is in order, not that something was removed.
  ASSERT_TRUE(ogc::ogc_ledger_remove(data, "f2"));
  ASSERT_TRUE(ogc::ogc_ledger_remove(data, "F1")) << "case-sensitive: nothing removed";
  EXPECT_EQ(ogc::ogc_ledger_load(data).size(), 1u);
  ASSERT_TRUE(ogc::ogc_ledger_remove(data, "f1"));
  // An empty ledger is represented by no file at all, not by a file holding an empty array.
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(ogc::ogc_ledger_load(data).empty());
  EXPECT_TRUE(ogc::ogc_ledger_clear(data)) << "clearing without a file";
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(Ledger, DefaultsAndUnreadableEntries) {
  std::filesystem::create_directories(data);
  // The object is left open and lacks expiresAt. Closing it as it stands gives an unreadable
  // entry; appending expiresAt and an unknown key gives a readable one.
  const std::string base =
      R"({"fileId":"f","brand":"brevolt","challengeId":"c","groupId":"g","stepId":"s","name":"n","size":1,)"
      R"("partSize":1,"partCount":1,"startedAt":0,"source":{"path":"p","size":1,"mtimeMs":0})";
  const std::string good = base + R"(,"expiresAt":5,"extra":[1]})";
  std::ofstream(file) << "[" << good << "]";
  auto loaded = ogc::ogc_ledger_load(data);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_FALSE(loaded[0].consent);
  EXPECT_EQ(loaded[0].max_presign_batch, 10u);
  ASSERT_TRUE(ogc::ogc_ledger_remove(data, "none"));
  EXPECT_FALSE(std::filesystem::exists(data / "ogc-uploads.json.unreadable")) << "nothing was dropped";

  // A bad entry costs only itself; a rewrite that would drop it keeps the file first.
  const std::string no_expiry = "[" + base + "}]";
  const std::string one_bad = "[" + base + "}," + good + "]";
  const std::string trailing = "[" + good + "] x";
  struct Case {
    std::string name, text;
    std::size_t readable;
  } cases[] = {
      {"an entry without expiresAt", no_expiry, 0},
      {"a bad entry before a good one", one_bad, 1},
      {"text after the array", trailing, 0},
      {"no array", "{", 0},
  };
  auto p = source("a.pdf", 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An existing copy is not replaced, so the one from the previous case has to go before this
    // case can produce its own.
    std::filesystem::remove(data / "ogc-uploads.json.unreadable");
    std::ofstream(file, std::ios::trunc) << c.text;
    EXPECT_EQ(ogc::ogc_ledger_load(data).size(), c.readable);
    ASSERT_TRUE(ogc::ogc_ledger_remove(data, "f9"));
    EXPECT_EQ(text(), c.text) << "removing nothing rewrites nothing";
    // Adding forces a rewrite, and that is the moment the unreadable text is set aside. For the
    // bad entry before a good one, 1 readable entry plus f9 makes 2.
    ASSERT_TRUE(ogc::ogc_ledger_add(data, entry("f9", p, 10, 1, 2)));
    auto after = ogc::ogc_ledger_load(data);
    ASSERT_EQ(after.size(), c.readable + 1) << "the readable entries stay, the new one joins them";
    EXPECT_EQ(after.back().file_id, "f9");
    std::ifstream kept(data / "ogc-uploads.json.unreadable");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), c.text);
  }

  // The first copy is never overwritten.
  std::ofstream(file, std::ios::trunc) << one_bad;
  // The copy still holds "{" from the last case. Removing f rewrites the ledger and drops the bad
  // entry, yet that older copy has to stay.
  ASSERT_TRUE(ogc::ogc_ledger_remove(data, "f"));
  std::ifstream kept(data / "ogc-uploads.json.unreadable");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{");
  EXPECT_EQ(ogc::ogc_ledger_load(data).size(), 0u);
  // One message for each of the four cases; the last removal logs the other message instead.
  EXPECT_EQ(log.count("the file was kept as ogc-uploads.json.unreadable"), 4);
  EXPECT_EQ(log.count("ogc-uploads.json.unreadable keeps an earlier copy"), 1);
}

// More than 300,000 ms must remain: exactly 300,000 is refused and 300,001 accepted. The later
// checks leave 400,000 ms, so their refusals come from the file and not from the window.
TEST_F(Ledger, ResumableWhileTheWindowIsOpenAndTheFileUnchanged) {
  auto p = source("a.pdf", 10);
  auto facts = *ogc::regular_file_facts(p);
  const std::int64_t now = 1'000'000'000;
  EXPECT_FALSE(ogc::ledger_entry_resumable(entry("f", p, 10, facts.mtime_ms, now + 300'000), now));
  EXPECT_TRUE(ogc::ledger_entry_resumable(entry("f", p, 10, facts.mtime_ms, now + 300'001), now));
  EXPECT_FALSE(ogc::ledger_entry_resumable(entry("f", p, 11, facts.mtime_ms, now + 400'000), now)) << "length";
  EXPECT_FALSE(ogc::ledger_entry_resumable(entry("f", p, 10, facts.mtime_ms + 1, now + 400'000), now)) << "touched";
  EXPECT_FALSE(ogc::ledger_entry_resumable(entry("f", dir, 10, facts.mtime_ms, now + 400'000), now)) << "a folder";
  EXPECT_FALSE(ogc::ledger_entry_resumable(entry("f", dir / "gone", 10, facts.mtime_ms, now + 400'000), now));
}

TEST_F(Ledger, WithoutADataDirectoryNothingIsRecordedOrLogged) {
  auto off = make_state(std::nullopt);
  auto p = source("a.pdf", 10);
  off->ledger_add(entry("f", p, 10, 1, 2));
  off->ledger_remove("f");
  EXPECT_TRUE(off->ledger_entries().empty());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(log.count("upload ledger"), 0);
}

TEST_F(Ledger, AFailedWriteIsLoggedAndChangesNothing) {
  auto p = source("a.pdf", 10);
  // Failures that hold for every user, root included.
  struct Case {
    // The first case makes it impossible to create anything below the data path; the second puts a
    // non-empty folder where the ledger file belongs.
    std::string name;
    std::function<void()> prepare;
    std::filesystem::path left;  // what must be as it was
  } cases[] = {
      {"the data folder is a regular file", [&] { std::ofstream(data) << "not a folder"; }, data},
      {"the ledger is a folder", [&] { std::filesystem::create_directories(file / "inside"); }, file / "inside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves a regular file at the data path, which would stop the second from
    // creating its folders.
    std::filesystem::remove_all(data);
    c.prepare();
    // The log keeps its lines across cases, so the check compares against the count before this
    // write.
    const int before = log.count("the upload ledger could not be written: ");
    state->ledger_add(entry("f2", p, 10, 1, 2));
    EXPECT_EQ(log.count("the upload ledger could not be written: "), before + 1);
    EXPECT_TRUE(std::filesystem::exists(c.left));
    EXPECT_TRUE(state->ledger_entries().empty());
  }
}

}  // namespace
}  // namespace ogctest
