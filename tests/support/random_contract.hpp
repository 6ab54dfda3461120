#pragma once
// The random source's contract, written once and run on every backend (the memory fake, the
// system generator of the Linux build, the Win32 one under wine). A suite instantiates it with
// a function that answers the backend:
//
//   INSTANTIATE_TEST_SUITE_P(System, RandomContract,
//                            ::testing::Values(RandomBackend{"system", &system_random}),
//                            random_backend_name);
//
// What is held: every byte of the span is written and nothing beside it, at every size up to a
// few pages and at a large one; draws do not repeat; bits and byte values come out balanced;
// several threads may draw at once. Uses nothing but the port and the standard library, so
// that the cross build runs it too.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/random.hpp"

namespace quelt::testing {

struct RandomBackend {
  const char* name;
  platform::RandomSource& (*backend)();
};

inline std::string random_backend_name(const ::testing::TestParamInfo<RandomBackend>& param) {
  return param.param.name;
}

class RandomContract : public ::testing::TestWithParam<RandomBackend> {
 protected:
  platform::RandomSource& random() { return GetParam().backend(); }
};

// Each size is drawn eight times into the middle of a guarded buffer: a byte of the span that
// a backend leaves alone keeps one value through all eight (a chance of 2^-56 for a written
// one), and the guards must never change.
TEST_P(RandomContract, EveryByteOfTheSpanIsWrittenAndNoneBesideIt) {
  constexpr std::size_t kGuard = 16;
  constexpr std::uint8_t kGuardByte = 0xA5;
  constexpr int kRounds = 8;
  std::vector<std::size_t> sizes;
  for (std::size_t size = 0; size <= 80; ++size) sizes.push_back(size);
  for (std::size_t size : {255U, 256U, 257U, 4095U, 4096U, 4097U, 65536U + 3U}) {
    sizes.push_back(size);
  }
  for (const std::size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::vector<std::uint8_t> buffer(size + 2 * kGuard, kGuardByte);
    std::vector<std::uint8_t> first;
    std::vector<bool> changed(size, false);
    for (int round = 0; round < kRounds; ++round) {
      std::fill(buffer.begin() + kGuard, buffer.end() - kGuard, std::uint8_t{0});
      random().fill(std::span<std::uint8_t>(buffer.data() + kGuard, size));
      for (std::size_t i = 0; i < kGuard; ++i) {
        ASSERT_EQ(buffer[i], kGuardByte) << "guard before, byte " << i;
        ASSERT_EQ(buffer[kGuard + size + i], kGuardByte) << "guard after, byte " << i;
      }
      const std::vector<std::uint8_t> drawn(buffer.begin() + kGuard, buffer.end() - kGuard);
      if (round == 0) {
        first = drawn;
        continue;
      }
      for (std::size_t i = 0; i < size; ++i) {
        if (drawn[i] != first[i]) changed[i] = true;
      }
    }
    const auto still = std::find(changed.begin(), changed.end(), false);
    EXPECT_EQ(still, changed.end())
        << "byte " << (still - changed.begin()) << " kept one value through every draw";
  }
}

TEST_P(RandomContract, DrawsDoNotRepeat) {
  std::set<std::vector<std::uint8_t>> seen;
  for (int i = 0; i < 2000; ++i) {
    std::vector<std::uint8_t> nonce(24);
    random().fill(nonce);
    EXPECT_TRUE(seen.insert(nonce).second) << "draw " << i << " repeats an earlier one";
  }
}

// One MiB: the share of set bits is within 0.5 % of a half (about 30 standard deviations), and
// every byte value turns up within a fifth of its expected 4,096 times (about 13).
TEST_P(RandomContract, BitsAndByteValuesAreBalanced) {
  std::vector<std::uint8_t> drawn(1 << 20);
  random().fill(drawn);
  std::uint64_t ones = 0;
  std::array<std::uint32_t, 256> counts{};
  for (const std::uint8_t byte : drawn) {
    ones += static_cast<std::uint64_t>(std::popcount(byte));
    ++counts[byte];
  }
  const double bits = 8.0 * static_cast<double>(drawn.size());
  EXPECT_NEAR(static_cast<double>(ones) / bits, 0.5, 0.005);
  const auto [fewest, most] = std::minmax_element(counts.begin(), counts.end());
  EXPECT_GT(*fewest, 4096U * 4 / 5) << "value " << (fewest - counts.begin());
  EXPECT_LT(*most, 4096U * 6 / 5) << "value " << (most - counts.begin());
}

TEST_P(RandomContract, ThreadsMayDrawAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kDraws = 250;
  std::vector<std::vector<std::vector<std::uint8_t>>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, &mine = drawn[static_cast<std::size_t>(t)]] {
      for (int i = 0; i < kDraws; ++i) {
        std::vector<std::uint8_t> key(32);
        random().fill(key);
        mine.push_back(std::move(key));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::vector<std::uint8_t>> all;
  for (const auto& mine : drawn) all.insert(mine.begin(), mine.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kDraws));
}

}  // namespace quelt::testing
