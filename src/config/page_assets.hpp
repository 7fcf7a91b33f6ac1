#pragma once
// The packaged pages: each file of the page build, Brotli-compressed (or stored as it is when
// Brotli barely shrinks it), by its path with a leading slash ("/index.html",
// "/assets/index-….js").
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace config {

struct PageAsset {
  std::string_view path;
  std::span<const unsigned char> packed;  // Brotli, or the file itself when `raw`
  std::size_t size;                       // the file's size
  bool raw;
};

std::span<const PageAsset> page_assets();

// The entry for a request path (the query plays no part), or null.
const PageAsset* find_page_asset(std::string_view path);

// The file's bytes, decoded anew at each call (PageCache keeps them for serving).
std::expected<std::string, std::string> decompress(const PageAsset& asset);

// The content type a file is served with, from its extension.
std::string_view content_type_for(std::string_view path);

// Whether the build packed the pages at all. One made without its page build has none: every
// window then shows `no_pages_document` instead of a page, and the log says so at start.
bool pages_packed();
inline constexpr std::string_view kNoPagesLog =
    "this build has no pages (it was made without the page build, pages/dist): every window shows only a notice; "
    "run scripts/setup and build again";
std::string_view no_pages_document();

}  // namespace config
