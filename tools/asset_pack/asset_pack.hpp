#pragma once
// The build step that turns the web build into the embedded asset set: every file one Brotli
// stream under its "/"-rooted path, the CSP hash sources of the scripts, the HTML pages, and a
// perfect-hash map for each table, emitted as C++ source.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_hash/perfect_hash.hpp"
#include "util/result.hpp"

namespace quelt::asset_pack {

// A map's key and displacement pairs, and for each entry slot the index of the input key that
// lands there.
struct PerfectHashLayout {
  std::uint64_t key = 0;
  std::vector<context::DisplacementPair> displacements;
  std::vector<std::size_t> slots;
};

// Chooses a layout in which every one of `keys` (distinct) has a slot of its own. Deterministic
// for the same keys. An empty key list gives an empty layout.
Result<PerfectHashLayout> build_perfect_hash(const std::vector<std::string>& keys);

// "'sha256-" + standard padded base64 of SHA-256 over `bytes` with every CR LF taken as LF,
// + "'". A lone CR is hashed as it is.
std::string script_hash_source(std::string_view bytes);

// One complete Brotli stream of `bytes`.
Result<std::vector<std::uint8_t>> compress(std::string_view bytes);

struct PackedFile {
  std::string key;
  std::vector<std::uint8_t> stream;
  std::size_t size = 0;  // of the file before compression
};

struct PackedAssets {
  std::uint64_t asset_map_key = 0;
  std::vector<context::DisplacementPair> asset_displacements;
  std::vector<PackedFile> files;           // in slot order
  std::vector<std::string> script_hashes;  // ascending
  std::uint64_t page_map_key = 0;
  std::vector<context::DisplacementPair> page_displacements;
  std::vector<std::string> pages;  // page keys in slot order
};

// Walks `root` recursively (dot-folders included). Fails when `root` is not a folder, when a
// file cannot be read, and when the build holds no file at all.
Result<PackedAssets> pack_web_build(const std::filesystem::path& root);

// C++ source that defines `qualified_function` ("ns::name", returning
// quelt::context::EmbeddedAssetSet) over static tables holding `assets`.
std::string generate_cpp(const PackedAssets& assets, std::string_view qualified_function);

}  // namespace quelt::asset_pack
