// Saving downloads: the name cleaning, the numbered free names, the length of a name in bytes,
// a failed write leaving nothing behind, and which saved files may go to the opener.
#include "docs/saved_files.hpp"

#include <csignal>
#include <fstream>
#include <map>
#include <regex>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "core/uuid.hpp"
#include "docs/document_access.hpp"
#include "docs/file_types.hpp"

namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(SafeFileName, CleansTrimsCutsAndGuardsDeviceNames) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "document"},
      {"   ", "document"},
      {"...", "document"},
      {"a/b:c?.txt", "a_b_c_.txt"},
      {"notes.", "notes"},
      {".pdf", ".pdf"},
      {"photo.backup", "photo.backup"},
      {"con.txt", "con_.txt"},
      {"LPT1", "LPT1_"},
      {"COM0.txt", "COM0.txt"},
      {"NUL.tar.gz", "NUL.tar.gz"},
      {"tab\there\x7F.pdf", "tab_here_.pdf"},
      {"\xC2\xA0 report \xE3\x80\x80", "report"},
      {"\xC2\x85x", "_x"},
      {repeat("a", 200) + ".pdf", repeat("a", 110) + ".pdf"},
      {repeat("a", 109) + "  b.pdf", repeat("a", 109) + ".pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(docs::safe_file_name(c.in), c.out) << c.in;
}

// 110 characters of a non-Latin script are more bytes than a file system holds in a name.
TEST(SafeFileName, ANameIsAtMost255BytesCutAtACharacterBoundary) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {repeat("\xD0\xB6", 110) + ".pdf", repeat("\xD0\xB6", 110) + ".pdf"},                   // 224 bytes: as it is
      {repeat("\xE6\x96\x87", 110) + ".pdf", repeat("\xE6\x96\x87", 83) + ".pdf"},            // 3-byte characters
      {repeat("\xF0\x9F\x93\x84", 110) + ".docx", repeat("\xF0\x9F\x93\x84", 62) + ".docx"},  // 4-byte
      {"a" + repeat("\xE6\x96\x87", 109), "a" + repeat("\xE6\x96\x87", 84)},
  };
  for (const auto& c : cases) {
    std::string got = docs::safe_file_name(c.in);
    EXPECT_EQ(got, c.out);
    EXPECT_LE(got.size(), 255u);
  }
}

class SaveDownload : public testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("cv-saved-" + core::uuid_v4_string());
  ~SaveDownload() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void touch(const std::string& name) {
    fs::create_directories(dir);
    std::ofstream(dir / name) << "old";
  }
  std::string save(const std::string& name, std::string_view bytes = "new") {
    auto r = docs::save_download(dir, name, bytes);
    return r ? r->filename().string() : r.error().sentence;
  }
};

TEST_F(SaveDownload, TakesTheFirstFreeNumberedForm) {
  EXPECT_EQ(save("report.pdf"), "report.pdf");
  EXPECT_EQ(save("report.pdf"), "report (2).pdf");
  touch("report (4).pdf");
  EXPECT_EQ(save("report.pdf"), "report (3).pdf");
  EXPECT_EQ(save("report.pdf"), "report (5).pdf");
  EXPECT_EQ(save("notes"), "notes");
  EXPECT_EQ(save("notes"), "notes (2)");
  EXPECT_EQ(save("archive.tar.gz"), "archive.tar.gz");
  EXPECT_EQ(save("archive.tar.gz"), "archive.tar (2).gz");
  std::ifstream in(dir / "report.pdf");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "new") << "an existing file is never overwritten";
}

TEST_F(SaveDownload, ALongNonLatinNameSavesAndNumbersWithinTheNameLimit) {
  std::string name = docs::safe_file_name(repeat("\xE6\x96\x87", 110) + ".pdf");
  EXPECT_EQ(save(name), name);
  std::string second = save(name);
  EXPECT_TRUE(second.ends_with(" (2).pdf")) << second;
  EXPECT_LE(second.size(), 255u);
}

TEST_F(SaveDownload, AllNineHundredNinetyNineFormsTakenWritesNothing) {
  touch("r.pdf");
  for (int n = 2; n <= 999; ++n) touch("r (" + std::to_string(n) + ").pdf");
  EXPECT_EQ(save("r.pdf"), docs::kTooManyCopies);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 999);
}

// A write that fails midway (here: the file size limit of the process) leaves no partial file.
TEST_F(SaveDownload, AFailedWriteLeavesNoPartlyWrittenFile) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string result = save("big.pdf", std::string(100'000, 'x'));
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(result, docs::kCouldNotSave);
  EXPECT_FALSE(fs::exists(dir / "big.pdf"));
  EXPECT_EQ(save("big.pdf"), "big.pdf") << "the name is free again";
}

// Only the types the services hand out go to the opener, by the name's last extension in any
// case, and never a program by its first bytes; everything else stays saved.
TEST(SafeToOpen, OnlyTheHandedOutTypesGoToTheOpener) {
  struct Case {
    std::string name;
    std::string bytes;
    bool open;
  } cases[] = {
      {"report.pdf", "%PDF-1.7", true},
      {"notes.txt", "plain words", true},
      {"photo.JPG", "\xFF\xD8\xFF", true},
      {"REPORT.PDF", "%PDF-1.7", true},
      {"Essay.DocX", "PK", true},
      {"slides.pptx", "PK", true},
      {"table.ods", "PK", true},
      {"marks.csv", "a,b", true},
      {"talk.m4v", "x", true},
      {"clip.webm", "x", true},
      {"song.mp3", "ID3", true},
      {"voice.m4a", "x", true},
      {"photo.heif", "x", true},
      {"work.zip", "PK", true},
      // Programs, installers, scripts and launchers of any desktop.
      {"store.msixbundle", "PK", false},
      {"store.appinstaller", "<?xml", false},
      {"module.psm1", "function f {}", false},
      {"shortcut.settingcontent-ms", "<?xml", false},
      {"launch.jnlp", "<jnlp>", false},
      {"STORE.MSIXBUNDLE", "PK", false},
      {"Launch.JNLP", "<jnlp>", false},
      {"setup.exe", "x", false},
      {"evil.desktop", "[Desktop Entry]\nExec=sh", false},
      {"Evil.DESKTOP", "[Desktop Entry]", false},
      {"run.sh", "echo", false},
      {"script.py", "print()", false},
      {"store.msix", "PK", false},
      {"page.html", "<script>", false},
      {"drawing.svg", "<svg onload=x>", false},
      // Disk images, which opening mounts.
      {"disk.iso", "CD001", false},
      {"disk.img", "x", false},
      {"disk.vhd", "conectix", false},
      {"disk.vhdx", "vhdxfile", false},
      {"disk.dmg", "x", false},
      {"DISK.ISO", "CD001", false},
      // Only the last extension counts.
      {"report.pdf.exe", "MZ", false},
      {"report.pdf.jnlp", "<jnlp>", false},
      {"archive.tar.gz", "\x1F\x8B", false},
      // No extension at all, or only a leading dot.
      {"document", "%PDF-1.7", false},
      {"readme", "#!/bin/sh\nrm -rf ~", false},
      {".pdf", "%PDF-1.7", false},
      {"evil.desktop.", "[Desktop Entry]", false},
      // A name that ends in a dot or a blank is not the name the desktop goes by: Windows drops
      // the end and Linux, finding no extension, goes by the content (a Java launcher here).
      {"report.pdf.", "%PDF-1.7", false},
      {"launch.pdf.", "<?xml version=\"1.0\"?><jnlp codebase=\"https://x.test\">", false},
      {"page.pdf. ", "<!DOCTYPE html><script>", false},
      {"report.pdf..", "%PDF-1.7", false},
      // A program by its first bytes, whatever its name.
      {"report.pdf",
       "\x7F"
       "ELF\x02\x01",
       false},
      {"notes.txt", "#!/bin/sh", false},
      {"photo.png", "MZ\x90", false},
  };
  for (const auto& c : cases) EXPECT_EQ(docs::safe_to_open(c.name, c.bytes), c.open) << c.name;
}

// The sentence for a file left unopened says which files are opened: read back into its kinds
// and their extensions it is the opener's list, kind by kind, and it names nothing the opener
// refuses (an archive, a sound or a picture of another type is saved and not opened).
TEST(SafeToOpen, TheUnopenedSentenceNamesExactlyTheTypesThatAreOpened) {
  const std::string& sentence = docs::saved_not_run_sentence();
  const std::string lead = "It was saved to your downloads, but Corvantis opens only ";
  ASSERT_TRUE(sentence.starts_with(lead) && sentence.ends_with(".")) << sentence;
  const std::string named = sentence.substr(lead.size(), sentence.size() - lead.size() - 1);

  using Kinds = std::map<std::string, std::vector<std::string>>;
  Kinds said;
  std::string rebuilt;
  const std::regex group(R"(([a-z]+) \(([^()]*)\)(, | and |$))");
  for (std::sregex_iterator it(named.begin(), named.end(), group), end; it != end; ++it) {
    rebuilt += it->str();
    std::string list = (*it)[2];
    auto& exts = said[(*it)[1]];
    for (std::size_t from = 0; from <= list.size();) {
      std::size_t comma = list.find(", ", from);
      exts.push_back(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
      from = comma == std::string::npos ? list.size() + 1 : comma + 2;
    }
  }
  // Nothing but kinds, each with its extensions in brackets.
  EXPECT_EQ(rebuilt, named) << sentence;

  Kinds listed;
  for (const auto& t : docs::file_types())
    for (auto e : t.extensions)
      if (!e.empty()) listed[std::string(t.kind)].emplace_back(e);
  EXPECT_EQ(said, listed) << sentence;

  for (const auto& [kind, exts] : said)
    for (const auto& e : exts) EXPECT_TRUE(docs::safe_to_open("file" + e, "x")) << kind << " " << e;
  for (std::string e : {".7z", ".rar", ".gz", ".tar", ".wav", ".ogg", ".flac", ".bmp", ".tiff", ".tif", ".svg"}) {
    EXPECT_FALSE(docs::safe_to_open("file" + e, "x")) << e;
    EXPECT_EQ(sentence.find(e + ","), std::string::npos) << e;
    EXPECT_EQ(sentence.find(e + ")"), std::string::npos) << e;
  }
}

}  // namespace
