// Saving downloads: the name cleaning, the numbered free names, the length of a name in bytes,
// a failed write leaving nothing behind, and which saved files may go to the opener.
#include "docs/saved_files.hpp"

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "core/uuid.hpp"
#include "docs/document_access.hpp"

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
    return r ? r->filename().string() : r.error();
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

TEST(SafeToOpen, ProgramsScriptsAndLaunchersNeverGoToTheOpener) {
  struct Case {
    const char* name;
    std::string bytes;
    bool open;
  } cases[] = {
      {"report.pdf", "%PDF-1.7", true},
      {"notes.txt", "plain words", true},
      {"photo.JPG", "\xFF\xD8\xFF", true},
      {"evil.desktop", "[Desktop Entry]\nExec=sh", false},
      {"Evil.DESKTOP", "[Desktop Entry]", false},
      {"evil.desktop.", "[Desktop Entry]", false},
      {"run.sh", "echo", false},
      {"tool.AppImage", "x", false},
      {"setup.exe", "x", false},
      {"script.py", "print()", false},
      {"readme", "#!/bin/sh\nrm -rf ~", false},
      {"report.pdf",
       "\x7F"
       "ELF\x02\x01",
       false},
      {"data.bin", "x", false},
      {"app.flatpak", "x", false},
      {"app.flatpakref", "[Flatpak Ref]", false},
      {"app.snap", "x", false},
      {"tool.pyw", "print()", false},
      {"site.url", "[InternetShortcut]", false},
      {"help.chm", "ITSF", false},
      {"deploy.application", "<?xml", false},
      {"store.appx", "PK", false},
      {"store.msix", "PK", false},
  };
  for (const auto& c : cases) EXPECT_EQ(docs::safe_to_open(c.name, c.bytes), c.open) << c.name;
}

}  // namespace
