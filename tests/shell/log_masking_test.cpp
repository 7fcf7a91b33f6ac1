#include "shell/log_masking.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

struct MaskCase {
  const char* name;
  std::string in;
  std::string want;
};

template <std::size_t N>
void expect_masked(const MaskCase (&cases)[N]) {
  for (const auto& c : cases) {
    EXPECT_EQ(shell::mask_secrets(c.in), c.want) << c.name;
  }
}

TEST(MaskSecrets, ValuesAfterMarkersAndNamesAndTheTokenPrefix) {
  const MaskCase cases[] = {
      {"query parameter keeps the ampersand and what follows", "GET https://h/x?access_token=abc.123-_~&page=2 failed",
       "GET https://h/x?access_token=[redacted]&page=2 failed"},
      {"the same value twice is masked twice", "access_token=abc then access_token=abc",
       "access_token=[redacted] then access_token=[redacted]"},
      {"an empty value writes nothing", "access_token=&x=1", "access_token=&x=1"},
      {"value ends at the end of the line", "access_token=abc", "access_token=[redacted]"},
      {"value ends at a closing parenthesis", "(access_token=abc) rest", "(access_token=[redacted]) rest"},
      {"value ends at a closing brace and bracket", "{u:[access_token=a]} {access_token=b}",
       "{u:[access_token=[redacted]]} {access_token=[redacted]}"},
      {"value ends at a semicolon, comma, apostrophe and angle bracket",
       "access_token=a;access_token=b,access_token=c'access_token=d<access_token=e>",
       "access_token=[redacted];access_token=[redacted],access_token=[redacted]'access_token=[redacted]<access_token=["
       "redacted]>"},
      {"value ends at Unicode white space", "access_token=abc\u00a0rest access_token=def\u3000x",
       "access_token=[redacted]\u00a0rest access_token=[redacted]\u3000x"},
      {"value ends at a tab", "access_token=abc\tx", "access_token=[redacted]\tx"},
      {"a stray byte is part of the value",
       "access_token=ab\xff"
       "cd e",
       "access_token=[redacted] e"},
      {"upper-case signature", "https://b.s3/x?X-Amz-Signature=deadbeef&X-Amz-Date=1",
       "https://b.s3/x?X-Amz-Signature=[redacted]&X-Amz-Date=1"},
      {"lower-case signature", "x-amz-signature=deadbeef", "x-amz-signature=[redacted]"},
      {"other spellings of the signature stay", "X-AMZ-SIGNATURE=deadbeef", "X-AMZ-SIGNATURE=deadbeef"},
      {"security token in any case", "?X-Amz-Security-Token=FwoGZX%2Fab&x-amz-security-token=q X-AMZ-SECURITY-TOKEN=z",
       "?X-Amz-Security-Token=[redacted]&x-amz-security-token=[redacted] X-AMZ-SECURITY-TOKEN=[redacted]"},
      {"refreshToken JSON string keeps its closing quote", R"({"refreshToken":"r-1.2","x":1})",
       R"({"refreshToken":"[redacted]","x":1})"},
      {"refreshToken with spaces around the colon", R"({"refreshToken" : "r1"})", R"({"refreshToken" : "[redacted]"})"},
      {"refreshToken as a parameter", "refreshToken=r1&a=b", "refreshToken=[redacted]&a=b"},
      {"refreshToken inside a longer name stays", R"({"refreshTokenExpiresAt":5})", R"({"refreshTokenExpiresAt":5})"},
      {"refreshToken in escaped JSON", R"("body":"{\"refreshToken\":\"r1\"}")",
       R"("body":"{\"refreshToken\":\"[redacted]\"}")"},
      {"JSON access, refresh and id tokens",
       R"({"access_token":"a1","refresh_token": "r1","id_token":"eyJ.x.y","token_type":"Bearer"})",
       R"({"access_token":"[redacted]","refresh_token": "[redacted]","id_token":"[redacted]","token_type":"Bearer"})"},
      {"JSON access token in escaped JSON", R"({\"access_token\":\"a1\"})", R"({\"access_token\":\"[redacted]\"})"},
      {"longer JSON names stay", R"({"access_token_expires_in":3600,"id_token_hint":1})",
       R"({"access_token_expires_in":3600,"id_token_hint":1})"},
      {"grant type naming refresh_token stays", "grant_type=refresh_token&x=1", "grant_type=refresh_token&x=1"},
      {"a bearer token of any form", "Authorization: Bearer eyJhbGciOi.e30.c2ln-_x sent",
       "Authorization: Bearer [redacted] sent"},
      {"a header in another case and scheme", "authorization: Basic dXNlcjpwdw== then",
       "authorization: Basic [redacted] then"},
      {"a header written as JSON", R"({"Authorization":"Bearer tok.en","Accept":"*/*"})",
       R"({"Authorization":"Bearer [redacted]","Accept":"*/*"})"},
      {"a header with its credential alone", "Authorization=abc123", "Authorization=[redacted]"},
      {"a credential with no scheme before other words", R"(Authorization: abc123 sent {"Authorization":"tok en"})",
       R"(Authorization: [redacted] sent {"Authorization":"[redacted]"})"},
      {"the word in a sentence stays", "the authorization was refused", "the authorization was refused"},
      {"the recording token header", "x-recording-token: rec-9f8e X-Recording-Token:\"rec-2\"",
       "x-recording-token: [redacted] X-Recording-Token:\"[redacted]\""},
      {"JSON access token of the services", R"({"accessToken":"eyJ.a.b","oauth":[]})",
       R"({"accessToken":"[redacted]","oauth":[]})"},
      {"tenant refresh token", R"({"tenantRefreshToken": "tr-1","tenantUserId":"tu-1"})",
       R"({"tenantRefreshToken": "[redacted]","tenantUserId":"tu-1"})"},
      {"grant secret", R"({"grantSecret":"gs-77"})", R"({"grantSecret":"[redacted]"})"},
      {"link token", "linkToken=lt-5&provider=google", "linkToken=[redacted]&provider=google"},
      {"password", R"({"username":"ada","password":"hunter2"})", R"({"username":"ada","password":"[redacted]"})"},
      {"a quoted value runs to its closing quote", R"({"password":"correct horse, battery;staple","x":1})",
       R"({"password":"[redacted]","x":1})"},
      {"an escaped quote inside a quoted value", R"({"password" : "a\"b c","x":1})",
       R"({"password" : "[redacted]","x":1})"},
      {"a quoted value in escaped JSON", R"("body":"{\"password\":\"p w\\\"q\",\"x\":1}")",
       R"("body":"{\"password\":\"[redacted]\",\"x\":1}")"},
      {"an empty quoted value masks nothing", R"({"password":"","x":"y"})", R"({"password":"","x":"y"})"},
      {"an unclosed quoted value is masked to the end", R"(echo {"password":"p q)", R"(echo {"password":"[redacted])"},
      {"sign-in proofs and the registration token",
       R"({"idToken":"eyJ.i","codeVerifier":"cv-1","token":"reg-1","token_type":"x"})",
       R"({"idToken":"[redacted]","codeVerifier":"[redacted]","token":"[redacted]","token_type":"x"})"},
      {"the Google token request's form", "client_secret=GOCSPX-1&code=4/0Ab&code_verifier=v9&grant_type=x",
       "client_secret=[redacted]&code=[redacted]&code_verifier=[redacted]&grant_type=x"},
      {"the sign-in redirect's code", "GET /callback?code=4/0Ab-x&state=s1 HTTP/1.1 code: 7",
       "GET /callback?code=[redacted]&state=s1 HTTP/1.1 code: 7"},
      {"a name holding password is masked, the words stay", R"(request_password_link {"passwordHint":"x"} password reset)",
       R"(request_password_link {"passwordHint":"[redacted]"} password reset)"},
      {"token prefix masks the token run", "Bearer sv1_AbC-9_z.rest", "Bearer sv1_[redacted].rest"},
      {"token prefix inside a longer word", "xsv1_abc", "xsv1_[redacted]"},
      {"token prefix followed by a space masks nothing", "sv1_ next", "sv1_ next"},
      {"nothing to mask", "plain text, no secrets", "plain text, no secrets"},
  };
  expect_masked(cases);
}

// A credential is known by its name, whatever its case and however the name is split
// (refresh_token, refreshToken, REFRESH-TOKEN), in every syntax a line may carry it in.
TEST(MaskSecrets, EveryKindOfNameInEverySyntax) {
  const MaskCase cases[] = {
      {"every field holding password, as JSON",
       R"({"oldPassword":"o1","newPassword":"n1","passwordConfirm":"c1","confirmPassword":"c2","x":1})",
       R"({"oldPassword":"[redacted]","newPassword":"[redacted]","passwordConfirm":"[redacted]","confirmPassword":"[redacted]","x":1})"},
      {"password fields in any case, as a form and a header", "NEW_PASSWORD=n1&Old-Password=o1 then Password: p2",
       "NEW_PASSWORD=[redacted]&Old-Password=[redacted] then Password: [redacted]"},
      {"the cookie header runs to the end of its line", "Cookie: sid=abc; theme=dark",
       "Cookie: [redacted]"},
      {"the set-cookie header and the next header", "Set-Cookie: sid=abc; Path=/; HttpOnly\r\nvary: accept",
       "Set-Cookie: [redacted]\r\nvary: accept"},
      {"a cookie as a JSON field", R"({"cookie":"sid=abc; a=b","x":1})", R"({"cookie":"[redacted]","x":1})"},
      {"refresh token in a form body", "grant_type=refresh_token&refresh_token=r1&client_id=c",
       "grant_type=refresh_token&refresh_token=[redacted]&client_id=c"},
      {"id token in a fragment and a form", "http://127.0.0.1:5/cb#id_token=eyJ.a.b&state=s id_token=eyJ.c",
       "http://127.0.0.1:5/cb#id_token=[redacted]&state=s id_token=[redacted]"},
      {"code at the start of a body", "code=4/0Ab&redirect_uri=http://127.0.0.1:5/cb",
       "code=[redacted]&redirect_uri=http://127.0.0.1:5/cb"},
      {"code at the start of a body in a JSON text", R"({"body":"code=4/0Ab&x=1"})", R"({"body":"code=[redacted]&x=1"})"},
      {"the link verifier", R"({"linkVerifier":"lv-1"} linkVerifier=lv-2)",
       R"({"linkVerifier":"[redacted]"} linkVerifier=[redacted])"},
      {"the Apple sign-in's ticket", R"({"codeVerifier":"cv","linkChallenge":"lc","ticket":"t-1"} /cb?ticket=t-2&state=s)",
       R"({"codeVerifier":"[redacted]","linkChallenge":"lc","ticket":"[redacted]"} /cb?ticket=[redacted]&state=s)"},
      {"names in other cases", R"(Client_Secret=s1&ID_TOKEN=i1 {"Refresh-Token":"r1","ACCESSTOKEN":"a1"})",
       R"(Client_Secret=[redacted]&ID_TOKEN=[redacted] {"Refresh-Token":"[redacted]","ACCESSTOKEN":"[redacted]"})"},
      {"single-quoted keys and values", R"({'password': 'p w, q', 'refreshToken': 'r1', 'token': 't1', 'x': 1})",
       R"({'password': '[redacted]', 'refreshToken': '[redacted]', 'token': '[redacted]', 'x': 1})"},
      {"a single-quoted parameter with an escaped quote", R"(ticket='t\'1 2' linkToken='l1')",
       R"(ticket='[redacted]' linkToken='[redacted]')"},
      {"another header's authorization keeps its scheme", "Proxy-Authorization: Basic dXNlcjpwdw==",
       "Proxy-Authorization: Basic [redacted]"},
      {"a value masked twice stays one mask", "ACCESS_TOKEN=a1&access_token=a2", "ACCESS_TOKEN=[redacted]&access_token=[redacted]"},
      {"the pairing's claim token", R"({"claimToken":"ct-1","humanCode":"H7K2","claimUrl":"https://h/c"} claim_token=ct-2)",
       R"({"claimToken":"[redacted]","humanCode":"H7K2","claimUrl":"https://h/c"} claim_token=[redacted])"},
      {"names in capitals are names still", R"(NEW_PASSWORD=n1 {"NEW_PASSWORD": "n2"} DB_PASSWORD:p3 PASSWORD: p4)",
       R"(NEW_PASSWORD=[redacted] {"NEW_PASSWORD": "[redacted]"} DB_PASSWORD:[redacted] PASSWORD: [redacted])"},
  };
  expect_masked(cases);
}

// The places beside the names' own syntaxes: an address's password, a query carried encoded
// inside another address, and tabs where a header or a JSON text puts its blanks.
TEST(MaskSecrets, AddressesEncodedQueriesAndTabs) {
  const MaskCase cases[] = {
      {"the password in an address", "GET https://user:pass@host/x failed, proxy http://alice:s3cr%40t@proxy:8080",
       "GET https://user:[redacted]@host/x failed, proxy http://alice:[redacted]@proxy:8080"},
      {"an address without a password, and an @ past the host",
       "https://user@host/x https://h/x?a=b@c at https://h:443/x and me@mail",
       "https://user@host/x https://h/x?a=b@c at https://h:443/x and me@mail"},
      {"a return address's code and token, encoded",
       "GET /signin?state=s&redirect=http%3A%2F%2Fh%2Fcb%3Fcode%3D4%2F0Ab%26state%3Ds next=%2Fcb%3Faccess_token%3Dabc%26x%3D1",
       "GET /signin?state=s&redirect=http%3A%2F%2Fh%2Fcb%3Fcode%3D[redacted]%26state%3Ds next=%2Fcb%3Faccess_token%3D[redacted]%26x%3D1"},
      {"names with an encoded underscore", "refresh%5Ftoken=abc&x=1 a=1%26ID%5FTOKEN%3Dxyz%23frag",
       "refresh%5Ftoken=[redacted]&x=1 a=1%26ID%5FTOKEN%3D[redacted]%23frag"},
      {"encoded names that only look like a credential's", "next=%2Fcb%3Fqrcode%3Dq1%26valid%5Ftoken%3Dyes 100%25 done",
       "next=%2Fcb%3Fqrcode%3Dq1%26valid%5Ftoken%3Dyes 100%25 done"},
      {"tabs around the separator", "Password:\tsecret next {\"password\":\t\"x y\"} Authorization:\tBearer\tabc",
       "Password:\t[redacted] next {\"password\":\t\"[redacted]\"} Authorization:\tBearer\t[redacted]"},
  };
  expect_masked(cases);
}

// A service that pretty-prints its JSON puts a line break where another puts a blank: around
// the separator, a break (or its escape, in JSON carried inside a JSON text) is a blank too.
TEST(MaskSecrets, LineBreaksAroundTheSeparator) {
  const MaskCase cases[] = {
      {"a value on the line after its name", "{\n \"password\":\n \"x\"}", "{\n \"password\":\n \"[redacted]\"}"},
      {"line breaks before the separator too", "{\r\n  \"refreshToken\"\r\n  :\r\n  \"r 1\"\r\n}",
       "{\r\n  \"refreshToken\"\r\n  :\r\n  \"[redacted]\"\r\n}"},
      {"a form and a header over two lines", "password=\nhunter2 then Authorization:\n Bearer abc",
       "password=\n[redacted] then Authorization:\n Bearer [redacted]"},
      {"escaped line breaks in JSON inside a JSON text", R"({"message":"{\n  \"password\":\n  \"x y\"\n}"})",
       R"({"message":"{\n  \"password\":\n  \"[redacted]\"\n}"})"},
      {"any white space around the separator", "password:\u00a0x {\"password\":\u2028\"y z\"} refreshToken\u3000=\u0085r1",
       "password:\u00a0[redacted] {\"password\":\u2028\"[redacted]\"} refreshToken\u3000=\u0085[redacted]"},
      {"a credential on the line after its scheme", "Authorization: Bearer\r\n abc {\"Authorization\":\"Bearer\\n tok\"}",
       "Authorization: Bearer\r\n [redacted] {\"Authorization\":\"Bearer\\n [redacted]\"}"},
      {"a value that begins like an escape keeps none of its characters", R"(password=\toolong password:\n\ttab)",
       R"(password=\[redacted] password:\n\[redacted])"},
  };
  expect_masked(cases);
}

// Ordinary words, and names that only look like a credential's, stay as they are.
TEST(MaskSecrets, WordsWithoutAValueStay) {
  const MaskCase cases[] = {
      {"password in a sentence", "the password was wrong; reset your password, then sign in",
       "the password was wrong; reset your password, then sign in"},
      {"the services' error code", R"(server 400: {"code":"INVALID_TICKET","error_code":"E1"} exit code: 1)",
       R"(server 400: {"code":"INVALID_TICKET","error_code":"E1"} exit code: 1)"},
      {"names that end in another word", R"({"cookieConsent":true,"ticketId":"t-9","tickets":[],"codeLength":6})",
       R"({"cookieConsent":true,"ticketId":"t-9","tickets":[],"codeLength":6})"},
      {"ticket and token as words", "ticket: none left, token: expired", "ticket: none left, token: expired"},
      {"a name merely ending like a credential", "valid_token=yes qrcode=q1", "valid_token=yes qrcode=q1"},
      {"a service's code and its message", "server 409 APP_PASSWORD_EXPIRED: Your password expired",
       "server 409 APP_PASSWORD_EXPIRED: Your password expired"},
      {"codes holding a credential's words inside",
       "server 401 LINK_TOKEN_INVALID: Link again; 400 GF_CONTRACT_CODE_INVALID: Wrong code; 403 "
       "PASSWORD_RESET_REQUIRED: Reset it; 401 AUTH_TOKEN_INVALID: Sign in",
       "server 401 LINK_TOKEN_INVALID: Link again; 400 GF_CONTRACT_CODE_INVALID: Wrong code; 403 "
       "PASSWORD_RESET_REQUIRED: Reset it; 401 AUTH_TOKEN_INVALID: Sign in"},
  };
  expect_masked(cases);
}

// A name in capitals joined by "_" before ": " reads as a service's code or as a credential's
// name by its last words: one that ends in a credential's words names that credential (and a
// code that happens to end so loses its message's first word), one that holds them inside is a
// code. Every credential's word the masker knows, at the end and inside.
TEST(MaskSecrets, NamesInCapitalsToldByTheirLastWords) {
  const MaskCase cases[] = {
      {"password", "NEW_PASSWORD: n1 DB_PASSWORD: secret DB_NEWPASSWORD: x",
       "NEW_PASSWORD: [redacted] DB_PASSWORD: [redacted] DB_NEWPASSWORD: [redacted]"},
      {"the tokens", "ACCESS_TOKEN: a X_REFRESH_TOKEN: r ID_TOKEN: i LINK_TOKEN: l CLAIM_TOKEN: c X_RECORDING_TOKEN: t",
       "ACCESS_TOKEN: [redacted] X_REFRESH_TOKEN: [redacted] ID_TOKEN: [redacted] LINK_TOKEN: [redacted] "
       "CLAIM_TOKEN: [redacted] X_RECORDING_TOKEN: [redacted]"},
      {"the secrets and verifiers", "GRANT_SECRET: g GOOGLE_CLIENT_SECRET: s CODE_VERIFIER: v LINK_VERIFIER: w",
       "GRANT_SECRET: [redacted] GOOGLE_CLIENT_SECRET: [redacted] CODE_VERIFIER: [redacted] LINK_VERIFIER: [redacted]"},
      {"a header's name in capitals", "PROXY_AUTHORIZATION: Basic dXNlcjpwdw== then SET_COOKIE: sid=abc; Path=/",
       "PROXY_AUTHORIZATION: Basic [redacted] then SET_COOKIE: [redacted]"},
      {"a code ending in a credential's words", "server 401 APP_INVALID_ID_TOKEN: Sign in again",
       "server 401 APP_INVALID_ID_TOKEN: [redacted] in again"},
      {"the same words inside codes",
       "APP_PASSWORD_EXPIRED: Your password expired ACCESS_TOKEN_EXPIRED: Sign in REFRESH_TOKEN_REUSED: Again "
       "CLIENT_SECRET_WRONG: Ask CODE_VERIFIER_MISMATCH: Retry AUTHORIZATION_MISSING: Sign in COOKIE_BLOCKED: Allow",
       "APP_PASSWORD_EXPIRED: Your password expired ACCESS_TOKEN_EXPIRED: Sign in REFRESH_TOKEN_REUSED: Again "
       "CLIENT_SECRET_WRONG: Ask CODE_VERIFIER_MISMATCH: Retry AUTHORIZATION_MISSING: Sign in COOKIE_BLOCKED: Allow"},
  };
  expect_masked(cases);
}

}  // namespace
