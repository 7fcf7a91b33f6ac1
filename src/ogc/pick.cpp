/*
 * Lets the user choose a file in a dialog and answers with its shortened name, size and extension,
 * plus a handle when the extension is accepted. The command builds a filter from the accepted
 * extensions, waits for the main-thread dialog, reads the file's facts and records them in the
 * state's picked files. Text is decoded to UTF-32 first, so that trimming, lowering and length
 * limits work on code points and never split a character. The dialog filter is only a help to the
 * user; accept_allows makes the decision afterwards.
 */
#include "ogc/pick.hpp"

#include <cwctype>
#include <locale>
#include <optional>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/path_text.hpp"
#include "core/registry.hpp"
#include "core/utf8.hpp"
#include "net/api_error.hpp"
#include "ogc/ledger.hpp"
#include "platform/ui.hpp"
#include "platform/windows.hpp"

namespace ogc {

namespace {

namespace asio = boost::asio;
using Text = std::u32string;

// The character classes of Unicode, as the C library has them for UTF-8; plain ASCII rules
// where that locale is missing.
const std::ctype<wchar_t>* unicode_ctype() {
  static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
    try {
      // The locale is static because the facet pointer is valid only while a locale holding it
      // exists. If the name is unknown the constructor throws, and the null result is then kept
      // for the rest of the run.
      static const std::locale utf8("C.UTF-8");
      return &std::use_facet<std::ctype<wchar_t>>(utf8);
    } catch (...) {
      return nullptr;
    }
  }();
  return facet;
}

char32_t lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  const auto* ct = unicode_ctype();
  // One code point maps to one code point, so lowering never changes the length of a text.
  return ct ? static_cast<char32_t>(ct->tolower(static_cast<wchar_t>(c))) : c;
}

bool is_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  // Named here because the C library's space class leaves out the no-break space, and so that both
  // work without the locale.
  if (c == 0x85 || c == 0xA0) return true;
  const auto* ct = unicode_ctype();
  return ct && ct->is(std::ctype_base::space, static_cast<wchar_t>(c));
}

Text decode(std::string_view utf8) {
  // The lead-byte tests below expect well-formed UTF-8, so the input is cleaned first.
  const std::string clean = core::utf8_lossy(utf8);
  Text out;
  for (std::size_t i = 0; i < clean.size();) {
    auto b = static_cast<unsigned char>(clean[i]);
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The lead byte gives its low bits, and each following byte adds six. For E2 82 AC: 2, then 2
    // * 64 + 2 = 130, then 130 * 64 + 44 = 8364, which is U+20AC.
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n && i + k < clean.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(clean[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// The inverse of decode. It does not test for surrogates or values above 0x10FFFF, so its input
// should be text that came from decode.
std::string encode(const Text& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

Text trim(Text t) {
  std::size_t b = 0, e = t.size();
  while (b < e && is_space(t[b])) ++b;
  while (e > b && is_space(t[e - 1])) --e;
  return t.substr(b, e - b);
}

Text lowered(Text t) {
  for (auto& c : t) c = lower(c);
  return t;
}

// The position of the extension's dot: the last dot, when it is neither first nor last.
std::optional<std::size_t> extension_dot(const Text& name) {
  // "a.tar.gz" gives 5, the last dot; ".profile" and "name." give none.
  auto dot = name.rfind(U'.');
  if (dot == Text::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return dot;
}

net::ApiError unreadable() { return net::ApiError::client(std::string(kUnreadable)); }

// Shows the dialog on the main thread and resumes the task with the choice.
asio::awaitable<std::optional<platform::ChosenFile>> choose(std::shared_ptr<platform::FileDialogs> dialogs,
                                                            std::optional<platform::FileFilter> filter) {
  using Answer = std::optional<platform::ChosenFile>;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Answer)>(
      [](auto handler, std::shared_ptr<platform::FileDialogs> d, std::optional<platform::FileFilter> f) {
        using Handler = decltype(handler);
        // Keeps the coroutine's executor from running out of work while the dialog is open and
        // nothing else is pending.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        // The completion handler can only be moved, while the callbacks that carry it may need to
        // be copied, so it is held through a shared pointer.
        auto h = std::make_shared<std::optional<Handler>>(std::move(handler));
        platform::ui::post([d = std::move(d), f = std::move(f), h, work]() mutable {
          platform::OpenFileRequest request;
          request.filter = std::move(f);
          auto windows = core::find_object<platform::Windows>();
          if (windows && windows->exists("main")) request.parent = "main";
          d->open_file(request, [h, work](Answer answer) mutable {
            // The dialog answers on its own thread; posting to the coroutine's executor makes the
            // task resume where it was running before.
            asio::post(work.get_executor(), [h, answer = std::move(answer)]() mutable {
              // The handler is taken out and its holder emptied before the call, so it must run
              // only once; a second answer would find nothing to move.
              auto handler = std::move(**h);
              h->reset();
              std::move(handler)(std::move(answer));
            });
          });
        });
      },
      asio::use_awaitable, std::move(dialogs), std::move(filter));
}

}  // namespace

// " PDF " gives ".pdf". The dot is added after trimming, and a blank extension stays empty instead
// of turning into a lone dot.
std::string normalise_extension(std::string_view extension) {
  Text t = lowered(trim(decode(extension)));
  if (!t.empty() && t.front() != U'.') t.insert(t.begin(), U'.');
  return encode(t);
}

std::vector<std::string> dialog_extensions(const Accept& accept) {
  std::vector<std::string> out;
  for (const auto& given : accept.extensions) {
    std::string ext = normalise_extension(given);
    const auto first = ext.find_first_not_of('.');
    ext = first == std::string::npos ? std::string() : ext.substr(first);
    if (ext.empty()) continue;
    bool plain = true;
    // Any other character leaves the extension out of the filter, an inner dot included: "tar.gz"
    // is skipped.
    for (unsigned char c : ext)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) plain = false;
    if (!plain) continue;
    // Only neighbouring repeats are dropped: pdf, PDF, png, pdf gives pdf, png, pdf.
    if (!out.empty() && out.back() == ext) continue;
    out.push_back(std::move(ext));
  }
  return out;
}

std::optional<platform::FileFilter> dialog_filter(const Accept& accept) {
  auto extensions = dialog_extensions(accept);
  // With no usable extension the dialog opens unfiltered, and the choice is still checked by
  // accept_allows.
  if (extensions.empty()) return std::nullopt;
  const Text label = decode(accept.label);
  bool blank = true;
  for (char32_t c : label)
    if (!is_space(c)) blank = false;
  return platform::FileFilter{blank ? std::string("Accepted files") : accept.label, std::move(extensions)};
}

std::string shorten_picked_name(std::string_view raw) {
  Text name;
  for (char32_t c : decode(raw)) {
    // Path separators and control characters are removed before the length is measured, so they
    // use up none of the limit.
    if (c == U'/' || c == U'\\' || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    name.push_back(c);
  }
  name = trim(std::move(name));
  if (name.size() <= kNameLimit) return encode(name);
  Text ext;
  // An extension of up to 16 characters, dot included, survives the cut; a longer one is treated
  // as part of the stem and may be cut.
  if (auto dot = extension_dot(name); dot && name.size() - *dot <= 16) ext = name.substr(*dot);
  Text stem = name.substr(0, name.size() - ext.size());
  // The stem gives up the room that the extension needs: with ".pdf" it keeps kNameLimit - 4
  // characters. The subtraction relies on kNameLimit being at least 16.
  stem = stem.substr(0, kNameLimit - ext.size());
  while (!stem.empty() && is_space(stem.back())) stem.pop_back();
  return encode(stem + ext);
}

std::string picked_extension(std::string_view name) {
  Text t = decode(name);
  auto dot = extension_dot(t);
  if (!dot) return {};
  return encode(lowered(t.substr(*dot)));
}

bool accept_allows(const Accept& accept, std::string_view extension) {
  // An accepted extension that is blank normalises to the empty string; without this test it would
  // allow every file that has no extension. The argument must already be lower-case with its dot,
  // as picked_extension returns it.
  if (extension.empty()) return false;
  for (const auto& given : accept.extensions)
    if (normalise_extension(given) == extension) return true;
  return false;
}

asio::awaitable<shell::Outcome> ogc_pick_file_command(std::shared_ptr<OgcState> state, Accept accept) {
  auto dialogs = core::find_object<platform::FileDialogs>();
  if (!dialogs) (void)core::object<platform::FileDialogs>();  // never registered: stops the program
  auto chosen = co_await choose(std::move(dialogs), dialog_filter(accept));
  // Closing the dialog without a choice is a success with a null answer, not an error.
  if (!chosen) co_return shell::Outcome::ok(nullptr);
  // A choice that has no local path cannot be read here, so it is reported like an unreadable
  // file.
  if (!chosen->local) co_return shell::Outcome::fail(unreadable().to_json());
  const auto& path = *chosen->local;
  auto facts = regular_file_facts(path);
  if (!facts) co_return shell::Outcome::fail(unreadable().to_json());

  PickedFile answer;
  answer.name = shorten_picked_name(core::path_utf8_lossy(path.filename()));
  answer.size = facts->size;
  // Taken from the shortened name, so the extension that is checked is the one the answer shows.
  answer.extension = picked_extension(answer.name);
  // A file of another type is still described in the answer, but its handle is left unset and
  // nothing is added to the picked files.
  if (accept_allows(accept, answer.extension))
    answer.handle = state->picked().insert(state->picked().entry(path, facts->size, facts->mtime_ms, answer.name));
  co_return shell::Outcome::record(answer);
}

}  // namespace ogc
