// Picking a file: the dialog's filter, the name's cleaning and shortening, the extension test,
// and the command against a stand-in of the system's dialog.
#include "ogc/pick.hpp"

#include <boost/asio/use_future.hpp>

#include "ogc_fixture.hpp"

// Declared by hand so that GLib's headers are not needed; the context type is only ever used
// through a pointer.
extern "C" int g_main_context_iteration(struct _GMainContext* context, int may_block);

namespace ogctest {
namespace {

using ogc::Accept;

// Extensions lose their leading dot and their capitals, so ".PDF" and "pdf" become equal
// neighbours and merge. A blank name gets a default. An entry with an inner dot, like tar.gz, is
// dropped, and with no extension left there is no filter.
TEST(OgcPickNames, FilterFromAccept) {
  auto f = ogc::dialog_filter(Accept{"PDF", {".PDF", "pdf"}});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->name, "PDF");
  EXPECT_EQ(f->extensions, std::vector<std::string>{"pdf"});
  EXPECT_EQ(ogc::dialog_filter(Accept{"  ", {"docx", ".pdf", "docx"}})->name, "Accepted files");
  EXPECT_EQ(ogc::dialog_filter(Accept{"  ", {"docx", ".pdf", "docx"}})->extensions,
            (std::vector<std::string>{"docx", "pdf", "docx"}))
      << "only adjacent repeats go";
  EXPECT_FALSE(ogc::dialog_filter(Accept{"Archives", {"tar.gz"}}));
  EXPECT_FALSE(ogc::dialog_filter(Accept{"None", {}}));
}

// The extension runs from the last dot and is lowercased beyond ASCII too. A dot that starts or
// ends the name gives none.
TEST(OgcPickNames, ExtensionsAndAcceptance) {
  struct Case {
    std::string name, extension;
  } cases[] = {{"Report.PDF", ".pdf"}, {"archive.tar.gz", ".gz"}, {".env", ""},   {"notes.", ""},
               {"plain", ""},          {"ÉTÉ.DOCX", ".docx"},     {"x.ÄÖ", ".äö"}};
  for (const auto& c : cases) EXPECT_EQ(ogc::picked_extension(c.name), c.extension) << c.name;
  EXPECT_TRUE(ogc::accept_allows(Accept{"PDF", {" .PDF "}}, ".pdf"));
  // Only the last extension of a file is ever compared, so an entry of tar.gz cannot match .gz. An
  // empty list accepts nothing.
  EXPECT_FALSE(ogc::accept_allows(Accept{"PDF", {"tar.gz"}}, ".gz"));
  EXPECT_FALSE(ogc::accept_allows(Accept{"Any", {}}, ".pdf"));
  EXPECT_FALSE(ogc::accept_allows(Accept{"Any", {""}}, ""));
}

TEST(OgcPickNames, Shortening) {
  const std::string stem250(246, 's');
  // The limit is 200 characters and ".docx" takes 5, leaving 195 for the stem: 194 letters and one
  // blank. Once the blank is trimmed, 199 characters remain.
  EXPECT_EQ(ogc::shorten_picked_name(std::string(194, 'a') + "  " + std::string(50, 'b') + ".docx"),
            std::string(194, 'a') + ".docx")
      << "the stem is cut to 195 characters and its trailing blank goes";
  EXPECT_EQ(ogc::shorten_picked_name(stem250 + ".docx").size(), 200u);
  // With an extension of 21 characters, dot included, the name is simply cut at 200, which falls
  // inside the 229-character stem, so the extension is lost.
  const std::string long_ext = std::string(229, 'n') + "." + std::string(20, 'e');
  EXPECT_EQ(ogc::shorten_picked_name(long_ext), long_ext.substr(0, 200));
  EXPECT_EQ(ogc::shorten_picked_name(std::string(200, 'x')), std::string(200, 'x'));
  EXPECT_EQ(ogc::shorten_picked_name(" a/b\\c\x01\x7f.pdf "), "abc.pdf");
  // 250 characters of two bytes each: characters are counted, not bytes.
  std::string wide;
  for (int i = 0; i < 246; ++i) wide += "é";
  auto cut = ogc::shorten_picked_name(wide + ".pdf");
  // ".pdf" leaves room for 196 characters of two bytes each, so the result is 396 bytes long for
  // 200 characters.
  EXPECT_EQ(cut.size(), 196u * 2 + 4);
}

// The system's dialog stand-in: answers with the path it is given and notes the request.
class StandInDialogs final : public platform::FileDialogs {
 public:
  // An empty answer means nothing was chosen; a ChosenFile without a path means something was
  // chosen that has no local file.
  std::optional<platform::ChosenFile> answer;
  std::vector<platform::OpenFileRequest> requests;
  void open_file(const platform::OpenFileRequest& r,
                 std::function<void(std::optional<platform::ChosenFile>)> done) override {
    requests.push_back(r);
    done(answer);
  }
};

class Pick : public OgcTest {
 protected:
  std::shared_ptr<StandInDialogs> dialogs = std::make_shared<StandInDialogs>();
  void SetUp() override {
    // Has to come first: the base SetUp clears the registry and would drop the dialogs again.
    OgcTest::SetUp();
    core::register_object(std::static_pointer_cast<platform::FileDialogs>(dialogs));
  }
  json pick_with(Accept accept) {
    // The command runs on the runtime while this thread keeps turning GLib's default context.
    // Calling get() straight away would block, and work queued on that context would not run.
    auto f = rt.spawn(ogc::ogc_pick_file_command(state, std::move(accept)), boost::asio::use_future);
    while (f.wait_for(1ms) != std::future_status::ready) g_main_context_iteration(nullptr, 0);
    auto outcome = f.get();
    json j = outcome.bytes.empty() ? outcome.value : json::parse(outcome.bytes);
    // A failure is wrapped under "failed", so a test can tell it from a normal result.
    if (outcome.kind == shell::Outcome::Kind::Failure) return {{"failed", j}};
    return j;
  }
};

TEST_F(Pick, AnAcceptedFileGetsAHandleAndAnOtherTypeNone) {
  auto p = source("Essay.Pdf", 1234);
  dialogs->answer = platform::ChosenFile{p};
  auto j = pick_with(Accept{"PDF", {".PDF", "pdf"}});
  ASSERT_TRUE(j["handle"].is_string()) << j;
  EXPECT_EQ(j["name"], "Essay.Pdf");
  EXPECT_EQ(j["size"], 1234);
  EXPECT_EQ(j["extension"], ".pdf");
  ASSERT_EQ(dialogs->requests.size(), 1u);
  EXPECT_EQ(dialogs->requests[0].filter->extensions, std::vector<std::string>{"pdf"});
  EXPECT_FALSE(dialogs->requests[0].parent) << "no main window here";
  auto taken = state->picked().take(j["handle"].get<std::string>());
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->path, p);

  j = pick_with(Accept{"Word", {"docx"}});
  EXPECT_TRUE(j["handle"].is_null());
  // take removed the first handle and the refused file was not stored, so nothing is left.
  EXPECT_EQ(state->picked().size(), 0u);
}

TEST_F(Pick, NothingChosenIsNullAndAFolderCannotBeRead) {
  dialogs->answer.reset();
  EXPECT_TRUE(pick_with(Accept{"PDF", {"pdf"}}).is_null());
  dialogs->answer = platform::ChosenFile{dir};
  EXPECT_EQ(pick_with(Accept{"PDF", {"pdf"}})["failed"]["message"], ogc::kUnreadable);
  // Chosen, but without a path: this is a failure, unlike the empty answer above, which gives
  // null.
  dialogs->answer = platform::ChosenFile{std::nullopt};
  EXPECT_EQ(pick_with(Accept{"PDF", {"pdf"}})["failed"]["message"], ogc::kUnreadable);
  dialogs->answer = platform::ChosenFile{dir / "deleted.pdf"};
  EXPECT_EQ(pick_with(Accept{"PDF", {"pdf"}})["failed"]["message"], ogc::kUnreadable);
}

}  // namespace
}  // namespace ogctest
