/*
 * Serves page files from memory, running each table entry's decode once and keeping its outcome,
 * good or bad. Raw files of the right size skip the entries and are returned as views of the
 * packed bytes. For the rest, load fills an entry under its once flag and then sets done, which is
 * what lets ready read the result without waiting.
 */
#include "config/page_cache.hpp"

namespace config {
namespace {
core::SharedBytes stored(const PageAsset& asset) {
  return {std::string_view(reinterpret_cast<const char*>(asset.packed.data()), asset.packed.size()), nullptr};
}
}  // namespace

PageCache::PageCache(std::span<const PageAsset> assets)
    : assets_(assets), entries_(std::make_unique<Entry[]>(assets.size())) {}

PageCache::Entry* PageCache::entry_of(const PageAsset& asset) const {
  // Only the table's own entries have a place here; anything else is decoded each time.
  if (assets_.empty() || &asset < assets_.data() || &asset >= assets_.data() + assets_.size()) return nullptr;
  // The entry has the same index as the asset in the table, so both arrays must keep the same
  // length and order.
  return &entries_[std::size_t(&asset - assets_.data())];
}

std::optional<core::SharedBytes> PageCache::ready(const PageAsset& asset) const {
  if (asset.raw && asset.packed.size() == asset.size) return stored(asset);
  Entry* e = entry_of(asset);
  // The acquire load pairs with the release store in load, so result is read only after it is
  // fully written. A failed decode also gives no value here; load hands out its error.
  if (!e || !e->done.load(std::memory_order_acquire) || !e->result) return std::nullopt;
  return *e->result;
}

std::expected<core::SharedBytes, std::string> PageCache::load(const PageAsset& asset) {
  if (auto at_hand = ready(asset)) return *at_hand;
  auto decode = [&]() -> std::expected<core::SharedBytes, std::string> {
    decodes_.fetch_add(1);
    auto bytes = decompress(asset);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return core::SharedBytes::of(std::move(*bytes));
  };
  Entry* e = entry_of(asset);
  if (!e) return decode();
  // Other callers wait here until the first one finishes. A failure is stored too, so a damaged
  // file is not decoded again.
  std::call_once(e->once, [&] {
    e->result = decode();
    e->done.store(true, std::memory_order_release);
  });
  return e->result;
}

bool PageCache::warmed_at_start(const PageAsset& asset) {
  return !asset.path.starts_with("/vendor/");
}

void PageCache::warm() {
  for (const auto& asset : assets_)
    if (warmed_at_start(asset)) (void)load(asset);
}

}  // namespace config
