#pragma once
// An embedded asset set built in memory from a folder with the packer's own functions, so that a
// test can damage single streams before the set is viewed.

#include <filesystem>
#include <string>
#include <vector>

#include "asset_pack/asset_pack.hpp"
#include "context/embedded_assets.hpp"

namespace quelt::testing {

// A stream's or a body's bytes as text.
inline std::string text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

inline const std::filesystem::path kWebFixture = QUELT_SOURCE_DIR "/tests/tools/web_fixture";

class PackedFixture {
 public:
  explicit PackedFixture(const std::filesystem::path& root = kWebFixture) {
    auto packed = asset_pack::pack_web_build(root);
    if (packed) {
      packed_ = std::move(*packed);
    }
  }

  // The stored stream of `key`, for damaging it; nullptr when absent.
  std::vector<std::uint8_t>* stream(std::string_view key) {
    for (auto& file : packed_.files) {
      if (file.key == key) {
        return &file.stream;
      }
    }
    return nullptr;
  }

  // Views into this object: valid while it lives and its streams are not resized afterwards.
  context::EmbeddedAssetSet view() {
    entries_.clear();
    for (const auto& file : packed_.files) {
      entries_.push_back({file.key, file.stream});
    }
    hashes_.clear();
    for (const auto& source : packed_.script_hashes) {
      hashes_.push_back({context::CspHashKind::kScript, source});
    }
    pages_.clear();
    for (const auto& page : packed_.pages) {
      pages_.push_back({page, {}});
    }
    context::EmbeddedAssetSet set;
    set.assets = {packed_.asset_map_key, packed_.asset_displacements, entries_};
    set.global_hashes = hashes_;
    set.pages = {packed_.page_map_key, packed_.page_displacements, pages_};
    return set;
  }

  const asset_pack::PackedAssets& packed() const { return packed_; }

 private:
  asset_pack::PackedAssets packed_;
  std::vector<context::AssetEntry> entries_;
  std::vector<context::CspHashEntry> hashes_;
  std::vector<context::PageHashEntry> pages_;
};

}  // namespace quelt::testing
