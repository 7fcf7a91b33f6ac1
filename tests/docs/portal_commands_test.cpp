// The three commands that reach the entered olympiad's portal for a page: a rich text's picture,
// a document at a full address saved and opened, and the portal's site in the browser. Each
// runs against the fake with a recording opener and saver, so what was fetched, with which
// token, and what was saved or opened shows.
#include <fstream>

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "docs/docs_commands.hpp"
#include "docs/document_access.hpp"
#include "docs/entered_olympiad.hpp"
#include "docs/links.hpp"
#include "docs/viewer.hpp"
#include "fakes/table_caller.hpp"
#include "fakes/test_ca.hpp"

namespace {

using fakes::Reply;
using namespace sessiontest;

// The inherited fixture supplies the fake portal, the network, run() and the list of opened paths.
// A test calls enter() before it expects a fetch; from then on the portal's token is "ta-1", the
// value looked for in the queries, the log and the stored state below.
class PortalCommands : public docstest::EnteredOlympiad {
 protected:
  // The portal of every brand is the fake at 127.0.0.1; the same fake under the name
  // "localhost" is another host on the same port.
  std::string portal() const { return "https://" + fake.host(); }
  // Host and port are compared separately here: the name differs and the port does not, so a check
  // on the port alone would take this for the portal. A request wrongly sent still lands at the
  // same fake, where its query shows whether the token went along.
  std::string elsewhere() const { return "https://localhost:" + std::to_string(fake.port()); }

  // Saves into a folder of its own per call; the opener notes what it is asked to open, and
  // fails when told to.
  docs::Saving saving(bool opener_works = true) {
    // The counter gives each case a folder without earlier files, so "report.pdf" keeps its plain
    // name from case to case instead of becoming "report (2).pdf". It also lets a test check that
    // a refused address left no folder behind.
    auto s = recording_saving(dir / ("downloads-" + std::to_string(++saves)));
    if (!opener_works)
      s.open = [this](std::filesystem::path p) -> boost::asio::awaitable<std::expected<void, std::string>> {
        // The path is noted before the failure is returned, so a test can tell an opener that was
        // asked and refused from one that was not asked.
        opened.push_back(std::move(p));
        co_return std::unexpected(std::string("no program opens that here"));
      };
    return s;
  }

  // The returned function holds a pointer to the fixture and must not outlive the test. It notes
  // the address before it reports success or failure, so a refusing browser leaves a trace too.
  docs::OpenAddress browser(bool works = true) {
    return [this, works](std::string address) -> boost::asio::awaitable<std::expected<void, std::string>> {
      browsed.push_back(std::move(address));
      if (!works) co_return std::unexpected(std::string("no browser here"));
      co_return std::expected<void, std::string>{};
    };
  }

  // True when either request that could bring a new token has reached the fake since its requests
  // were last cleared.
  bool renewed() const {
    return !fake.requests_to("/api/user/auth/signin/refresh").empty() ||
           !fake.requests_to("/api/user/oauth/tenant-session").empty();
  }

  int saves = 0;
  std::vector<std::string> browsed;
};

// Builds the expected result from the bare type and the raw bytes. The bare type matters: a
// picture served as "image/png; charset=binary" is expected back as "data:image/png;base64,",
// without the parameter.
std::string data_address(std::string_view type, std::string_view bytes) {
  return "data:" + std::string(type) + ";base64," + core::base64_encode(bytes);
}

// Each row serves one reply at /media/a.png, or expects no request at all, and compares the result
// with a data address or a failure sentence. The query column is the token check: it is empty for
// another host or port, where the picture is still fetched but without the token.
TEST_F(PortalCommands, RichImageTakesTheTokenOnlyToThePortalAndChecksWhatComesBack) {
  enter();
  // The bytes are not a real image. The "not a picture" row sends these same bytes as text/plain,
  // so what decides there is the declared type and not the content.
  const std::string png = "\x89PNG picture";
  // The largest picture accepted, 8 × 1024 × 1024 = 8,388,608 bytes. The rows use exactly this
  // size and one byte more, so a comparison that is off by one fails one of them.
  const std::string limit(8'388'608, 'p');
  // A chunked reply carries no length up front, so the command can find it too large only by
  // counting what arrives. With the length told, the header alone is enough.
  auto sized = [](std::string body, bool chunked) {
    auto r = Reply::text(200, std::move(body), "image/png");
    r.chunked = chunked;
    return r;
  };
  // Another program on another port of the portal's own host.
  fakes::FakeServices other_port({.certificates = fake.certificates()});
  // Declares one byte over the limit, sends a few and holds the rest back: waiting for it
  // would end only with the request's time-out.
  auto gate = std::make_shared<fakes::Gate>();
  // The told length is 8,388,609 bytes, of which 16 are sent before the gate holds the reply. The
  // refusal must therefore come from the header.
  Reply declared = Reply::text(200, limit + "p", "image/png");
  declared.cut_body_at = 16;
  declared.held_after_cut = gate;
  struct Case {
    const char* what;
    std::string url;
    std::optional<Reply> reply;         // what /media/a.png answers; none: nothing may be asked
    std::string want;                   // the data address, or the failure
    std::string query;                  // the query /media/a.png was asked with
    fakes::FakeServices* at = nullptr;  // where /media/a.png is; none: the portal
  } cases[] = {
      {"a portal path", "/media/a.png", Reply::text(200, png, "image/png"), data_address("image/png", png),
       "access_token=ta-1"},
      {"the portal by its full address, with a query", portal() + "/media/a.png?w=2",
       Reply::text(200, png, "image/png; charset=binary"), data_address("image/png", png), "w=2&access_token=ta-1"},
      {"another host", elsewhere() + "/media/a.png", Reply::text(200, png, "image/png"), data_address("image/png", png),
       ""},
      {"another port of the portal's host", "https://" + other_port.host() + "/media/a.png",
       Reply::text(200, png, "image/png"), data_address("image/png", png), "", &other_port},
      {"two slashes", "//localhost/media/a.png", std::nullopt, "that picture's address is not valid", ""},
      {"http", "http://" + fake.host() + "/media/a.png", std::nullopt, "that picture's address is not valid", ""},
      {"no address", "media a.png", std::nullopt, "that picture's address is not valid", ""},
      {"a failed status with a web page", "/media/a.png", Reply::html(404), "that picture did not load",
       "access_token=ta-1"},
      {"a refused token", "/media/a.png", Reply::text(401, png, "image/png"), "that picture did not load",
       "access_token=ta-1"},
      {"not a picture", "/media/a.png", Reply::text(200, png, "text/plain"), "that address is not a picture",
       "access_token=ta-1"},
      {"at the limit, its length told", "/media/a.png", sized(limit, false), data_address("image/png", limit),
       "access_token=ta-1"},
      {"over the limit, its length told", "/media/a.png", sized(limit + "p", false),
       "that picture is too large to show here", "access_token=ta-1"},
      {"over the limit, in chunks", "/media/a.png", sized(limit + "p", true), "that picture is too large to show here",
       "access_token=ta-1"},
      {"over the limit by its told length, the rest held back", "/media/a.png", declared,
       "that picture is too large to show here", "access_token=ta-1"},
  };
  for (auto& c : cases) {
    // The "another host" row leaves this at the portal's fake, because localhost is the same
    // server under another name; just the other port needs a server of its own. Both are cleared,
    // so what is counted below belongs to this row.
    fakes::FakeServices& server = c.at ? *c.at : fake;
    fake.clear_requests();
    server.clear_requests();
    // Rows that expect no request still get a good picture here. If the address check let one
    // through, the command would succeed and the request would be on record, so the row could not
    // pass by accident.
    server.on("GET", "/media/a.png", c.reply ? *c.reply : Reply::text(200, png, "image/png"));
    auto got = run(docs::rich_image(net, c.url));
    // Success and failure are folded into one string, so the single want column can hold either.
    // Of a failure just the sentence for the page is compared here.
    std::string text = got ? *got : got.error().sentence;
    // The picture at the limit becomes 11,184,834 characters: 22 of prefix and 11,184,812 of
    // base64. Comparing the first 200 and then the length keeps a failure message readable while a
    // result cut short is still caught.
    EXPECT_EQ(text.substr(0, 200), c.want.substr(0, 200)) << c.what;
    EXPECT_EQ(text.size(), c.want.size()) << c.what;
    auto sent = server.requests();
    if (!c.reply) {
      EXPECT_TRUE(sent.empty()) << c.what << ": asked " << (sent.empty() ? "" : sent[0].target);
      continue;
    }
    // This has to stop the test, since the lines below read sent[0]. A count of one also rules out
    // a second try after the 401.
    ASSERT_EQ(sent.size(), 1u) << c.what;
    EXPECT_EQ(sent[0].path, "/media/a.png") << c.what;
    // The comparison is exact, so it checks the order as well: "?w=2" must arrive as
    // "w=2&access_token=ta-1", with the address's own query kept in front.
    EXPECT_EQ(sent[0].query, c.query) << c.what;
  }
  // Opened after the last row has its answer, which shows that the command did not need the held
  // bytes. Opening it lets the fake finish that reply.
  gate->open();
  EXPECT_EQ(state().tenants.at("caskene").access_token, "ta-1") << "a refused token is kept as it was";
}

// A row ends in one of three ways: refused with nothing saved, failed with the file kept, or saved
// and opened. An extension comes from the address and is added unless the suggested name ends in
// exactly that: "Report" becomes "Report.pdf", and "Report.PDF" becomes "Report.PDF.pdf".
TEST_F(PortalCommands, OpenAuthedFileNamesSavesAndOpensOnlyThePortalsFiles) {
  enter();
  fake.on("GET", "/files/report.pdf", Reply::text(200, "%PDF-1.7 report", "application/pdf"));
  // The address ends without a file name, so the file is saved as "document". The reply's
  // application/pdf adds no extension, and a name without one is not handed to the opener.
  fake.on("GET", "/files/", Reply::text(200, "%PDF-1.7 listing", "application/pdf"));
  fake.on("GET", "/files/gone.pdf", Reply::json(401, {{"message", "expired"}}));
  fake.on("GET", "/files/run.sh", Reply::text(200, "echo hello\n", "application/octet-stream"));
  // The name passes the list of types and the content does not: "#!" marks a script. This row
  // shows that the first bytes are checked as well as the extension, and that the refusal then has
  // a sentence of its own.
  fake.on("GET", "/files/notes.txt", Reply::text(200, "#!/bin/sh\necho hello\n", "text/plain"));
  // The body is given as a byte count and not as text, so the test itself does not build strings
  // of this size.
  auto filler = [](std::uint64_t bytes) {
    Reply r = Reply::text(200, "", "application/pdf");
    r.sized_body = bytes;
    return r;
  };
  // The document limit is 50 × 1024 × 1024 = 52,428,800 bytes. This file has exactly that and must
  // be saved and opened; the next one has a byte more and must be refused.
  fake.on("GET", "/files/full.pdf", filler(52'428'800));
  fake.on("GET", "/files/over.pdf", filler(52'428'801));
  const std::string file = portal() + "/files/report.pdf";
  struct Case {
    const char* what;
    std::string url;
    std::optional<std::string> suggested;
    bool grand_final;
    std::string want;       // the saved file's name, or the failure
    std::string query;      // what the fake was asked with; "-" when nothing may be asked
    std::string kept = {};  // on a failure: the file that is saved all the same
    bool opener_works = true;
  } cases[] = {
      {"the address's own name", file, std::nullopt, false, "report.pdf", "access_token=ta-1"},
      {"a suggested name gets the extension", file, "Report", false, "Report.pdf", "access_token=ta-1"},
      {"the extension is compared exactly", file, "Report.PDF", false, "Report.PDF.pdf", "access_token=ta-1"},
      {"a path that ends in a slash: saved, and not opened without a known type", portal() + "/files/", std::nullopt,
       false, docs::saved_not_run_sentence(), "access_token=ta-1", "document"},
      {"the token joins the address's query", file + "?v=2", std::nullopt, false, "report.pdf",
       "v=2&access_token=ta-1"},
      {"another host", elsewhere() + "/files/report.pdf", std::nullopt, false,
       "That file is not on your olympiad's site.", "-"},
      {"another host, for the Grand Final", elsewhere() + "/files/report.pdf", std::nullopt, true,
       "That file is not on the Grand Final's site.", "-"},
      {"http", "http://" + fake.host() + "/files/report.pdf", std::nullopt, false, "That file's address is not valid.",
       "-"},
      {"a refused token", portal() + "/files/gone.pdf", std::nullopt, false, "We could not download that file.",
       "access_token=ta-1"},
      {"a program by its name", portal() + "/files/run.sh", std::nullopt, false, docs::saved_not_run_sentence(),
       "access_token=ta-1", "run.sh"},
      // The list's sentence would name ".txt" among the types opened.
      {"a program by its first bytes", portal() + "/files/notes.txt", std::nullopt, false,
       std::string(docs::kSavedProgramNotRun), "access_token=ta-1", "notes.txt"},
      {"a name left ending in a dot, which the desktop would open by its content", portal() + "/files/",
       "launch.pdf. .", false, docs::saved_not_run_sentence(), "access_token=ta-1", "launch.pdf."},
      {"an opener that fails", file, std::nullopt, false, "It was saved, but this computer would not open it.",
       "access_token=ta-1", "report.pdf", false},
      {"at the document limit", portal() + "/files/full.pdf", std::nullopt, false, "full.pdf", "access_token=ta-1"},
      {"over the document limit by its told length", portal() + "/files/over.pdf", std::nullopt, false,
       "That file is too large to download here.", "access_token=ta-1"},
  };
  for (auto& c : cases) {
    fake.clear_requests();
    opened.clear();
    auto s = saving(c.opener_works);
    // The folder has to be asked for before s is moved into the command below, since s must not be
    // called after that.
    auto folder = *s.folder();
    auto got = run(docs::open_authed_file(net, std::move(s), c.url, c.suggested, c.grand_final));
    auto sent = fake.requests();
    // The dash stands for no request at all. An empty string could not, because it is also what a
    // request without a query would show.
    if (c.query == "-") {
      EXPECT_TRUE(sent.empty()) << c.what;
    } else {
      // The fake would also receive a renewal of the token, so exactly one request means that the
      // 401 row neither renewed nor tried again.
      ASSERT_EQ(sent.size(), 1u) << c.what;
      EXPECT_EQ(sent[0].query, c.query) << c.what;
    }
    if (!got) {
      EXPECT_EQ(got.error(), c.want) << c.what;
      if (c.kept.empty()) {
        EXPECT_TRUE(opened.empty()) << c.what;
        // Even an empty folder would fail this. Refusing an address, a failed status or a file
        // that is too large must all come before the download folder is made.
        EXPECT_FALSE(std::filesystem::exists(folder)) << c.what << ": nothing is saved";
        continue;
      }
      EXPECT_TRUE(std::filesystem::is_regular_file(folder / c.kept)) << c.what << ": it stays saved";
      // A program is never handed to the opener; a document is, and its failure is told.
      EXPECT_EQ(opened, c.opener_works ? std::vector<std::filesystem::path>{} : std::vector{folder / c.kept}) << c.what;
      continue;
    }
    // Reached when the command succeeded. A row that names a kept file was meant to fail, so it is
    // reported here instead of passing unseen.
    EXPECT_TRUE(c.kept.empty()) << c.what << ": " << *got;
    // The command returns the full path as text, and the opener must have been given that same
    // path, once.
    EXPECT_EQ(*got, (folder / c.want).string()) << c.what;
    EXPECT_EQ(opened, std::vector{folder / c.want}) << c.what;
  }
  EXPECT_FALSE(renewed()) << "a refused token is not renewed";
  EXPECT_EQ(state().tenants.at("caskene").access_token, "ta-1");
}

// The viewer takes an address with its site's token only on that site: another host, another
// port of the portal's host or plain http is refused before anything is sent.
TEST_F(PortalCommands, TheViewerFetchesAnAddressOnlyOnItsSite) {
  enter();
  fakes::FakeServices other_port({.certificates = fake.certificates()});
  fakes::FakeWindows windows;
  // Both servers answer with a web page, so the allowed row fails too, with the sentence for a
  // file that is not a PDF. Which sentence comes back tells whether the address check or the
  // content check stopped the command.
  fake.on("GET", "/files/a.pdf", Reply::html(200));
  other_port.on("GET", "/files/a.pdf", Reply::html(200));
  const std::string not_ours = "That file is not on your olympiad's site.";
  struct Case {
    const char* what;
    std::string url;
    bool grand_final;
    std::string want;
    bool asked;  // whether the portal was asked, with the token
  } cases[] = {
      {"the portal itself", portal() + "/files/a.pdf", false, std::string(docs::kNotAPdf), true},
      {"another host", elsewhere() + "/files/a.pdf", false, not_ours, false},
      {"another port of the portal's host", "https://" + other_port.host() + "/files/a.pdf", false, not_ours, false},
      {"http", "http://" + fake.host() + "/files/a.pdf", false, "That file's address is not valid.", false},
      {"another host, for the Grand Final", elsewhere() + "/files/a.pdf", true,
       "That file is not on the Grand Final's site.", false},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    other_port.clear_requests();
    auto got =
        run(docs::open_document_viewer(windows, net, docs::source::Url{c.url, c.grand_final}, "Notice", "a.pdf"));
    // Stops the test on a success, because error() may not be read from a result that holds a
    // value.
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.want) << c.what;
    auto sent = fake.requests();
    EXPECT_TRUE(other_port.requests().empty()) << c.what;
    if (!c.asked) {
      EXPECT_TRUE(sent.empty()) << c.what << ": asked " << (sent.empty() ? "" : sent[0].target);
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.what;
    EXPECT_EQ(sent[0].query, "access_token=ta-1") << c.what;
  }
  // The portal's own row got as far as a reply, and that reply was not a PDF, so no viewer window
  // may be left open for it.
  EXPECT_TRUE(windows.open.empty());
}

// A document command's failure leaves what went wrong behind its sentence once in the log,
// under the command's scope; the page reads the sentence as before. The saver's and the
// opener's own words count as well: a folder that cannot be made, an opener that refuses.
TEST_F(PortalCommands, AFailuresDetailReachesTheLogUnderItsCommand) {
  enter();
  // The certificate comes from an issuer of its own, apart from the one the other fakes share, so
  // the connection fails before the picture is asked for. The good reply set up next makes the
  // certificate the sole reason for the failure.
  fakes::FakeServices stranger({.certificates = fakes::make_test_certificates(std::chrono::hours(24), "Stranger")});
  stranger.on("GET", "/a.png", Reply::text(200, "\x89PNG", "image/png"));
  fake.on("GET", "/files/report.pdf", Reply::json(503, {{"message", "down"}}));
  fake.on("GET", "/files/essay.pdf", Reply::text(200, "%PDF-1.7 essay", "application/pdf"));
  // The connection is closed without an answer. The three commands that read a portal file,
  // open_document, open_document_viewer and gf_image, must each log this same cause under their
  // own scope.
  fake.on("GET", std::string(docs::kPortalFilePath), Reply::close());
  const std::string season(24, 'a'), agreement(24, 'b');
  fake.on("GET", "/api/gf/" + season + "/contract/template/" + agreement + "/pdf",
          Reply::json(500, {{"code", "GF_CONTRACT_TEMPLATE_STALE"}, {"message", "The template was replaced."}}));

  // A file stands where the download folder would be made, so it cannot be, even for root.
  const auto blocked = dir / "not-a-folder";
  // The stream is a temporary that closes at the end of this statement, so the file is in place
  // before any command runs. Making a folder beneath a plain file fails with "Not a directory",
  // error 20 on Linux, which is the detail expected below.
  std::ofstream(blocked) << "x";
  // The two callbacks below read these flags by reference, so setting them for each row changes
  // how the one command table behaves without building it again.
  bool unwritable = false, opener_fails = false;
  docs::Saving saving;
  saving.folder = [&]() -> std::expected<std::filesystem::path, std::string> {
    return unwritable ? blocked / "downloads" : dir / "table-downloads";
  };
  saving.open = [&](std::filesystem::path p) -> boost::asio::awaitable<std::expected<void, std::string>> {
    opened.push_back(std::move(p));
    if (opener_fails) co_return std::unexpected(std::string("Failed to find default application for content type"));
    co_return std::expected<void, std::string>{};
  };
  // Commands are called by name with JSON arguments, as a page calls them, so the error status,
  // the sentence and the log scope are tested together.
  fakes::TableCaller caller{rt, net, [&saving](platform::Windows& w) { return docs::docs_commands(w, saving); }};

  const nlohmann::json upload = {{"fileName", "r.pdf"}, {"entityType", "report"}, {"entityId", "r1"}};
  nlohmann::json upload_source = upload;
  upload_source["kind"] = "upload";
  const nlohmann::json essay = {{"url", portal() + "/files/essay.pdf"}};
  const std::string cut = "interrupted: Empty reply from server";
  struct Case {
    const char* what;
    const char* command;
    nlohmann::json args;
    std::string sentence, detail;
    bool unwritable = false, opener_fails = false;
  } cases[] = {
      {"a picture on an untrusted host",
       "rich_image",
       {{"url", "https://" + stranger.host() + "/a.png"}},
       "that picture did not load",
       "untrusted: SSL certificate problem"},
      {"a document the portal refused",
       "open_authed_file",
       {{"url", portal() + "/files/report.pdf"}},
       "We could not download that file.",
       "the service answered 503"},
      {"a portal file cut short", "open_document", upload, "We could not download that file.", cut},
      {"a viewer document cut short",
       "open_document_viewer",
       {{"source", upload_source}, {"title", "Report"}, {"saveName", "r.pdf"}},
       "We could not open that document.",
       cut},
      {"an agreement the service refused with its code",
       "gf_contract_pdf",
       {{"seasonId", season}, {"templateId", agreement}},
       "We could not open the agreement.",
       "the agreement did not load: server 500 GF_CONTRACT_TEMPLATE_STALE: "},
      {"a poster cut short", "gf_image", upload, "that picture did not load", cut},
      {"a download folder that cannot be made",
       "open_authed_file",
       essay,
       "We could not save that file.",
       "the download folder could not be made: Not a directory (os error 20)",
       true},
      {"an opener that refuses",
       "open_authed_file",
       essay,
       "It was saved, but this computer would not open it.",
       "the desktop would not open it: Failed to find default application for content type",
       false,
       true},
  };
  for (const auto& c : cases) {
    unwritable = c.unwritable;
    opener_fails = c.opener_fails;
    const std::string scope = "[invoke." + std::string(c.command) + "] ";
    // The count starts above zero when a command has several rows. open_authed_file has three, so
    // it should go from 0 to 1, from 1 to 2 and from 2 to 3.
    const int before = log.count(scope);
    // The same failure is caused twice and must be answered twice, but the log may grow by one
    // entry: a repeated failure is not logged again.
    for (int call = 1; call <= 2; ++call) {
      auto a = caller.call(c.command, c.args.dump());
      EXPECT_EQ(a.status, 400) << c.what << " " << call;
      EXPECT_EQ(a.body, nlohmann::json(c.sentence).dump()) << c.what << " " << call;
    }
    EXPECT_EQ(log.count(scope), before + 1) << c.what << ": " << log.text();
    // The detail is looked for directly after the scope, but it need not be the whole entry.
    // "untrusted: SSL certificate problem" matches however the library goes on from there.
    EXPECT_EQ(log.count(scope + c.detail), 1) << c.what << ": " << log.text();
  }
  EXPECT_FALSE(std::filesystem::exists(blocked / "downloads"));
  // Two calls of the last row make two entries. The log leaves out the repeat, but the command
  // still saves and tries to open each time, and no other row gets as far as the opener.
  EXPECT_EQ(opened.size(), 2u) << "the refusing opener was asked each time";
  // The token travels in the query, so a detail that quoted the full address would bring it into
  // the log.
  EXPECT_EQ(log.text().find("ta-1"), std::string::npos) << "the token stays out of the log";
}

TEST_F(PortalCommands, OpenBrandSiteKeepsOnlyAPlainPathOfThePortal) {
  auto site = run(docs::open_brand_site(net, browser(), std::string("/")));
  EXPECT_EQ(site, std::unexpected(std::string(docs::kNoOlympiad)));
  EXPECT_TRUE(browsed.empty()) << "nothing opens before an olympiad is entered";

  enter();
  // The start address has no slash at its end. A path that is not accepted is not an error: the
  // command succeeds and opens this address instead.
  const std::string start = portal();
  struct Case {
    const char* what;
    std::optional<std::string> path;
    std::string want;
  } cases[] = {
      // clang-format off
      {"absent", std::nullopt, start},
      {"empty", "", start},
      {"no leading slash", "x", start},
      {"two leading slashes", "//x", start},
      {"two slashes inside", "/a//b", start},
      {"a page with its query and fragment", "/p?q=1#f", start + "/p?q=1#f"},
      // clang-format on
  };
  for (const auto& c : cases) {
    browsed.clear();
    auto got = run(docs::open_brand_site(net, browser(), c.path));
    EXPECT_TRUE(got) << c.what << ": " << (got ? "" : got.error());
    // Exactly one address may be opened, and it carries no access_token, unlike the fetches above.
    // An accepted path is appended unchanged, so "/p?q=1#f" keeps its query and fragment.
    EXPECT_EQ(browsed, std::vector{c.want}) << c.what;
  }

  auto refused = run(docs::open_brand_site(net, browser(false), std::string("/p")));
  EXPECT_EQ(refused, std::unexpected(std::string("We could not open your olympiad's site.")))
      << "the opener's own words are not shown";
}

}  // namespace
