#include "context/embedded_assets.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

namespace quelt::context {
namespace {

constexpr std::size_t kDecodeStep = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> decompress_brotli(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::array<std::uint8_t, kDecodeStep> chunk{};

  std::size_t fed = 0;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = stream.data();
  for (;;) {
    if (available_in == 0 && fed < stream.size()) {
      next_in = stream.data() + fed;
      available_in = std::min(kDecodeStep, stream.size() - fed);
      fed += available_in;
    }
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk.begin(),
               chunk.begin() + static_cast<std::ptrdiff_t>(chunk.size() - available_out));
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // The stream ended; anything after it means the entry is not one clean stream.
        if (available_in != 0 || fed != stream.size()) {
          return std::nullopt;
        }
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (fed == stream.size()) {
          return std::nullopt;  // truncated
        }
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

void EmbeddedAssetProvider::prepare(shell::App& /*app*/) {}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetProvider::get_embedded_asset(
    std::string_view key) const {
  const AssetEntry* entry = set_.assets.find(key);
  if (entry == nullptr) {
    return std::nullopt;
  }
  return decompress_brotli(entry->data);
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
