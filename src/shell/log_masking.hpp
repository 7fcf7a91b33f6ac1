#pragma once

#include <string>

namespace shell {

// Replaces the values of credentials in a line with "[redacted]": the values after
// "access_token=", "X-Amz-Signature=", "x-amz-signature=" and "X-Amz-Security-Token=" (any
// case), every field, header or parameter named for a credential, and tokens that begin with
// the services' token prefix.
//
// A name is known in any case and however it is split into words ("refresh_token",
// "refreshToken", "REFRESH-TOKEN", "refreshtoken"), followed by ":" or "=" (a JSON field, a
// header, a form, query or fragment parameter, quoted or not), with blanks, line breaks or
// their JSON escapes ("\n") or any other white space around the separator:
//  - any name holding "password" ("oldPassword", "passwordConfirm"), and names ending in the
//    words access token, refresh token, id token, link token, claim token, recording token,
//    grant secret, client secret, code verifier or link verifier ("tenantRefreshToken",
//    "x-recording-token");
//  - "token" and "ticket", which are words too, only as a quoted key or as a parameter ("=");
//  - "code", which the services' answers also use for their error code, only as a parameter;
//  - a name ending in "authorization": its credential, an HTTP scheme's name before it ("Bearer ")
//    kept;
//  - a name ending in "cookie" ("Cookie", "Set-Cookie"): its whole value, to the end of its line.
// A name in upper-case words joined by "_" before ": " is told by its last words: a service's
// error code holding a credential's word inside ("APP_PASSWORD_EXPIRED: Your password expired")
// and its message stay as they are; one ending in a credential's words ("DB_PASSWORD: x",
// "ACCESS_TOKEN: x") is that credential's name.
// A value in double or single quotes runs to its closing quote; another runs to the first white
// space or one of "&'),;<>]}.
// The same names in a query carried percent-encoded in another address ("%3Fcode%3D...",
// "refresh%5Ftoken=") have their value masked up to the next encoded "&", "#" or ";", and the
// password of an address ("https://user:secret@host") is masked, its user kept.
std::string mask_secrets(std::string line);

}  // namespace shell
