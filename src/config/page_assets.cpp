/*
 * Looks up packaged page files by request path, turns them back into their original bytes and
 * names their content type. A request path is matched against the table from page_assets, and the
 * entry found is what decompress takes. The recorded size is checked on both the raw and the
 * compressed route, so a file of the wrong length becomes an error text instead of a partial page.
 * Nothing is cached here.
 */
#include "config/page_assets.hpp"

#include <array>
#include <utility>

#include <brotli/decode.h>

namespace config {

// The entry page stands for the whole set: without "/index.html" the build counts as having no
// pages.
bool pages_packed() { return find_page_asset("/index.html") != nullptr; }

std::string_view no_pages_document() {
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Corvantis</title></head>\n"
         "<body><h1>This copy of Corvantis has no pages</h1>\n"
         "<p>It was built without its page build, so none of its windows can show anything. "
         "Run <code>scripts/setup</code>, then build it again: the build makes the pages.</p></body></html>\n";
}

const PageAsset* find_page_asset(std::string_view path) {
  // The path is cut at the first "?" or "#", so "/index.html?v=2" finds "/index.html". The rest
  // must match exactly, including the leading slash.
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  for (const auto& a : page_assets())
    if (a.path == path) return &a;
  return nullptr;
}

std::expected<std::string, std::string> decompress(const PageAsset& asset) {
  if (asset.raw) {
    if (asset.packed.size() != asset.size)
      return std::unexpected("the packaged file " + std::string(asset.path) + " is damaged");
    return std::string(reinterpret_cast<const char*>(asset.packed.data()), asset.packed.size());
  }
  std::string out(asset.size, '\0');
  // Goes in as the room in the buffer and comes back as the bytes written. A file that unpacks to
  // more than its recorded size makes the decoder fail, and one that unpacks to less is caught by
  // the comparison below.
  std::size_t out_size = out.size();
  auto r = BrotliDecoderDecompress(asset.packed.size(), asset.packed.data(), &out_size,
                                   reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size)
    return std::unexpected("the packaged file " + std::string(asset.path) + " is damaged");
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".pfb", "application/octet-stream"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // The dot is part of each ending, so "a.mjs" does not match ".js" and the order of the table
  // does not matter. Case counts: "A.PNG" falls through to the general binary type.
  for (const auto& [ext, type] : types)
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  return "application/octet-stream";
}

}  // namespace config
