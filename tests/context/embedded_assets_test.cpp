/*
 * Round-trips generated text through the packer's Brotli compressor and the decoder under test.
 * The size hint may affect how the decoder works but not its result, so the tests vary it for
 * good, damaged and concurrent input. Decoder state is kept per thread and reused, which is why
 * one test decodes again after failures and another runs several threads at once.
 */
#include "context/embedded_assets.hpp"

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "asset_pack/asset_pack.hpp"
#include "packed_fixture.hpp"

namespace quelt::context {
namespace {

using testing::text;

// Text that compresses well but not to nothing: a counter and a running mix of letters.
std::string sample_text(std::size_t size) {
  // The fixed seed makes each size reproducible, and the unsigned arithmetic wraps by definition.
  // A pass adds at least three characters and can overshoot, so the final resize trims: for size 1
  // the loop builds "0" plus two letters and keeps "0".
  std::string text;
  text.reserve(size);
  std::uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1103515245U + 12345U;
    text += std::to_string(text.size());
    text += static_cast<char>('a' + (state >> 16) % 26);
    text += static_cast<char>('a' + (state >> 8) % 7);
  }
  text.resize(size);
  return text;
}

std::vector<std::uint8_t> stream_of(const std::string& text) {
  auto stream = asset_pack::compress(text);
  EXPECT_TRUE(stream);
  return stream ? *stream : std::vector<std::uint8_t>{};
}

TEST(DecompressBrotli, AnySizeHintGivesTheSameBytes) {
  // Sizes on either side of the largest window a thread keeps (300,000 bytes need a larger one),
  // and an empty file.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5000}, std::size_t{70000},
                           std::size_t{300000}}) {
    const std::string original = sample_text(size);
    const auto stream = stream_of(original);
    // For 5000 bytes the hints are 0, 1, 2500, 5000, 5001 and 15000. A low hint must not cut the
    // output short, and a high one must not leave padding behind.
    for (std::size_t hint : {std::size_t{0}, std::size_t{1}, size / 2, size, size + 1, size * 3}) {
      auto decoded = decompress_brotli(stream, hint);
      ASSERT_TRUE(decoded) << size << " hint " << hint;
      EXPECT_EQ(decoded->size(), size) << size << " hint " << hint;
      EXPECT_TRUE(text(*decoded) == original) << size << " hint " << hint;
    }
  }
}

TEST(DecompressBrotli, DamagedStreamsGiveNothingWhateverTheHint) {
  const std::string original = sample_text(40000);
  const auto stream = stream_of(original);
  ASSERT_FALSE(stream.empty());
  auto truncated = stream;
  truncated.pop_back();
  auto trailing = stream;
  trailing.push_back(0x00);
  auto corrupt = stream;
  // XOR with a nonzero value is certain to change a byte. The second index is in range for streams
  // of three bytes or more.
  corrupt[corrupt.size() / 2] ^= 0xFF;
  corrupt[corrupt.size() / 2 + 1] ^= 0x5A;
  for (std::size_t hint : {std::size_t{0}, original.size(), original.size() * 2}) {
    EXPECT_FALSE(decompress_brotli(truncated, hint)) << hint;
    EXPECT_FALSE(decompress_brotli(trailing, hint)) << hint;
    // No input at all is an error, unlike the compressed form of an empty file, which decodes to
    // zero bytes.
    EXPECT_FALSE(decompress_brotli(std::span<const std::uint8_t>(), hint)) << hint;
    auto damaged = decompress_brotli(corrupt, hint);
    // Brotli carries no checksum, so a corrupt stream may still decode; it just must not yield the
    // original text.
    EXPECT_TRUE(!damaged || text(*damaged) != original) << hint;
  }
  // A failed decode leaves the thread's decoder fit for the next one.
  auto decoded = decompress_brotli(stream, original.size());
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(text(*decoded) == original);
}

TEST(DecompressBrotli, ThreadsDecodingAtOnceEachGetTheirOwnBytes) {
  std::vector<std::string> originals;
  std::vector<std::vector<std::uint8_t>> streams;
  for (std::size_t size :
       {std::size_t{300}, std::size_t{20000}, std::size_t{90000}, std::size_t{300000}}) {
    originals.push_back(sample_text(size));
    streams.push_back(stream_of(originals.back()));
  }
  constexpr int kThreads = 6;
  constexpr int kRounds = 150;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable keeps changing. The rest is
    // captured by reference and must outlive the joins below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Every thread walks the sizes in its own order, hinting some and not others.
        const std::size_t i = static_cast<std::size_t>(round * (t + 1) + t) % streams.size();
        const std::size_t hint = round % 3 == 0 ? 0 : originals[i].size();
        auto decoded = decompress_brotli(streams[i], hint);
        if (!decoded || text(*decoded) != originals[i]) {
          // Each thread writes its own element and the main thread reads after joining, so no lock
          // is needed.
          ++failures[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << "thread " << t;
  }
}

}  // namespace
}  // namespace quelt::context
