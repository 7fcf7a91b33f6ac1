#pragma once
// The packaged pages: each file of the page build, Brotli-compressed, by its path with a
// leading slash ("/index.html", "/assets/index-….js").
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace config {

struct PageAsset {
  std::string_view path;
  std::span<const unsigned char> compressed;
  std::size_t size;  // bytes once decompressed
};

std::span<const PageAsset> page_assets();

// The entry for a request path (the query plays no part), or null.
const PageAsset* find_page_asset(std::string_view path);

// The file's bytes.
std::expected<std::string, std::string> decompress(const PageAsset& asset);

// The content type a file is served with, from its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace config
