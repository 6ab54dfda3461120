#include "context/embedded_assets.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <brotli/decode.h>

namespace quelt::context {
namespace {

// First output size when the decoded size is not known: room for a typical text ratio.
constexpr std::size_t kMinimumGuess = 4096;
constexpr std::size_t kRatioGuess = 4;

// The decoder's window is its one large block. Allocating and freeing it around every decode
// makes the allocator hand the top of the heap back to the system and fault it in again on the
// next request, which costs about a tenth of the serving time. Each thread keeps its last window
// (up to kKeptWindow bytes) for the next decode instead.
constexpr std::size_t kLentFrom = 16 * 1024;
constexpr std::size_t kKeptWindow = 512 * 1024;

class WindowCache {
 public:
  WindowCache() = default;
  WindowCache(const WindowCache&) = delete;
  WindowCache& operator=(const WindowCache&) = delete;
  ~WindowCache() { std::free(block_); }

  static void* allocate(void* opaque, std::size_t size) {
    return static_cast<WindowCache*>(opaque)->take(size);
  }
  static void release(void* opaque, void* address) {
    static_cast<WindowCache*>(opaque)->give_back(address);
  }

 private:
  void* take(std::size_t size) {
    if (lent_ || size < kLentFrom || size > kKeptWindow) {
      return std::malloc(size);
    }
    if (size > size_) {
      std::free(block_);
      size_ = 0;
      block_ = std::malloc(size);
      if (block_ == nullptr) {
        return nullptr;
      }
      size_ = size;
    }
    lent_ = true;
    return block_;
  }

  void give_back(void* address) {
    if (address != nullptr && address == block_) {
      lent_ = false;
    } else {
      std::free(address);
    }
  }

  void* block_ = nullptr;
  std::size_t size_ = 0;
  bool lent_ = false;
};

thread_local WindowCache window_cache;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> decompress_brotli(std::span<const std::uint8_t> stream,
                                                           std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(&WindowCache::allocate, &WindowCache::release, &window_cache));
  if (!decoder) {
    return std::nullopt;
  }
  // The whole stream at once: the decoder then sizes its window to the content instead of the
  // stream's nominal window, and writes straight into the result.
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::vector<std::uint8_t> out(
      size_hint != 0 ? size_hint : std::max(kMinimumGuess, stream.size() * kRatioGuess));
  std::size_t produced = 0;
  for (;;) {
    std::size_t available_out = out.size() - produced;
    std::uint8_t* next_out = out.data() + produced;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    produced = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // The stream ended; anything after it means the entry is not one clean stream.
        if (available_in != 0) {
          return std::nullopt;
        }
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return std::nullopt;  // truncated: all of the input was given
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(std::max(out.size() * 2, kMinimumGuess));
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
  return decompress_brotli(entry->data, entry->decoded_size);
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
