#pragma once
// The packaged pages as they are served: each file decoded at most once for the life of the
// program and kept, so a window that loads a page again pays no decode, and a file stored as
// it is handed on straight from the program's image. Safe from any thread.
#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "config/page_assets.hpp"
#include "core/shared_bytes.hpp"

namespace config {

class PageCache {
 public:
  explicit PageCache(std::span<const PageAsset> assets = page_assets());
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  // The file's bytes when they are at hand without decoding: stored as they are, or decoded
  // before. Never decodes, so the main thread may ask.
  std::optional<core::SharedBytes> ready(const PageAsset& asset) const;
  // The file's bytes, decoding them on the first call only (a damaged file fails every time
  // with the same text). Callers at once wait for the one decode.
  std::expected<core::SharedBytes, std::string> load(const PageAsset& asset);
  // Decodes every file not yet at hand that the windows load at start, in table order. The
  // document viewer's library (pdf.js and its fonts, under /vendor/) is left to its first
  // request, which decodes it off the main thread: it is most of the pages' bytes, and kept
  // decoded from the start it would cost every sitting its memory though most open no document.
  void warm();
  static bool warmed_at_start(const PageAsset& asset);

  // How many decodes have run.
  std::size_t decodes() const { return decodes_.load(); }

 private:
  struct Entry {
    std::once_flag once;
    std::atomic<bool> done{false};
    std::expected<core::SharedBytes, std::string> result;
  };
  Entry* entry_of(const PageAsset& asset) const;

  std::span<const PageAsset> assets_;
  std::unique_ptr<Entry[]> entries_;
  std::atomic<std::size_t> decodes_{0};
};

}  // namespace config
