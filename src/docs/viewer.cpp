/*
 * Fetches a PDF from one of several kinds of source, keeps it in a single in-memory slot under a
 * fresh key, and shows a viewer page whose address carries that key. The download and its checks
 * come first, then the slot is filled, then the window is handled on the main thread, so a failed
 * download leaves the earlier document in place. viewer_doc hands the bytes to a caller that
 * presents the current key, while viewer_save_copy writes whatever the slot holds. When the window
 * is destroyed, its registered keys are used to empty the slot.
 */
#include "docs/viewer.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include "core/percent.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "docs/grand_final_documents.hpp"
#include "docs/saved_files.hpp"
#include "docs/web_address.hpp"
#include "settings/appearance.hpp"
#include "shell/log.hpp"
#include "shell/main_thread.hpp"

namespace docs {

namespace {

constexpr std::string_view kCouldNotOpen = "We could not open that document.";
constexpr std::string_view kNothingToSave = "There is no document open to save.";
constexpr std::string_view kNotReused = "the viewer window could not be reused: ";

// The bytes have passed the PDF check and the name has been through safe_file_name before they are
// stored, so saving uses both as they are.
struct ViewerDocument {
  std::string key;
  std::string bytes;
  std::string name;
};

// The one document the viewer holds. The lock is held only to copy in or out.
struct Slot {
  std::mutex mutex;
  std::optional<ViewerDocument> document;
};
Slot& slot() {
  static Slot s;
  return s;
}

// The fetch is empty until set_ogc_document_fetch supplies one; until then an Ogc source answers
// kCouldNotOpen.
struct OgcSeam {
  std::mutex mutex;
  OgcDocumentFetch fetch;
};
OgcSeam& ogc_seam() {
  static OgcSeam s;
  return s;
}

// Main thread: the keys registered on the window shown now; each is forgotten when it goes.
std::vector<std::string>& registered_keys() {
  static std::vector<std::string> keys;
  return keys;
}

// The handler captures a copy of the key list, so keys added later are unknown to it; that is why
// each reuse of the window registers a fresh handler holding the earlier keys too. A new window
// starts the list again.
void register_closed_handler(platform::Windows& windows, std::string key, bool new_window) {
  auto& keys = registered_keys();
  if (new_window) keys.clear();
  keys.push_back(std::move(key));
  auto forget = [held = keys](platform::WindowEvent& e) {
    if (e.kind != platform::WindowEvent::Kind::Destroyed) return;
    for (const auto& k : held) viewer_forget_document(k);
  };
  (void)windows.set_event_handler(kViewerLabel, std::move(forget));
}

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

boost::asio::awaitable<Result<std::string>> fetch_ogc(std::string file_id) {
  OgcDocumentFetch fetch;
  {
    // The function is copied out so that the lock ends before co_await: a coroutine may resume on
    // another thread, and a std::mutex must be unlocked by the thread that locked it.
    std::lock_guard lock(ogc_seam().mutex);
    fetch = ogc_seam().fetch;
  }
  if (!fetch) co_return fail(kCouldNotOpen);
  auto got = co_await fetch(std::move(file_id), kOgcDocumentLimit);
  if (!got) co_return std::unexpected(Failure(kCouldNotOpen, std::move(got.error())));
  co_return std::move(*got);
}

// An "upload" or "url" source: fetched with the document access of its site, token as held.
boost::asio::awaitable<Result<std::string>> fetch_site_document(net::Net& net, const DocSource& source) {
  std::optional<WebAddress> parsed;
  bool grand_final = false;
  std::string path(kPortalFilePath);
  if (auto* url = std::get_if<source::Url>(&source)) {
    parsed = parse_address(url->url);
    if (!parsed || parsed->scheme != "https") co_return fail("That file's address is not valid.");
    path = parsed->path;
    grand_final = url->grand_final;
  } else {
    grand_final = std::get<source::Upload>(source).grand_final;
  }
  auto access = co_await document_access(net, grand_final, path);
  if (!access) co_return std::unexpected(std::move(access.error()));
  std::string address;
  if (parsed) {
    // The host is compared before the token is added to the address, so a link to another site is
    // refused without the token being sent there.
    if (!on_service_host(*parsed, access->host))
      co_return fail(grand_final ? "That file is not on the Grand Final's site."
                                 : "That file is not on your olympiad's site.");
    address = with_query_pair(*parsed, "access_token", access->token);
  } else {
    const auto& upload = std::get<source::Upload>(source);
    address = portal_file_address(*access, upload.file_name, upload.entity_type, upload.entity_id);
  }
  auto got = co_await plain_get(net, std::move(address), kDocumentLimit);
  if (!got || got->status < 200 || got->status > 299 || got->body_skipped)
    co_return std::unexpected(Failure(kCouldNotOpen, detail_of(got)));
  if (got->over_cap) co_return std::unexpected(Failure(kCouldNotOpen, "the document is over the download limit"));
  co_return std::move(got->body);
}

boost::asio::awaitable<Result<std::string>> fetch_source(net::Net& net, const DocSource& source) {
  if (auto* ogc = std::get_if<source::Ogc>(&source)) co_return co_await fetch_ogc(ogc->file_id);
  if (auto* contract = std::get_if<source::GfContract>(&source)) {
    // Both ids go into the path without encoding, so they are checked before it is built.
    if (!is_object_id(contract->season_id) || !is_object_id(contract->signature_id))
      co_return fail("That agreement's address is not valid.");
    std::string path = "/api/gf/" + contract->season_id + "/contract/" + contract->signature_id + "/signed-pdf";
    co_return co_await gf_document_fetch(net, std::move(path), GfDocument::agreement);
  }
  if (auto* letter = std::get_if<source::GfInvitation>(&source)) {
    if (!is_object_id(letter->season_id) || !is_object_id(letter->letter_id))
      co_return fail("That letter's address is not valid.");
    std::string path = "/api/gf/" + letter->season_id + "/invitation/letter/" + letter->letter_id + "/pdf";
    co_return co_await gf_document_fetch(net, std::move(path), GfDocument::letter);
  }
  // What remains must be a Url or an Upload, because fetch_site_document uses std::get for the
  // latter and would throw on another alternative. A new kind of source needs its own branch
  // above.
  co_return co_await fetch_site_document(net, source);
}

platform::WindowSpec viewer_spec(std::string page, std::string_view title) {
  platform::WindowSpec spec;
  spec.label = std::string(kViewerLabel);
  spec.page = std::move(page);
  spec.title = std::string(title) + " \u2014 Corvantis";
  spec.width = 880;
  spec.height = 940;
  spec.min_width = 460;
  spec.min_height = 420;
  spec.navigation = viewer_navigation;
  spec.page_hook = viewer_page;
  spec.access = {.bridge = true, .shell_operations = true};
  return spec;
}

// Main thread: shows the page in the viewer window, reusing it while it shows one of the
// program's pages.
std::expected<void, std::string> show_in_window(platform::Windows& windows, const std::string& key,
                                                const std::string& page, const std::string& title) {
  if (windows.exists(kViewerLabel)) {
    auto current = windows.address(kViewerLabel);
    if (!current) return std::unexpected(std::string(kNotReused) + current.error());
    // The page address is relative, so it takes the origin of whatever the window shows now. From
    // one of the program's pages it resolves to another of them; from a foreign site it would
    // point into that site, fails is_app_url, and the window is replaced.
    auto target = resolve_address(*current, page);
    if (target && is_app_url(target->text)) {
      if (auto sent = windows.navigate(kViewerLabel, target->text); !sent)
        return std::unexpected(std::string(kNotReused) + sent.error());
      register_closed_handler(windows, key, false);
      (void)windows.focus(kViewerLabel);
      return {};
    }
    shell::log_line("viewer", "the viewer window was on " + host_or_mark(*current) + "; closed rather than reused");
    (void)windows.destroy(kViewerLabel);
  }
  if (auto built = windows.create(viewer_spec(page, title)); !built) {
    // With no window there will be no Destroyed event to release the document, so it is dropped
    // here.
    viewer_forget_document(key);
    return std::unexpected(built.error());
  }
  register_closed_handler(windows, key, true);
  settings::apply_stored_appearance(windows);
  (void)windows.focus(kViewerLabel);
  return {};
}

}  // namespace

void set_ogc_document_fetch(OgcDocumentFetch fetch) {
  std::lock_guard lock(ogc_seam().mutex);
  ogc_seam().fetch = std::move(fetch);
}

// The whole marker must lie within the first 1024 bytes: it is found at offset 1019 but not at
// 1020. Empty or shorter input is fine, as substr stops at the end.
bool looks_like_pdf(std::string_view bytes) { return bytes.substr(0, 1024).find("%PDF-") != std::string_view::npos; }

// Each value is encoded so that a title such as "A&B" stays one query value.
std::string viewer_page_address(std::string_view key, std::string_view title, std::string_view name) {
  return "viewer.html?k=" + core::percent_encode(key) + "&title=" + core::percent_encode(title) +
         "&name=" + core::percent_encode(name);
}

bool viewer_navigation(std::string_view address) {
  if (is_app_url(address)) return true;
  shell::log_line("viewer", "refused navigation to " + scheme_and_host(address));
  return false;
}

void viewer_page(std::string_view address, platform::PageResponse& response) {
  auto parsed = parse_address(address);
  if (!parsed || !parsed->path.ends_with("viewer.html")) return;
  std::string policy(kViewerPolicy);
  for (auto it = response.headers.begin(); it != response.headers.end();) {
    if (it->first != "Content-Security-Policy") {
      ++it;
      continue;
    }
    // The shell's own script hashes stay allowed, so its page-side interface still runs.
    std::string_view prepared = it->second;
    // Takes the directive up to its semicolon, or to the end if there is none. From "default-src
    // 'self'; script-src 'self' 'sha256-x'; img-src data:" it lifts "script-src 'self'
    // 'sha256-x'". kViewerPolicy must contain "script-src 'self'" word for word, since replace
    // throws when find returns npos.
    if (auto at = prepared.find("script-src "); at != std::string_view::npos) {
      std::string_view directive = prepared.substr(at, prepared.find(';', at) - at);
      policy.replace(policy.find("script-src 'self'"), std::string_view("script-src 'self'").size(), directive);
    }
    // Browsers enforce every policy header they receive, so the old one is removed rather than
    // left beside the new. This comes after the copy above because prepared points into the
    // header.
    it = response.headers.erase(it);
  }
  response.headers.emplace_back("Content-Security-Policy", std::move(policy));
}

boost::asio::awaitable<Result<void>> open_document_viewer(platform::Windows& windows, std::shared_ptr<net::Net> net,
                                                          DocSource source, std::string title, std::string save_name) {
  auto bytes = co_await fetch_source(*net, source);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  if (!looks_like_pdf(*bytes)) co_return fail(kNotAPdf);

  std::string key = core::uuid_v4_string();
  std::string name = safe_file_name(save_name);
  if (is_blank(title)) title = "Document";
  std::string page = viewer_page_address(key, title, name);
  {
    // The document is stored before the window is shown, since the page can ask for its key as
    // soon as it loads.
    std::lock_guard lock(slot().mutex);
    slot().document = ViewerDocument{key, std::move(*bytes), std::move(name)};
  }
  auto show = [&windows, key, page, title] { return show_in_window(windows, key, page, title); };
  co_return co_await shell::on_main(std::move(show));
}

std::expected<std::string, std::string> viewer_doc(std::string_view key) {
  std::lock_guard lock(slot().mutex);
  const auto& doc = slot().document;
  if (!doc || doc->key != key) return fail(kNoDocumentUnderKey);
  return doc->bytes;
}

Result<std::string> viewer_save_copy(const Saving& saving) {
  std::string bytes, name;
  {
    // Bytes and name are copied together, so they belong to the same document even if another is
    // opened during the write, and the lock is not held during disk work.
    std::lock_guard lock(slot().mutex);
    if (!slot().document) return fail(kNothingToSave);
    bytes = slot().document->bytes;
    name = slot().document->name;
  }
  auto folder = saving.folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto saved = save_download(*folder, name, bytes);
  if (!saved) return std::unexpected(std::move(saved.error()));
  shell::log_line("viewer", "saved a copy to " + saved->string());
  // The name is read from the saved path because it may differ from the stored one, for example
  // "letter (2).pdf" when "letter.pdf" was taken.
  auto file = saved->filename();
  if (file.empty()) return name;
  return core::utf8_lossy(file.string());
}

void viewer_close(platform::Windows& windows) {
  if (windows.exists(kViewerLabel)) (void)windows.destroy(kViewerLabel);
}

void viewer_forget_document(std::string_view key) {
  std::lock_guard lock(slot().mutex);
  // Comparing keys keeps a late close of an old window from dropping a document opened since.
  if (slot().document && slot().document->key == key) slot().document.reset();
}

}  // namespace docs
