// The sign-in and account answers as the pages receive them, and the `target` argument of `api`.

#include "net/account_records.hpp"

#include <gtest/gtest.h>

#include "shell/args.hpp"

namespace net {
namespace {

using core::json::to_text;

// Sets a single field, so the expected text shows how each of the others is written when left at
// its default.
SessionStatus signed_out() {
  SessionStatus s;
  s.last_olympiad = "tenant-a";
  return s;
}

SessionStatus signed_in() {
  SessionStatus s;
  s.signed_in = true;
  s.svo_user_id = "u1";
  s.brand = "caskene";
  s.organization = "cask";
  // The keys are given out of byte order so that the sorted output can be seen.
  s.profile = nlohmann::json{{"userType", "student"}, {"grade", 9}};
  s.has_stored_credential = true;
  return s;
}

// Compares whole strings, so key order and the explicit nulls are part of what is checked: a field
// without a value is written as null, not left out.
TEST(SessionStatusText, EveryKeyAlwaysWritten) {
  EXPECT_EQ(to_text(signed_out()),
            R"({"signedIn":false,"svoUserId":null,"brand":null,"organization":null,"lastOlympiad":"tenant-a",)"
            R"("profile":null,"unpersisted":false,"hasStoredCredential":false})");
  // The profile is a free value: its keys come out in byte order.
  EXPECT_EQ(to_text(signed_in()),
            R"({"signedIn":true,"svoUserId":"u1","brand":"caskene","organization":"cask","lastOlympiad":null,)"
            R"("profile":{"grade":9,"userType":"student"},"unpersisted":false,"hasStoredCredential":true})");
}

TEST(SignInReplyText, AccountDeletionIsTheNinthKeyOnlyWhenGiven) {
  // "soon" is a string where an object is expected, so the reply has the same eight keys as the
  // plain status.
  SignInReply plain{signed_out(), account_deletion_of(nlohmann::json{{"accountDeletion", "soon"}})};
  EXPECT_EQ(to_text(plain), to_text(signed_out())) << "a deletion that is not an object is not taken";

  SignInReply with{signed_out(),
                   account_deletion_of(nlohmann::json::parse(R"({"accountDeletion":{"cancelledAt":null}})"))};
  std::string want = to_text(signed_out());
  // Drops the closing brace so that the ninth key can be appended to the status text; the literal
  // below closes it again. The null inside the deletion must come through as it is.
  want.pop_back();
  EXPECT_EQ(to_text(with), want + R"(,"accountDeletion":{"cancelledAt":null}})");
  // An answer that is not an object at all gives no deletion either.
  EXPECT_FALSE(account_deletion_of(nlohmann::json::array()));
}

TEST(SignInResultText, EachStatus) {
  // The two empty values at the end are the link offer; `reg_link` below is the same record with
  // both filled in.
  sign_in::Register reg{"google", "a@b.c", false, true, "Ann", "Lee", "google", "tok", "common", {}, {}};
  sign_in::Register reg_link = reg;
  reg_link.link_token = "lt";
  reg_link.link_expires_at = "2026-03-07T10:00:00Z";
  // One row per shape of answer. Here an empty optional value leaves its key out, unlike the
  // session status, which writes null: the two `reauth` rows share a type and differ only in which
  // fields are filled.
  struct Case {
    const char* name;
    SignInResult result;
    std::string want;
  } cases[] = {
      {"cancelled", sign_in::Cancelled{}, R"({"status":"cancelled"})"},
      {"reauth from Google", sign_in::Reauth{{}, {}, "idt"}, R"({"status":"reauth","idToken":"idt"})"},
      {"reauth from Apple", sign_in::Reauth{"t", "v", {}}, R"({"status":"reauth","ticket":"t","codeVerifier":"v"})"},
      {"register without a link offer", reg,
       R"({"status":"register","provider":"google","email":"a@b.c","isPrivateEmail":false,"emailRequired":true,)"
       R"("firstName":"Ann","lastName":"Lee","nameSource":"google","token":"tok","organization":"common"})"},
      {"register with a link offer", reg_link,
       R"({"status":"register","provider":"google","email":"a@b.c","isPrivateEmail":false,"emailRequired":true,)"
       R"("firstName":"Ann","lastName":"Lee","nameSource":"google","token":"tok","organization":"common",)"
       R"("linkToken":"lt","linkExpiresAt":"2026-03-07T10:00:00Z"})"},
      {"existing account",
       sign_in::ExistingAccount{"apple", "email-taken", "a@b.c", "org", {"password", "google"}, {}, {}},
       R"({"status":"existingAccount","provider":"apple","reason":"email-taken","email":"a@b.c","organization":"org",)"
       R"("signInOptions":["password","google"]})"},
      {"link", sign_in::Link{"apple", "x@privaterelay", true, "lt", {}},
       R"({"status":"link","provider":"apple","email":"x@privaterelay","isPrivateEmail":true,"linkToken":"lt"})"},
      {"signed in", sign_in::SignedIn{signed_out(), {"apple-linked"}, {}},
       R"({"status":"signedIn","session":)" + to_text(signed_out()) + R"(,"notices":["apple-linked"]})"},
  };
  // The row's name is printed on failure, since the loop gives each comparison the same source
  // position.
  for (const auto& c : cases) EXPECT_EQ(to_text(c.result), c.want) << c.name;
}

TEST(AccountAnswersText, SmallRecords) {
  // The second entry has neither brand nor name, and both are written as null.
  EXPECT_EQ(to_text(std::vector<OlympiadEntry>{{"cask", "caskene", "Caskene 2026"}, {"other", {}, {}}}),
            R"([{"organization":"cask","brand":"caskene","name":"Caskene 2026"},)"
            R"({"organization":"other","brand":null,"name":null}])");
  // A negative offset keeps its sign and is written as a plain integer.
  EXPECT_EQ(to_text(ClockOffset{-1250, true}), R"({"offsetMs":-1250,"synced":true})");
  EXPECT_EQ(to_text(HostInfo{}), R"({"platform":"windows"})");
  // The values are given by position, so reordering the struct's fields would move them to other
  // keys. The differing numbers 1, 7 and 0 make such a swap show up.
  EXPECT_EQ(to_text(LocalDeletionReport{{"a1"}, {"a1", "a2"}, 1, 7, 0, true, {}}),
            R"({"ownApplications":["a1"],"accountApplications":["a1","a2"],"pendingStretches":1,)"
            R"("pendingParts":7,"strandedStretches":0,"finishing":true,"unchecked":[]})");
  EXPECT_EQ(to_text(ForgetLocalReport{2, 1, false, true}),
            R"({"recordings":2,"drafts":1,"recordingsKept":false,"refused":true})");
}

// Checks the wording of each failure as well as the values. A target may be a bare name or an
// object with that name as its single key, so `"gf"` can also be written `{"gf":null}`.
TEST(TargetArgument, ReadThroughTheBridge) {
  struct Case {
    const char* name;
    const char* args;
    std::string want;  // "= n" for the value read, else the failure
  } cases[] = {
      {"name", R"({"target":"tenant"})", "= 1"},
      {"one-key object", R"({"target":{"gf":null}})", "= 2"},
      {"capital letter", R"({"target":"Tenant"})",
       "invalid args `target` for command `api`: unknown variant `Tenant`, expected one of `svo`, `tenant`, `gf`"},
      {"number", R"({"target":1})",
       "invalid args `target` for command `api`: invalid type: integer `1`, expected string or map"},
      {"null", R"({"target":null})",
       "invalid args `target` for command `api`: invalid type: null, expected string or map"},
      {"two keys", R"({"target":{"gf":null,"svo":null}})",
       "invalid args `target` for command `api`: invalid value: map, expected map with a single key"},
      {"missing", R"({})", "command api missing required key target"},
  };
  for (const auto& c : cases) {
    auto r = shell::decode_arg("api", nlohmann::json::parse(c.args), shell::arg<Target>("target"));
    // Value and failure are folded into one string so that a single column covers both. The "= "
    // keeps a decoded number from being mistaken for error text: `tenant` reads "= 1".
    EXPECT_EQ(r ? "= " + std::to_string(static_cast<int>(*r)) : r.error(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace net
