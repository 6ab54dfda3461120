// No key byte of an identity record outlives the record in freed memory: not after a complete
// reading, not after one that fails part-way, not from a buffer that grew while reading, and
// not from the writer's text. Every block the heap takes back while a check is armed is searched
// for a marker that only key bytes carry. Runs in a binary of its own: it replaces the global
// operator new and delete.

#include <malloc.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/identity/stored_identity.hpp"

namespace {

// Raw key bytes that appear in no text (0xC3 0x5A is no UTF-8), and their decimal form.
constexpr std::array<unsigned char, 8> kMarker = {0xC3, 0x5A, 0x96, 0x0F, 0xE1, 0x7B, 0x24, 0xD8};
constexpr std::string_view kMarkerText = "195,90,150,15,225,123,36,216";

bool g_armed = false;
int g_marked_blocks = 0;

bool contains(const void* block, std::size_t size, const void* needle, std::size_t length) {
  return size >= length && memmem(block, size, needle, length) != nullptr;
}

void inspect_freed_block(void* block) noexcept {
  if (!g_armed || block == nullptr) {
    return;
  }
  const std::size_t size = malloc_usable_size(block);
  if (contains(block, size, kMarker.data(), kMarker.size()) ||
      contains(block, size, kMarkerText.data(), kMarkerText.size())) {
    ++g_marked_blocks;
  }
}

// Counts the freed blocks that still held the marker while `body` ran.
template <class Body>
int marked_blocks_freed_during(Body body) {
  g_marked_blocks = 0;
  g_armed = true;
  body();
  g_armed = false;
  return g_marked_blocks;
}

std::string marked_list(std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    out += (i > 0 ? "," : "") + std::to_string(kMarker[i % kMarker.size()]);
  }
  return out + "]";
}

std::string marked_record() {
  return "{\"device_id\":null,\"ed25519_sk_bytes\":" + marked_list(32) +
         ",\"mlkem_sk_bytes\":" + marked_list(2400) + ",\"mlkem_pk_bytes\":" + marked_list(1184) +
         ",\"x25519_sk_bytes\":" + marked_list(32) + "}";
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  inspect_freed_block(block);
  std::free(block);
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
  inspect_freed_block(block);
  std::free(block);
}

namespace quelt::device {
namespace {

TEST(StoredIdentityWiping, TheCheckSeesAnUnwipedBuffer) {
  EXPECT_EQ(marked_blocks_freed_during(
                [] { std::vector<unsigned char> plain(kMarker.begin(), kMarker.end()); }),
            1);
}

TEST(StoredIdentityWiping, NoKeyByteSurvivesAReading) {
  const std::string complete = marked_record();
  std::string missing_field = complete;
  missing_field.replace(missing_field.find("x25519_sk_bytes"), 6, "X25519");
  std::string bad_late_byte = complete;
  bad_late_byte.insert(bad_late_byte.find("],\"x25519_sk_bytes\""), ",256");
  const std::string cases[] = {
      complete,                                 // read, handed out, released
      complete + " x",                          // complete, then refused
      missing_field,                            // every key field but one filled
      bad_late_byte,                            // fails inside the last grown buffer
      complete.substr(0, complete.size() / 2),  // the text ends inside a buffer
      "[null," + marked_list(32) + "," + marked_list(2400) + "," + marked_list(1184) + "]",
  };
  for (const auto& text : cases) {
    bool read = false;
    EXPECT_EQ(marked_blocks_freed_during([&] { read = read_stored_identity(text).has_value(); }), 0)
        << text.substr(0, 60);
    EXPECT_EQ(read, &text == &cases[0]);
  }
}

TEST(StoredIdentityWiping, NoKeyByteSurvivesTheWriter) {
  auto record = read_stored_identity(marked_record());
  ASSERT_TRUE(record.has_value());
  std::size_t written = 0;
  EXPECT_EQ(marked_blocks_freed_during([&] { written = write_stored_identity(*record).size(); }),
            0);
  EXPECT_GT(written, 3600u * 2);
}

}  // namespace
}  // namespace quelt::device
