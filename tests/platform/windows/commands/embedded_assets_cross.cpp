// The cross build has no Brotli decoder, so its embedded asset provider decodes nothing: every
// key answers "absent", as the empty set that a default context holds does everywhere. The
// listings are the set's own. No page is served by the programs of this build.

#include "context/embedded_assets.hpp"

namespace quelt::context {

void EmbeddedAssetProvider::prepare(shell::App& /*app*/) {}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetProvider::get_embedded_asset(
    std::string_view /*key*/) const {
  return std::nullopt;
}

std::span<const AssetEntry> EmbeddedAssetProvider::list_embedded_assets() const {
  return set_.assets.entries;
}

std::vector<CspHashEntry> EmbeddedAssetProvider::list_page_csp_hashes(
    std::string_view page_key) const {
  std::vector<CspHashEntry> hashes(set_.global_hashes.begin(), set_.global_hashes.end());
  if (const PageHashEntry* page = set_.pages.find(page_key); page != nullptr) {
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  }
  return hashes;
}

}  // namespace quelt::context
