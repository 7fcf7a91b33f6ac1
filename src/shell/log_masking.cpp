#include "shell/log_masking.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "config/build_settings.hpp"

namespace shell {
namespace {

constexpr std::string_view redacted = "[redacted]";

// The Unicode White_Space set.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 sequence at `pos`; returns the code point and its length. A byte that does
// not start a well-formed sequence counts as one character that is not white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return {0xFFFD, 1};
  }
  if (pos + len > s.size()) return {0xFFFD, 1};
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

bool is_terminator_byte(char c) {
  switch (c) {
    case '"':
    case '&':
    case '\'':
    case ')':
    case ',':
    case ';':
    case '<':
    case '>':
    case ']':
    case '}':
      return true;
    default:
      return false;
  }
}

// End of the value that starts at `pos`: the first terminator or the end of the line. A
// backslash right before a double quote also ends it, so an escaped JSON string inside a
// text keeps its escape.
std::size_t value_end(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    if (is_terminator_byte(s[pos])) return pos;
    if (s[pos] == '\\' && pos + 1 < s.size() && s[pos + 1] == '"') return pos;
    const auto [cp, len] = decode_at(s, pos);
    if (is_unicode_space(cp)) return pos;
    pos += len;
  }
  return pos;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t find_marker(std::string_view s, std::string_view marker, std::size_t from, bool any_case) {
  if (!any_case) return s.find(marker, from);
  if (marker.empty() || s.size() < marker.size()) return std::string_view::npos;
  for (std::size_t i = from; i + marker.size() <= s.size(); ++i) {
    std::size_t k = 0;
    while (k < marker.size() && ascii_lower(s[i + k]) == ascii_lower(marker[k])) ++k;
    if (k == marker.size()) return i;
  }
  return std::string_view::npos;
}

// Keeps every occurrence of `marker` and masks the value right after it.
std::string mask_after(std::string_view s, std::string_view marker, bool any_case) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t at; (at = find_marker(s, marker, pos, any_case)) != std::string_view::npos;) {
    const std::size_t start = at + marker.size();
    const std::size_t end = value_end(s, start);
    out.append(s, pos, start - pos);
    if (end > start) out += redacted;
    pos = end;
  }
  out.append(s, pos);
  return out;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// The blanks between a credential's scheme and the credential: spaces and tabs.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The length of the blank at `pos` that a header or a JSON text may put around a separator, 0
// for none: any white space, the same that ends a value (a space or a tab; a line break, where
// a service that pretty-prints its JSON puts one; a no-break space or a line separator); or a
// line break's or a tab's escape in JSON carried inside a JSON text ("\n", "\\n" a level
// deeper), which stands for one. An escape counts only before another blank, a quote or the
// end: "\toolong" may be a value's own first characters, and is then masked with it.
std::size_t blank_at(std::string_view s, std::size_t pos) {
  if (const auto [cp, len] = decode_at(s, pos); is_unicode_space(cp)) return len;
  std::size_t escape = pos;
  while (escape < s.size() && s[escape] == '\\') ++escape;
  if (escape == pos || escape >= s.size() || (s[escape] != 'n' && s[escape] != 'r' && s[escape] != 't')) return 0;
  const std::size_t after = escape + 1;
  if (after < s.size() && !is_blank(s[after]) && s[after] != '\n' && s[after] != '\r' && s[after] != '\\' &&
      !is_quote(s[after]))
    return 0;
  return after - pos;
}

// Past the blanks from `pos`.
std::size_t skip_blanks(std::string_view s, std::size_t pos) {
  for (std::size_t n; pos < s.size() && (n = blank_at(s, pos)) > 0;) pos += n;
  return pos;
}

// Past what may stand between a name and its separator from `pos`: quotes closing a key
// (escaped too), blanks.
std::size_t skip_field_padding(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    if (const std::size_t n = blank_at(s, pos); n > 0) {
      pos += n;
    } else if (is_quote(s[pos]) || s[pos] == '\\') {
      ++pos;
    } else {
      break;
    }
  }
  return pos;
}

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_lower_or_digit(char c) { return is_lower(c) || (c >= '0' && c <= '9'); }

bool equals_any_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// How a name's value is masked, by what the name stands for.
enum class NameKind {
  none,
  secret,  // masked after ":" or "=", in every syntax
  word,    // "token", "ticket": masked as a quoted key or as a parameter
  param,   // "code": masked as a parameter only; the services' answers carry an error "code"
  scheme,  // "authorization": the credential after its scheme
  cookie,  // "cookie": the whole value, to the end of the line
};

// The last two words of a name, split at "_" and "-" and where camel case starts a word
// ("idToken", "IDToken", "ID_TOKEN" are all "id", "token").
struct NameTail {
  std::string_view last, before;
  std::size_t words = 0;
};

NameTail name_tail(std::string_view name) {
  NameTail tail;
  std::size_t begin = 0;
  auto close = [&](std::size_t end) {
    if (end > begin) {
      tail.before = tail.last;
      tail.last = name.substr(begin, end - begin);
      ++tail.words;
    }
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '_' || c == '-') {
      close(i);
      begin = i + 1;
    } else if (i > begin && is_upper(c) &&
               (is_lower_or_digit(name[i - 1]) ||
                (is_upper(name[i - 1]) && i + 1 < name.size() && is_lower(name[i + 1])))) {
      close(i);
      begin = i;
    }
  }
  close(name.size());
  return tail;
}

// Whether the name ends in the words `first` and `second`, written apart or as one word.
bool ends_in(const NameTail& tail, std::string_view first, std::string_view second) {
  if (tail.words >= 2 && equals_any_case(tail.before, first) && equals_any_case(tail.last, second)) return true;
  return tail.last.size() == first.size() + second.size() &&
         equals_any_case(tail.last.substr(0, first.size()), first) &&
         equals_any_case(tail.last.substr(first.size()), second);
}

// What a name stands for by its last words alone: "password" as the end of the last word
// ("DB_PASSWORD", "newPassword"), a credential's two words, "authorization", "cookie", or the
// name being one of the words "token", "ticket" or "code".
NameKind last_words_kind(std::string_view name) {
  const NameTail tail = name_tail(name);
  if (tail.words == 0) return NameKind::none;
  if (tail.last.size() >= 8 && equals_any_case(tail.last.substr(tail.last.size() - 8), "password"))
    return NameKind::secret;
  static constexpr std::pair<std::string_view, std::string_view> secrets[] = {
      {"access", "token"},    {"refresh", "token"}, {"id", "token"},      {"link", "token"},
      {"claim", "token"},     {"recording", "token"}, {"grant", "secret"}, {"client", "secret"},
      {"code", "verifier"},   {"link", "verifier"},
  };
  for (const auto& [first, second] : secrets) {
    if (ends_in(tail, first, second)) return NameKind::secret;
  }
  if (equals_any_case(tail.last, "authorization")) return NameKind::scheme;
  if (equals_any_case(tail.last, "cookie")) return NameKind::cookie;
  if (tail.words == 1 && (equals_any_case(name, "token") || equals_any_case(name, "ticket"))) return NameKind::word;
  if (tail.words == 1 && equals_any_case(name, "code")) return NameKind::param;
  return NameKind::none;
}

NameKind name_kind(std::string_view name) {
  if (find_marker(name, "password", 0, true) != std::string_view::npos) return NameKind::secret;
  return last_words_kind(name);
}

// Whether the name that starts at `at` begins a parameter: at the start of the line, a body or
// a text, or after "?", "&", "#" or ";".
bool begins_parameter(std::string_view s, std::size_t at) {
  if (at == 0) return true;
  const char c = s[at - 1];
  return c == '?' || c == '&' || c == '#' || c == ';' || is_quote(c) || c == ' ' || c == '\t' || c == '\n' ||
         c == '\r';
}

// Whether the name from `at` to `end` is a quoted key: a quote before it, and the same quote
// (escaped or not) after it.
bool is_quoted_key(std::string_view s, std::size_t at, std::size_t end) {
  if (at == 0 || !is_quote(s[at - 1])) return false;
  while (end < s.size() && s[end] == '\\') ++end;
  return end < s.size() && s[end] == s[at - 1];
}

// Whether the name from `at` to `end` is written as a service's error code with its message
// after it, as the service client writes a refusal ("server 409 APP_PASSWORD_EXPIRED: Your
// password expired"): upper-case words joined by "_", then ": ". Such a name is told by its last
// words: a code names what went wrong with a credential ("APP_PASSWORD_EXPIRED",
// "LINK_TOKEN_INVALID") and keeps its message, while a name that ends in a credential's words
// ("DB_PASSWORD", "ACCESS_TOKEN") is that credential's, and its value is masked.
bool is_code_shaped(std::string_view s, std::size_t at, std::size_t end) {
  if (end + 1 >= s.size() || s[end] != ':' || s[end + 1] != ' ' || !is_upper(s[at]) || s[end - 1] == '_') return false;
  const std::string_view name = s.substr(at, end - at);
  return name.find('_') != std::string_view::npos &&
         std::all_of(name.begin(), name.end(), [](char c) { return is_upper(c) || (c >= '0' && c <= '9') || c == '_'; });
}

// Whether `word` names an HTTP authentication scheme, which says how the credential after it
// is given.
bool is_auth_scheme(std::string_view word) {
  static constexpr std::string_view schemes[] = {"Basic", "Bearer",    "Digest", "DPoP",  "HOBA",
                                                 "Mutual", "Negotiate", "NTLM",   "OAuth", "Token"};
  return std::any_of(std::begin(schemes), std::end(schemes),
                     [word](std::string_view scheme) { return equals_any_case(word, scheme); });
}

// How the value of a field begins: at once, or (`after_scheme`) after a scheme's name and the
// blanks after it ("Bearer ", "Basic "), which are kept, a line break among them too. Any other
// word is the credential itself, and so is a scheme with nothing after it.
std::size_t value_start(std::string_view s, std::size_t q, bool after_scheme) {
  if (!after_scheme) return q;
  std::size_t word = q;
  while (word < s.size() && is_token_char(s[word])) ++word;
  if (!is_auth_scheme(s.substr(q, word - q))) return q;
  const std::size_t next = skip_blanks(s, word);
  if (next == word || value_end(s, next) == next) return q;
  return next;
}

// End of a value in `quote`s that starts at `pos`, its opening quote written after `escapes`
// backslashes (none in JSON, one in JSON inside a JSON string, and so on): the closing quote
// with as many, its own backslashes left out. A quote inside the value carries more. Without
// a closing quote the value runs to the end of the line.
std::size_t quoted_end(std::string_view s, std::size_t pos, std::size_t escapes, char quote) {
  const std::size_t step = escapes + 1;
  std::size_t run = 0;  // backslashes right before s[i]
  for (std::size_t i = pos; i < s.size(); ++i) {
    if (s[i] == '\n' || s[i] == '\r') return i;
    if (s[i] == quote && (run + 1) % step == 0 && ((run + 1) / step) % 2 == 1) return i - std::min(run, escapes);
    run = s[i] == '\\' ? run + 1 : 0;
  }
  return s.size();
}

std::size_t line_end(std::string_view s, std::size_t pos) {
  const std::size_t end = s.find_first_of("\r\n", pos);
  return end == std::string_view::npos ? s.size() : end;
}

// Keeps every name and masks the value of each that names a credential: name, any spaces and
// quotes, ":" or "=", any spaces, value (a quoted value to its closing quote). A value already
// masked is left as it is.
std::string mask_named(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (!is_token_char(s[i])) {
      ++i;
      continue;
    }
    const std::size_t at = i;
    while (i < s.size() && is_token_char(s[i])) ++i;
    const std::string_view name = s.substr(at, i - at);
    const NameKind kind = is_code_shaped(s, at, i) ? last_words_kind(name) : name_kind(name);
    if (kind == NameKind::none) continue;
    std::size_t q = skip_field_padding(s, i);
    if (q >= s.size() || (s[q] != ':' && s[q] != '=')) continue;
    const bool parameter = s[q] == '=' && begins_parameter(s, at);
    if (kind == NameKind::param && !parameter) continue;
    if (kind == NameKind::word && !parameter && !is_quoted_key(s, at, i)) continue;
    q = skip_blanks(s, q + 1);
    // A value in quotes runs to its closing quote: a password may hold blanks, commas or an
    // escaped quote, and what follows the first of them is as secret as what comes before.
    std::size_t opener = q;
    while (opener < s.size() && s[opener] == '\\') ++opener;
    const bool quoted = opener < s.size() && is_quote(s[opener]);
    const std::size_t escapes = opener - q;
    if (quoted) {
      q = opener + 1;
    } else {
      q = skip_field_padding(s, q);
    }
    q = value_start(s, q, kind == NameKind::scheme);
    if (s.substr(q).starts_with(redacted)) {
      i = q + redacted.size();
      continue;
    }
    const std::size_t end = quoted                       ? quoted_end(s, q, escapes, s[opener])
                            : kind == NameKind::cookie ? line_end(s, q)
                                                       : value_end(s, q);
    out.append(s, pos, q - pos);
    if (end > q) out += redacted;
    pos = i = end;
  }
  out.append(s, pos);
  return out;
}

// Whether `s` holds the percent escape `hex` (two upper-case hex digits, matched in any case) at `at`.
bool escape_at(std::string_view s, std::size_t at, std::string_view hex) {
  return at + 3 <= s.size() && s[at] == '%' && equals_any_case(s.substr(at + 1, 2), hex);
}

// Whether a percent escape that ends at `at` ends a parameter's value or begins the next name:
// an encoded "&", "#" or ";", or an encoded "?" before the first name.
bool ends_encoded_value(std::string_view s, std::size_t at) {
  return escape_at(s, at, "26") || escape_at(s, at, "23") || escape_at(s, at, "3B");
}

// Where a parameter's value that starts at `pos` ends: at an encoded "&", "#" or ";", or where
// any value ends. Each character is looked at once, however many parameters the line holds.
std::size_t encoded_value_end(std::string_view s, std::size_t pos) {
  for (;;) {
    const std::size_t pct = s.find('%', pos);
    const std::size_t stop = pct == std::string_view::npos ? s.size() : pct;
    const std::size_t end = value_end(s.substr(0, stop), pos);
    if (end < stop || pct == std::string_view::npos || ends_encoded_value(s, pct)) return end;
    pos = pct + 1;
  }
}

// A query carried inside another address's parameter (a return address) has its "?", "&" and
// "=" percent-encoded, and an encoder may write a name's "_" or "-" so too: such a parameter
// named for a credential has its value masked up to the next encoded "&", "#" or ";", or where
// a value ends anyway. Names are told apart as in the plain syntaxes; "code", "token" and
// "ticket" count here, as every name is a parameter's.
std::string mask_encoded_params(std::string_view s) {
  if (s.find('%') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  std::size_t i = 0;
  std::string name;
  while (i < s.size()) {
    name.clear();
    bool escaped = false;
    std::size_t j = i;
    while (j < s.size()) {
      if (is_token_char(s[j])) {
        name += s[j++];
      } else if (escape_at(s, j, "5F") || escape_at(s, j, "2D")) {
        name += s[j + 2] == '5' ? '_' : '-';
        escaped = true;
        j += 3;
      } else {
        break;
      }
    }
    if (j == i) {
      // Another escape is passed whole, so its hex digits never start a name.
      i += s[i] == '%' && i + 3 <= s.size() ? 3 : 1;
      continue;
    }
    const std::size_t at = i;
    i = j;
    std::size_t q = j;
    if (escape_at(s, q, "3D")) {
      q += 3;
    } else if (escaped && q < s.size() && s[q] == '=') {
      ++q;
    } else {
      continue;
    }
    const bool begins = at == 0 || begins_parameter(s, at) || s[at - 1] == '=' ||
                        (at >= 3 && (escape_at(s, at - 3, "3F") || ends_encoded_value(s, at - 3)));
    const NameKind kind = name_kind(name);
    if (kind == NameKind::none || (!begins && (kind == NameKind::param || kind == NameKind::word))) continue;
    if (s.substr(q).starts_with(redacted)) {
      i = q + redacted.size();
      continue;
    }
    const std::size_t end = encoded_value_end(s, q);
    out.append(s, pos, q - pos);
    if (end > q) out += redacted;
    pos = i = end;
  }
  out.append(s, pos);
  return out;
}

// An address may carry a user and a password before its host ("https://user:secret@host"): the
// password is masked, the user kept.
std::string mask_userinfo(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t at; (at = s.find("://", pos)) != std::string_view::npos;) {
    const std::size_t start = at + 3;
    // The authority ends at the path, the query, the fragment or where a value ends.
    const std::size_t stop = std::min(s.find_first_of("/?#@", start), s.size());
    const std::size_t end = value_end(s.substr(0, stop), start);
    const std::size_t colon = s.substr(start, end - start).find(':');
    if (end >= s.size() || s[end] != '@' || colon == std::string_view::npos) {
      out.append(s, pos, start - pos);
      pos = start;
      continue;
    }
    const std::size_t secret = start + colon + 1;
    out.append(s, pos, secret - pos);
    if (end > secret && s.substr(secret, end - secret) != redacted) out += redacted;
    else out.append(s, secret, end - secret);
    pos = end;
  }
  out.append(s, pos);
  return out;
}

// Keeps the services' token prefix wherever it appears and masks the token characters after it.
std::string mask_prefixed_tokens(std::string_view s, std::string_view prefix) {
  if (prefix.empty()) return std::string{s};
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t at; (at = s.find(prefix, pos)) != std::string_view::npos;) {
    const std::size_t start = at + prefix.size();
    std::size_t end = start;
    while (end < s.size() && is_token_char(s[end])) ++end;
    out.append(s, pos, start - pos);
    if (end > start) out += redacted;
    pos = end;
  }
  out.append(s, pos);
  return out;
}

}  // namespace

std::string mask_secrets(std::string line) {
  line = mask_after(line, "access_token=", false);
  line = mask_after(line, "X-Amz-Signature=", false);
  line = mask_after(line, "x-amz-signature=", false);
  line = mask_after(line, "X-Amz-Security-Token=", true);
  line = mask_named(line);
  line = mask_encoded_params(line);
  line = mask_userinfo(line);
  return mask_prefixed_tokens(line, config::build::token_prefix);
}

}  // namespace shell
