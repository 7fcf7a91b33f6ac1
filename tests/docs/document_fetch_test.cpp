// Documents and pictures fetched for the student: which host and token a request takes, the
// Grand Final document fetch with its one renewal and its sentences, and the size limits that
// stop a document or a picture while it streams.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docs/document_access.hpp"
#include "docs/entered_olympiad.hpp"
#include "docs/grand_final_documents.hpp"
#include "docs/web_address.hpp"
#include "net/session_fixture.hpp"
#include "net/tenant.hpp"

namespace {

using fakes::Reply;
using namespace sessiontest;

// The three hosts told apart, so that the choice shows; nothing is sent to them.
class DocumentHosts : public SessionTest {
 protected:
  // Runs while the fixture is being constructed, after the SessionTest base, so the fake, store,
  // clock and folder it uses already exist. This is a second Net beside the fixture's own, with a
  // folder of its own under dir.
  std::shared_ptr<net::Net> hosts_net = [this] {
    net::NetOptions o;
    // The sign-in host, the Grand Final host, then the portal hosts in index order. The number 2
    // in the tenant session below picks p2.example.
    o.hosts = net::HostSettings{
        "signin.example", "gf.example", {"p0.example", "p1.example", "p2.example", "p3.example", "p4.example"}};
    o.api = net::ApiClientOptions{fake.ca_pem()};
    o.credential_store = store;
    o.clock = clock;
    auto n = net::Net::create(dir / "hosts", std::move(o));
    // An ASSERT can't leave a lambda that returns a value, so a failed setup throws instead.
    if (!n) throw std::runtime_error(n.error().fmt());
    return *n;
  }();
  // Shuts the client down while the base fixture, with its fake and store, is still alive; base
  // members are destroyed only after this body.
  ~DocumentHosts() override { hosts_net->api().shutdown(); }
};

// Grand Final requests carry the main token, and the path chooses between the sign-in host and the
// Grand Final host. Olympiad requests ignore the path and take both host and token from the
// session of the entered olympiad.
TEST_F(DocumentHosts, TheGrandFinalTakesTheMainTokenAndTheOlympiadItsPortal) {
  net::SessionState nobody;
  net::SessionState signed_in;
  signed_in.main = net::SignInTokens{"main-token", "r", "acc"};
  // Starts from the signed-in state, so both tokens are held at once and a case that picked the
  // wrong one would show.
  net::SessionState entered = signed_in;
  entered.entered_olympiad = "org-2";
  entered.tenants["org-2"] = net::TenantSession{"org-2", "tenant-token", "", "tu", 2};
  // Inside org-3 while holding only the session of org-2: the lookup must go by the entered
  // olympiad, and neither the other olympiad's token nor the main token may stand in.
  net::SessionState entered_elsewhere = signed_in;
  entered_elsewhere.entered_olympiad = "org-3";
  entered_elsewhere.tenants["org-2"] = entered.tenants["org-2"];

  struct Case {
    const char* what;
    // A reference, so the states above must outlive the table.
    const net::SessionState& state;
    bool grand_final;
    const char* path;
    std::string want;  // "host token", or the failure
  } cases[] = {
      {"grand final, nobody signed in", nobody, true, "/api/gf/x", std::string(docs::kSignInAgain)},
      {"grand final, an account path", signed_in, true, "/api/gf/s/contract/c/signed-pdf", "signin.example main-token"},
      {"grand final, payment", signed_in, true, "/api/payment/x", "signin.example main-token"},
      {"grand final, user", signed_in, true, "/api/user/x", "signin.example main-token"},
      {"grand final, utils", signed_in, true, "/api/utils/x", "signin.example main-token"},
      {"grand final, a plain prefix", signed_in, true, "/api/gfx", "signin.example main-token"},
      {"grand final, the file store", signed_in, true, "/api/file/s3/fetch/file", "gf.example main-token"},
      {"grand final, another path", signed_in, true, "/media/a.pdf", "gf.example main-token"},
      {"grand final, the tenant is not used", entered, true, "/media/a.pdf", "gf.example main-token"},
      {"olympiad, none entered", signed_in, false, "/api/file/s3/fetch/file", std::string(docs::kNoOlympiad)},
      {"olympiad, its session is missing", entered_elsewhere, false, "/a.pdf", std::string(docs::kNoOlympiad)},
      {"olympiad, entered", entered, false, "/api/file/s3/fetch/file", "p2.example tenant-token"},
      {"olympiad, an account path stays on the portal", entered, false, "/api/gf/x", "p2.example tenant-token"},
  };
  for (const auto& c : cases) {
    auto got = docs::document_host_allowed(*hosts_net, c.state, c.grand_final, c.path);
    EXPECT_EQ(got ? got->host + " " + got->token : got.error(), c.want) << c.what;
  }
}

// A token goes only where the service itself listens: another scheme, host or port of the
// same machine may be another program.
TEST(ServiceHost, SchemeHostAndPortAllTakePart) {
  // A port left out counts as 443 on either side, so p.example and p.example:443 are the same
  // service. Host names compare without regard to case but as a whole: p.example.q.example merely
  // begins with the setting and is refused.
  struct Case {
    const char* address;
    const char* setting;
    bool want;
  } cases[] = {
      {"https://p.example/a.png", "p.example", true},
      {"https://P.Example:443/a.png", "p.example", true},
      {"https://p.example:8443/a.png", "p.example:8443", true},
      {"https://p.example/a.png", "p.example:443", true},
      {"https://p.example:8443/a.png", "p.example", false},
      {"https://p.example/a.png", "p.example:8443", false},
      {"https://p.example:9000/a.png", "p.example:8443", false},
      {"http://p.example/a.png", "p.example", false},
      {"https://q.example/a.png", "p.example", false},
      {"https://p.example.q.example/a.png", "p.example", false},
  };
  for (const auto& c : cases) {
    auto parsed = docs::parse_address(c.address);
    // The parsed address is dereferenced next, so a failure to parse has to end the test here.
    ASSERT_TRUE(parsed) << c.address;
    EXPECT_EQ(docs::on_service_host(*parsed, c.setting), c.want) << c.address << " against " << c.setting;
  }
}

// Fetches Grand Final documents from the fake server. A test first calls adopt to hold a session,
// then sets the replies, then fetches; without adopt nobody is signed in.
class GfDocuments : public SessionTest {
 protected:
  static constexpr const char* kLetterPath =
      "/api/gf/aaaaaaaaaaaaaaaaaaaaaaaa/invitation/letter/bbbbbbbbbbbbbbbbbbbbbbbb/pdf";
  static constexpr const char* kAgreementPath =
      "/api/gf/aaaaaaaaaaaaaaaaaaaaaaaa/contract/cccccccccccccccccccccccc/signed-pdf";

  docs::Result<std::string> fetch(const char* path, docs::GfDocument kind) {
    return run(docs::gf_document_fetch(*net, path, kind));
  }
  // Makes the refresh request succeed with an access token marked "renewed", which lets a test
  // tell it from the one adopt gave. Tests rebuild the expected value with access_for and the same
  // mark.
  void renewal_gives(const std::string& account) {
    fake.on("POST", "/api/user/auth/signin/refresh",
            Reply::json(200, sign_in_answer(account, "r-1", nlohmann::json::array(), "renewed")));
  }
};

TEST_F(GfDocuments, StatusesHaveTheirSentencesPerDocument) {
  adopt("acc-1", "r-0");
  using K = docs::GfDocument;
  // 409 and 410 have their own sentences for the letter only; for the agreement they fall back to
  // the general one, as 500 and 403 do here. The server's own message "no" never reaches the
  // student.
  struct Case {
    int status;
    K kind;
    const char* want;
  } cases[] = {
      {404, K::agreement, "This agreement is no longer available. Close it and open it again."},
      {404, K::letter, "This letter is no longer available."},
      {409, K::letter,
       "Sign the Grand Final agreement first. The invitation letter becomes available once the agreement is signed."},
      {409, K::agreement, "We could not open the agreement."},
      {410, K::letter, "This letter is no longer stored. Issue a new letter if you need one."},
      {410, K::agreement, "We could not open the agreement."},
      {500, K::letter, "We could not open the letter."},
      {403, K::agreement, "We could not open the agreement."},
  };
  for (const auto& c : cases) {
    const char* path = c.kind == K::letter ? kLetterPath : kAgreementPath;
    // Each turn sets the reply for its path anew, which has to take the place of the one from an
    // earlier turn with the same path.
    fake.on("GET", path, Reply::json(c.status, {{"message", "no"}}));
    auto got = fetch(path, c.kind);
    ASSERT_FALSE(got) << c.status;
    EXPECT_EQ(got.error(), c.want) << c.status;
  }
}

TEST_F(GfDocuments, TheHeldTokenGoesAsABearerWithNoQuery) {
  adopt("acc-1", "r-0");
  fake.on("GET", kAgreementPath, Reply::text(200, "%PDF-1.7 agreement", "text/plain"));
  EXPECT_EQ(fetch(kAgreementPath, docs::GfDocument::agreement), "%PDF-1.7 agreement")
      << "the content type is not examined";
  auto sent = fake.requests_to(kAgreementPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + access_for("acc-1"));
  // The token travels in the header alone. Portal files differ: there it goes in the query as
  // access_token.
  EXPECT_EQ(sent[0].query, "");
}

TEST_F(GfDocuments, AFirst401IsRenewedOnceAndASecondIsFinal) {
  adopt("acc-1", "r-0");
  renewal_gives("acc-1");
  const std::string renewed = "Bearer " + access_for("acc-1", "renewed");
  // Answers by token: the held one gets 401 and only the renewed one gets the letter. The string
  // is captured by value because the fake keeps the handler beyond this statement.
  fake.on("GET", kLetterPath, [renewed](const fakes::Recorded& r) {
    return r.header("Authorization") == renewed ? Reply::text(200, "%PDF-letter", "application/pdf")
                                                : Reply::json(401, {});
  });
  EXPECT_EQ(fetch(kLetterPath, docs::GfDocument::letter), "%PDF-letter");
  auto sent = fake.requests_to(kLetterPath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Authorization"), renewed);

  // Empties the record so that the count below covers the second fetch alone.
  fake.clear_requests();
  // Now even a renewed token is refused. The refresh reply set earlier still works, so this fetch
  // is sent, renewed, sent again and then given up. The result is the general sentence, not the
  // request to sign in, because the renewal itself succeeded.
  fake.on("GET", kLetterPath, Reply::json(401, {}));
  auto twice = fetch(kLetterPath, docs::GfDocument::letter);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "We could not open the letter.");
  EXPECT_EQ(fake.requests_to(kLetterPath).size(), 2u) << "one renewal, not two";
}

TEST_F(GfDocuments, WithNobodySignedInOrARefusedRenewalTheStudentSignsInAgain) {
  // Has to come before adopt, while no session is held.
  auto nobody = fetch(kAgreementPath, docs::GfDocument::agreement);
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error(), "Sign in again to open the agreement.");
  // Without a token nothing is sent at all, not even a renewal.
  EXPECT_TRUE(fake.requests().empty());

  adopt("acc-1", "r-0");
  fake.on("GET", kLetterPath, Reply::json(401, {}));
  fake.on("POST", "/api/user/auth/signin/refresh", Reply::json(401, {{"message", "expired"}}));
  auto refused = fetch(kLetterPath, docs::GfDocument::letter);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Sign in again to open the letter.");
  // A refused renewal leaves no new token to try, so the letter isn't requested a second time.
  EXPECT_EQ(fake.requests_to(kLetterPath).size(), 1u);
}

TEST_F(GfDocuments, TheDocumentLimitIsExactlyTwentyMebibytes) {
  adopt("acc-1", "r-0");
  // The limit is inclusive: a body of exactly that many bytes passes and one more byte is refused,
  // whether or not its length was announced.
  fake.on("GET", kAgreementPath, Reply::text(200, std::string(docs::kGrandFinalDocumentLimit, 'x'), "application/pdf"));
  auto at = fetch(kAgreementPath, docs::GfDocument::agreement);
  ASSERT_TRUE(at) << at.error();
  EXPECT_EQ(at->size(), docs::kGrandFinalDocumentLimit);
  for (bool chunked : {false, true}) {
    // Built anew in each turn because the reply is moved into the fake below.
    auto over = Reply::text(200, std::string(docs::kGrandFinalDocumentLimit + 1, 'x'), "application/pdf");
    over.chunked = chunked;  // no announced length: the count while it streams decides
    fake.on("GET", kAgreementPath, std::move(over));
    auto got = fetch(kAgreementPath, docs::GfDocument::agreement);
    ASSERT_FALSE(got) << chunked;
    EXPECT_EQ(got.error(), "The agreement is too large to open here.") << chunked;
  }
}

// Pictures and documents of the portal: the limits apply while the body streams, so an
// oversized answer is refused rather than read whole, announced or not.
class Limits : public docstest::EnteredOlympiad {
 protected:
  // Sets the one portal path that both the picture and the document tests read from, replacing the
  // previous answer.
  void answer(std::string body, std::string type, bool chunked) {
    auto reply = Reply::text(200, std::move(body), std::move(type));
    reply.chunked = chunked;
    fake.on("GET", std::string(docs::kPortalFilePath), std::move(reply));
  }
  docs::Saving saving() {
    // Does nothing when the folder is already there, so each call may repeat it. The folder must
    // exist even if nothing is saved, because is_empty throws on a path that doesn't.
    std::filesystem::create_directories(dir / "downloads");
    return recording_saving(dir / "downloads");
  }
};

TEST_F(Limits, APictureOverItsLimitIsRefusedAndOneAtItShows) {
  // Signing in is enough for a Grand Final picture, so this test doesn't enter an olympiad.
  adopt("acc-1", "r-0");
  auto gf_image = [this] { return run(docs::gf_image(net, "poster.png", "season", "s1")); };
  for (bool chunked : {false, true}) {
    answer(std::string(docs::kPictureLimit, 'p'), "image/png; q=1", chunked);
    auto at = gf_image();
    ASSERT_TRUE(at) << at.error();
    // Three bytes of p encode to cHBw, so the start of the text is enough to show that the body
    // was encoded. The q=1 parameter is dropped from the type.
    EXPECT_TRUE(at->starts_with("data:image/png;base64,cHBw"));
    answer(std::string(docs::kPictureLimit + 1, 'p'), "image/png", chunked);
    EXPECT_EQ(gf_image(), std::unexpected(std::string("that picture is too large to show here"))) << chunked;
  }
  // The declared type decides, not the bytes: the body starts like a GIF and is still refused.
  answer("GIF89a", "IMAGE/GIF", false);
  EXPECT_EQ(gf_image(), std::unexpected(std::string("that address is not a picture")));

  // Declares one byte over the limit, sends a few and holds the rest back: only its told
  // length refuses it before the request's time-out.
  auto gate = std::make_shared<fakes::Gate>();
  Reply declared = Reply::text(200, std::string(docs::kPictureLimit + 1, 'p'), "image/png");
  declared.cut_body_at = 16;
  declared.held_after_cut = gate;
  fake.on("GET", std::string(docs::kPortalFilePath), std::move(declared));
  EXPECT_EQ(gf_image(), std::unexpected(std::string("that picture is too large to show here")));
  // Opened only once the result is in; it lets the fake finish the reply it is still holding.
  gate->open();
}

TEST_F(Limits, AFileOnAnotherPortOfThePortalHostGetsNoToken) {
  enter();
  // The same machine one port further on. The portal's host name alone must not be enough to
  // receive the tenant token.
  std::string elsewhere = "https://127.0.0.1:" + std::to_string(fake.port() + 1) + "/a.pdf";
  auto got = run(docs::open_authed_file(net, saving(), elsewhere, std::nullopt, false));
  EXPECT_EQ(got, std::unexpected(std::string("That file is not on your olympiad's site.")));

  fake.on("GET", "/a.pdf", Reply::text(200, "%PDF-1.7 here", "application/pdf"));
  auto own = run(docs::open_authed_file(net, saving(), "https://" + fake.host() + "/a.pdf", std::nullopt, false));
  ASSERT_TRUE(own) << own.error();
  // One request in all: the refused address left nothing at the fake, and the portal's own file
  // was fetched once.
  ASSERT_EQ(fake.requests().size(), 1u);
  // ta-1 is the tenant token that enter() received, so the olympiad's token is sent and not the
  // main one.
  EXPECT_EQ(fake.requests()[0].query, "access_token=ta-1");
}

TEST_F(Limits, ADocumentOverFiftyMebibytesIsNeitherSavedNorOpened) {
  enter();
  for (bool chunked : {false, true}) {
    answer(std::string(docs::kDocumentLimit + 1, 'd'), "application/pdf", chunked);
    auto got = run(docs::open_document(net, saving(), "big.pdf", "report", "r1", std::nullopt, false));
    ASSERT_FALSE(got) << chunked;
    EXPECT_EQ(got.error(), "That file is too large to download here.") << chunked;
  }
  // Checked after both turns, so it covers the announced and the unannounced length. A partly
  // written file left behind would fail it too.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "downloads")) << "nothing is written for a refused document";
  EXPECT_TRUE(opened.empty());

  // The same call with a small body is saved and opened once, which shows that the empty folder
  // and list above come from the limit and not from a saver that never runs.
  answer("%PDF-1.7 small", "application/pdf", false);
  auto small = run(docs::open_document(net, saving(), "small.pdf", "report", "r1", std::nullopt, false));
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
