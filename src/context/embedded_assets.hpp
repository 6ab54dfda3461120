#pragma once
// The web application compiled into the program: one Brotli stream per file of the web build,
// the CSP hash sources of its scripts, and the per-page hash lists, all in static tables that
// tools/asset_pack generates.
//
// EmbeddedAssetSet only refers to static data: it owns nothing and may be copied freely. The
// provider below decompresses on every request (nothing is cached) into a buffer the caller
// owns; both are safe to use from several threads at once.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "context/asset_hash/perfect_hash.hpp"

namespace quelt::shell {
class App;
}

namespace quelt::context {

enum class CspHashKind : std::uint8_t { kScript = 0, kStyle = 1 };

struct CspHashEntry {
  CspHashKind kind = CspHashKind::kScript;
  // The quoted source, "'sha256-<base64>'".
  std::string_view source;
};

struct AssetEntry {
  // "/" and the file's path relative to the web build, "/" between components.
  std::string_view key;
  // One complete Brotli stream of the file's bytes.
  std::span<const std::uint8_t> data;
  // The file's length, so that it decodes into a buffer of the right size; 0 when unknown.
  std::size_t decoded_size = 0;
};

struct PageHashEntry {
  // The asset key of an HTML page.
  std::string_view key;
  std::span<const CspHashEntry> hashes;
};

struct EmbeddedAssetSet {
  PerfectHashMap<AssetEntry> assets;
  // One source per script of the set, ascending by source text.
  std::span<const CspHashEntry> global_hashes;
  PerfectHashMap<PageHashEntry> pages;
};

// Decodes one complete Brotli stream into a buffer of `size_hint` bytes (grown when the content
// is longer, a guess when the hint is 0). A corrupt or truncated stream, or bytes after the end
// of the stream, give nothing.
std::optional<std::vector<std::uint8_t>> decompress_brotli(std::span<const std::uint8_t> stream,
                                                           std::size_t size_hint = 0);

// The interface under which the application context holds the asset set.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;

  // Set-up hook, called once while the application is built (main thread).
  virtual void prepare(shell::App& app) = 0;
  // The decompressed content of `key`, or nothing for an unknown key or a stream that does not
  // decode.
  virtual std::optional<std::vector<std::uint8_t>> get_embedded_asset(
      std::string_view key) const = 0;
  // Every entry in table order, with its stored (compressed) stream.
  virtual std::span<const AssetEntry> list_embedded_assets() const = 0;
  // The global script hashes, then the page's own list when `page_key` is a known page.
  virtual std::vector<CspHashEntry> list_page_csp_hashes(std::string_view page_key) const = 0;
};

class EmbeddedAssetProvider final : public AssetProvider {
 public:
  explicit EmbeddedAssetProvider(EmbeddedAssetSet set) : set_(set) {}

  void prepare(shell::App& app) override;
  std::optional<std::vector<std::uint8_t>> get_embedded_asset(std::string_view key) const override;
  std::span<const AssetEntry> list_embedded_assets() const override;
  std::vector<CspHashEntry> list_page_csp_hashes(std::string_view page_key) const override;

  const EmbeddedAssetSet& set() const { return set_; }

 private:
  EmbeddedAssetSet set_;
};

}  // namespace quelt::context
