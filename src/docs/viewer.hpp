#pragma once

// The document viewer: one PDF held in memory under a fresh random key and shown in the
// window "viewer" on the packaged page "viewer.html", which asks for the bytes by key. Only
// the newest document is held; it leaves memory when the window that shows it is gone.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "docs/doc_source.hpp"
#include "docs/document_access.hpp"
#include "net/net.hpp"
#include "platform/windows.hpp"

namespace docs {

inline constexpr std::string_view kViewerLabel = "viewer";
inline constexpr std::size_t kOgcDocumentLimit = 52'428'800;
inline constexpr std::string_view kNotAPdf = "not-a-pdf";
inline constexpr std::string_view kNoDocumentUnderKey = "no document is open under that key";

// The viewer page's own content policy.
inline constexpr std::string_view kViewerPolicy =
    "default-src 'none'; script-src 'self'; worker-src 'self' blob:; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self'; connect-src 'self' ipc: http://ipc.localhost; frame-src 'none'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

// Fetches an uploaded group-challenge file by its id, refusing one over the limit; a failure
// is the log's text of what went wrong (the page reads the viewer's own sentence). Installed
// by the group-challenge side at set-up; until then such files do not open.
using OgcDocumentFetch = std::function<boost::asio::awaitable<std::expected<std::string, std::string>>(
    std::string file_id, std::size_t limit)>;
void set_ogc_document_fetch(OgcDocumentFetch fetch);

// Whether the bytes are a PDF: "%PDF-" begins within the first 1,024 bytes.
bool looks_like_pdf(std::string_view bytes);

// "viewer.html?k=…&title=…&name=…", each value percent-encoded.
std::string viewer_page_address(std::string_view key, std::string_view title, std::string_view name);

// The window's navigation filter: only the program's own pages; refusals are logged.
bool viewer_navigation(std::string_view address);
// The window's page hook: the viewer page gets the viewer's own content policy.
void viewer_page(std::string_view address, platform::PageResponse& response);

// `open_document_viewer`: fetches the source, checks it is a PDF, keeps it and shows it.
boost::asio::awaitable<Result<void>> open_document_viewer(platform::Windows& windows, std::shared_ptr<net::Net> net,
                                                          DocSource source, std::string title, std::string save_name);

// Main thread. `viewer_doc`: a copy of the held document's bytes when the key is its key.
std::expected<std::string, std::string> viewer_doc(std::string_view key);
// Main thread. `viewer_save_copy`: saves the held document into the download folder and
// answers the saved file's name.
Result<std::string> viewer_save_copy(const Saving& saving);
// Main thread. `viewer_close`: destroys the window; never fails.
void viewer_close(platform::Windows& windows);

// Empties the slot when it holds the document of that key.
void viewer_forget_document(std::string_view key);

}  // namespace docs
