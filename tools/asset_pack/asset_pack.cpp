#include "asset_pack/asset_pack.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>

#include <brotli/encode.h>
#include <fmt/format.h>
#include <openssl/evp.h>

namespace quelt::asset_pack {
namespace {

constexpr std::size_t kKeysPerBucket = 5;
constexpr int kMaxMapKeys = 1000;
constexpr int kBrotliQuality = 11;
constexpr int kBrotliWindow = 22;

// A fixed sequence of candidate map keys, so the same build gives the same tables.
std::uint64_t candidate_map_key(std::uint64_t n) {
  std::uint64_t z = n * 0x9E3779B97F4A7C15ULL + 0x5175656C74ULL;
  z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31U);
}

std::optional<PerfectHashLayout> try_layout(const std::vector<std::string>& keys,
                                            std::uint64_t map_key) {
  const std::size_t n = keys.size();
  const std::size_t bucket_count = (n + kKeysPerBucket - 1) / kKeysPerBucket;
  std::vector<context::PerfectHashParts> parts;
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) {
    parts.push_back(context::perfect_hash_parts(keys[i], map_key));
    buckets[parts.back().g % bucket_count].push_back(i);
  }
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  PerfectHashLayout layout;
  layout.key = map_key;
  layout.displacements.resize(bucket_count);
  constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  layout.slots = std::vector<std::size_t>(n, kFree);
  std::vector<std::size_t> chosen;
  for (std::size_t bucket : order) {
    const auto& members = buckets[bucket];
    if (members.empty()) {
      continue;
    }
    bool placed = false;
    for (std::uint32_t d1 = 0; !placed && d1 < n; ++d1) {
      for (std::uint32_t d2 = 0; !placed && d2 < n; ++d2) {
        chosen.clear();
        const context::DisplacementPair pair{d1, d2};
        for (std::size_t member : members) {
          const std::size_t slot = context::perfect_hash_index(parts[member], pair, n);
          if (layout.slots[slot] != kFree ||
              std::find(chosen.begin(), chosen.end(), slot) != chosen.end()) {
            break;
          }
          chosen.push_back(slot);
        }
        if (chosen.size() == members.size()) {
          for (std::size_t k = 0; k < members.size(); ++k) {
            layout.slots[chosen[k]] = members[k];
          }
          layout.displacements[bucket] = pair;
          placed = true;
        }
      }
    }
    if (!placed) {
      return std::nullopt;
    }
  }
  return layout;
}

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  std::ifstream in(path, std::ios::binary);
  if (error || !in) {
    return fail("cannot read " + path.string(), ErrorKind::kIo);
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) ||
      in.peek() != std::ifstream::traits_type::eof()) {
    return fail("cannot read " + path.string() + " (changed while packing?)", ErrorKind::kIo);
  }
  return bytes;
}

// A C++ string literal of `bytes`, split into lines: printable ASCII as itself (quote,
// backslash and question mark escaped), everything else as a three-digit octal escape (which
// can never swallow a following digit).
std::string literal(std::string_view bytes, std::string_view indent) {
  std::string out = "\"";
  std::size_t line = 0;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (line >= 96) {
      out += "\"\n";
      out += indent;
      out += '"';
      line = 0;
    }
    if (byte == '"' || byte == '\\' || byte == '?') {
      out += '\\';  // "\?" keeps "??" sequences from reading as trigraphs
      out += c;
      line += 2;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
      line += 1;
    } else {
      out += fmt::format("\\{:03o}", byte);
      line += 4;
    }
  }
  out += '"';
  return out;
}

// `key` as the text of a line comment: printable ASCII only, and no backslash that could join
// the next line to the comment.
std::string comment_text(std::string_view key) {
  std::string out;
  for (char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    out += byte >= 0x20 && byte < 0x7F && c != '\\' ? c : '?';
  }
  return out;
}

std::string pairs_text(const std::vector<context::DisplacementPair>& pairs) {
  std::string out;
  for (const auto& pair : pairs) {
    out += fmt::format("    {{{}u, {}u}},\n", pair.d1, pair.d2);
  }
  return out;
}

}  // namespace

Result<PerfectHashLayout> build_perfect_hash(const std::vector<std::string>& keys) {
  if (keys.empty()) {
    return PerfectHashLayout{};
  }
  for (int attempt = 0; attempt < kMaxMapKeys; ++attempt) {
    if (auto layout = try_layout(keys, candidate_map_key(static_cast<std::uint64_t>(attempt)))) {
      return std::move(*layout);
    }
  }
  return fail("no perfect-hash layout found for " + std::to_string(keys.size()) + " keys",
              ErrorKind::kInternal);
}

std::string script_hash_source(std::string_view bytes) {
  std::string normalised;
  normalised.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      continue;
    }
    normalised += bytes[i];
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(normalised.data(), normalised.size(), digest, &length, EVP_sha256(), nullptr);
  return "'sha256-" + base64(digest, length) + "'";
}

Result<std::vector<std::uint8_t>> compress(std::string_view bytes) {
  std::size_t capacity = BrotliEncoderMaxCompressedSize(bytes.size());
  if (capacity == 0) {
    capacity = bytes.size() + bytes.size() / 2 + 1024;
  }
  std::vector<std::uint8_t> out(capacity);
  std::size_t size = out.size();
  if (BrotliEncoderCompress(kBrotliQuality, kBrotliWindow, BROTLI_MODE_GENERIC, bytes.size(),
                            reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                            out.data()) != BROTLI_TRUE) {
    return fail("brotli compression failed", ErrorKind::kInternal);
  }
  out.resize(size);
  return out;
}

Result<PackedAssets> pack_web_build(const std::filesystem::path& root) {
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) {
    return fail("not a folder: " + root.string(), ErrorKind::kNotFound);
  }
  std::map<std::string, std::filesystem::path> files;
  std::filesystem::recursive_directory_iterator walk(root, error);
  for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
    if (walk->is_regular_file(error)) {
      files.emplace("/" + walk->path().lexically_relative(root).generic_string(), walk->path());
    }
  }
  if (error) {
    return fail("cannot walk " + root.string() + ": " + error.message(), ErrorKind::kIo);
  }
  if (files.empty()) {
    return fail("the web build is empty: " + root.string(), ErrorKind::kInvalidInput);
  }

  std::vector<PackedFile> packed;
  std::vector<std::string> keys;
  std::vector<std::string> pages;
  PackedAssets assets;
  for (const auto& [key, path] : files) {
    auto bytes = read_file(path);
    if (!bytes) {
      return fail(std::move(bytes.error()));
    }
    if (key.ends_with(".js") || key.ends_with(".mjs")) {
      assets.script_hashes.push_back(script_hash_source(*bytes));
    }
    if (key.ends_with(".html")) {
      pages.push_back(key);
    }
    auto stream = compress(*bytes);
    if (!stream) {
      return fail(std::move(stream.error()));
    }
    keys.push_back(key);
    packed.push_back({key, std::move(*stream), bytes->size()});
  }
  std::sort(assets.script_hashes.begin(), assets.script_hashes.end());

  auto asset_layout = build_perfect_hash(keys);
  if (!asset_layout) {
    return fail(std::move(asset_layout.error()));
  }
  assets.asset_map_key = asset_layout->key;
  assets.asset_displacements = std::move(asset_layout->displacements);
  for (std::size_t index : asset_layout->slots) {
    assets.files.push_back(std::move(packed[index]));
  }

  auto page_layout = build_perfect_hash(pages);
  if (!page_layout) {
    return fail(std::move(page_layout.error()));
  }
  assets.page_map_key = page_layout->key;
  assets.page_displacements = std::move(page_layout->displacements);
  for (std::size_t index : page_layout->slots) {
    assets.pages.push_back(pages[index]);
  }
  return assets;
}

std::string generate_cpp(const PackedAssets& assets, std::string_view qualified_function) {
  std::string_view space;
  std::string_view function = qualified_function;
  if (const auto split = qualified_function.rfind("::"); split != std::string_view::npos) {
    space = qualified_function.substr(0, split);
    function = qualified_function.substr(split + 2);
  }

  std::string out =
      "// Generated by tools/asset_pack from the web build. Do not edit.\n"
      "#include \"context/embedded_assets.hpp\"\n\n"
      "namespace {\n\n"
      "using quelt::context::AssetEntry;\n"
      "using quelt::context::CspHashEntry;\n"
      "using quelt::context::CspHashKind;\n"
      "using quelt::context::DisplacementPair;\n"
      "using quelt::context::PageHashEntry;\n\n";

  for (std::size_t i = 0; i < assets.files.size(); ++i) {
    const auto& stream = assets.files[i].stream;
    out += fmt::format(
        "// {}\nconstexpr unsigned char kData{}[] =\n    {};\n", comment_text(assets.files[i].key),
        i, literal({reinterpret_cast<const char*>(stream.data()), stream.size()}, "    "));
  }
  out += "\nconstexpr AssetEntry kAssets[] = {\n";
  for (std::size_t i = 0; i < assets.files.size(); ++i) {
    out += fmt::format("    {{{}, {{kData{}, {}u}}, {}u}},\n", literal(assets.files[i].key, "    "),
                       i, assets.files[i].stream.size(), assets.files[i].size);
  }
  out += "};\n\nconstexpr DisplacementPair kAssetDisplacements[] = {\n" +
         pairs_text(assets.asset_displacements) + "};\n";

  if (!assets.script_hashes.empty()) {
    out += "\nconstexpr CspHashEntry kGlobalHashes[] = {\n";
    for (const auto& source : assets.script_hashes) {
      out += fmt::format("    {{CspHashKind::kScript, {}}},\n", literal(source, "    "));
    }
    out += "};\n";
  }
  if (!assets.pages.empty()) {
    out += "\nconstexpr PageHashEntry kPages[] = {\n";
    for (const auto& page : assets.pages) {
      out += fmt::format("    {{{}, {{}}}},\n", literal(page, "    "));
    }
    out += "};\n\nconstexpr DisplacementPair kPageDisplacements[] = {\n" +
           pairs_text(assets.page_displacements) + "};\n";
  }

  out += "\n}  // namespace\n\n";
  if (!space.empty()) {
    out += fmt::format("namespace {} {{\n\n", space);
  }
  out += fmt::format("quelt::context::EmbeddedAssetSet {}() {{\n", function);
  out += "  quelt::context::EmbeddedAssetSet set;\n";
  out += fmt::format("  set.assets.key = 0x{:016x}ULL;\n", assets.asset_map_key);
  out += "  set.assets.displacements = kAssetDisplacements;\n";
  out += "  set.assets.entries = kAssets;\n";
  if (!assets.script_hashes.empty()) {
    out += "  set.global_hashes = kGlobalHashes;\n";
  }
  if (!assets.pages.empty()) {
    out += fmt::format("  set.pages.key = 0x{:016x}ULL;\n", assets.page_map_key);
    out += "  set.pages.displacements = kPageDisplacements;\n";
    out += "  set.pages.entries = kPages;\n";
  }
  out += "  return set;\n}\n";
  if (!space.empty()) {
    out += fmt::format("\n}}  // namespace {}\n", space);
  }
  return out;
}

}  // namespace quelt::asset_pack
