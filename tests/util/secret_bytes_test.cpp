/*
 * Replaced global allocation functions let the tests see what a block holds at the moment it is
 * freed. A test registers one block with watch(), triggers the growth, move or destruction that
 * should release it, then reads the verdict from `g_watch`. Where the block is kept instead, as
 * after clear(), the tests read it directly through a pointer taken earlier. Compile-time checks
 * cover what the secret types must not allow, such as copying, conversion to ordinary strings and
 * printing.
 */
#include "util/secret_bytes.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <type_traits>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

// Freed blocks can only be inspected at the moment they are freed, so this test binary routes
// the global allocation functions through malloc and free and looks at one watched block when
// it is handed back.
namespace {

// `all_zero` means something only once `freed` is true, so tests assert `freed` first. Both start
// false, so a block that is never released cannot pass.
struct Watch {
  const void* block = nullptr;
  std::size_t size = 0;
  bool freed = false;
  bool all_zero = false;
};
Watch g_watch;

void inspect(void* block) noexcept {
  // Only the first release counts. Once freed, the address may be handed out again for an
  // unrelated block, whose later release would otherwise overwrite the verdict.
  if (block != nullptr && block == g_watch.block && !g_watch.freed) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    bool zero = true;
    for (std::size_t i = 0; i < g_watch.size; ++i) {
      zero = zero && bytes[i] == 0;
    }
    g_watch.freed = true;
    g_watch.all_zero = zero;
  }
}

void watch(const void* block, std::size_t size) { g_watch = Watch{block, size, false, false}; }

}  // namespace

void* operator new(std::size_t size) {
  // malloc(0) may return null, which would look like a failure here, while operator new must give
  // a non-null pointer even for size 0.
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  // The look must come before free(), after which the bytes may no longer be read.
  inspect(block);
  std::free(block);
}
// The compiler may call either the sized or the unsized form, so both have to inspect. The default
// array forms forward to these, so they are covered too.
void operator delete(void* block, std::size_t /*size*/) noexcept {
  inspect(block);
  std::free(block);
}

namespace quelt {
namespace {

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) { out << value; };

// These fail the build, not a test run, so a copy constructor or implicit conversion added later
// is caught even if no test uses it.
static_assert(!std::is_copy_constructible_v<SecretBytes>);
static_assert(!std::is_copy_assignable_v<SecretBytes>);
static_assert(std::is_nothrow_move_constructible_v<SecretBytes>);
static_assert(!std::is_convertible_v<SecretBytes, std::string>);
static_assert(!std::is_convertible_v<SecretString, std::string>);
static_assert(!std::is_convertible_v<SecretString, std::string_view>);
static_assert(!std::is_copy_constructible_v<SecretString>);
static_assert(!Streamable<SecretBytes>);
static_assert(!Streamable<SecretString>);
// Not even fmt's range support (included above) can print them.
static_assert(!fmt::is_formattable<SecretBytes>::value);
static_assert(!fmt::is_formattable<SecretString>::value);

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t value) {
  return std::vector<std::uint8_t>(size, value);
}

TEST(SecretBytes, GrowingWipesTheBlockItLeaves) {
  SecretBytes secret(pattern(16, 0xA5));
  // Watching starts after construction and covers the whole capacity, not just the 16 bytes in
  // use. The temporary vector on the next line cannot be mistaken for this block, because two live
  // blocks never share an address.
  watch(secret.data(), secret.capacity());
  secret.append(pattern(4096, 0x5A));  // forces a new block
  ASSERT_TRUE(g_watch.freed);
  EXPECT_TRUE(g_watch.all_zero);
  EXPECT_EQ(secret.size(), 16u + 4096u);
}

TEST(SecretBytes, DestructionWipesTheWholeCapacity) {
  {
    SecretBytes secret;
    secret.reserve(64);
    secret.append(pattern(64, 0xA5));
    secret.resize(3);  // the dropped tail sits in the spare capacity until the block goes
    EXPECT_EQ(secret.capacity(), 64u);
    // The size is 3 by now, so 64 is passed explicitly: the 61 dropped bytes must be zero as well
    // when the inner scope ends.
    watch(secret.data(), 64);
  }
  ASSERT_TRUE(g_watch.freed);
  EXPECT_TRUE(g_watch.all_zero);
}

TEST(SecretBytes, MoveAssignmentWipesTheValueItReplaces) {
  SecretBytes target(pattern(32, 0xA5));
  SecretBytes source(pattern(8, 0x01));
  watch(target.data(), target.capacity());
  // The watched block belongs to the old target value, which must be wiped before its release and
  // not merely swapped into `source`.
  target = std::move(source);
  ASSERT_TRUE(g_watch.freed);
  EXPECT_TRUE(g_watch.all_zero);
  EXPECT_TRUE(target.equals(pattern(8, 0x01)));
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is part of the contract
}

TEST(SecretBytes, ClearKeepsTheBlockButLeavesOnlyZeros) {
  SecretBytes secret(pattern(40, 0xA5));
  // The pointer stays usable after clear() because clear() keeps the block; the loop then reads it
  // up to the old capacity.
  const std::uint8_t* block = secret.data();
  const std::size_t capacity = secret.capacity();
  secret.clear();
  EXPECT_TRUE(secret.empty());
  for (std::size_t i = 0; i < capacity; ++i) {
    ASSERT_EQ(block[i], 0) << i;
  }
}

TEST(SecretBytes, ComparesContentOnly) {
  const SecretBytes a(pattern(32, 7));
  const SecretBytes b(pattern(32, 7));
  SecretBytes c(pattern(32, 7));
  // The difference is in the last byte, so a comparison that stops short would wrongly report
  // equality.
  c.mutable_bytes()[31] = 8;
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
  EXPECT_FALSE(a == SecretBytes(pattern(31, 7)));
  EXPECT_TRUE(SecretBytes() == SecretBytes());
  EXPECT_TRUE(a.clone() == a);
}

TEST(SecretString, StoresEveryCharacterInWipedHeapMemory) {
  // Short texts too: there is no inline buffer that a move would leave behind.
  SecretString secret("pin");
  // The move hands this block to `moved`, so it is not freed there. The later append of 4096
  // characters outgrows it, and that release is the one inspected.
  watch(secret.data(), secret.size());
  SecretString moved(std::move(secret));
  EXPECT_EQ(moved.view(), "pin");
  moved.append(std::string(4096, 'x'));
  ASSERT_TRUE(g_watch.freed);
  EXPECT_TRUE(g_watch.all_zero);
}

TEST(SecretString, ComparesInFullAndClears) {
  SecretString token("token-value");
  EXPECT_TRUE(token.equals("token-value"));
  // The first wrong value differs in its last character alone and the next is a proper prefix, so
  // both content and length must count.
  EXPECT_FALSE(token.equals("token-valuE"));
  EXPECT_FALSE(token.equals("token-valu"));
  EXPECT_TRUE(token == token.clone());
  const char* block = token.data();
  const std::size_t size = token.size();
  token.clear();
  EXPECT_TRUE(token.empty());
  for (std::size_t i = 0; i < size; ++i) {
    ASSERT_EQ(block[i], 0) << i;
  }
}

TEST(WipeAndClear, ZeroesTheWholeBufferOfPlainContainers) {
  std::string short_text = "abc";            // inline buffer
  std::string long_text(100, 'p');           // heap buffer
  long_text.resize(10);                      // secret bytes remain beyond the size
  std::vector<std::uint8_t> bytes(50, 0xA5);
  bytes.resize(5);

  // Pointers and capacities are taken before wiping, since the containers report size 0
  // afterwards. The short string's pointer leads into the string object itself, the other two to
  // heap blocks.
  const char* short_block = short_text.data();
  const std::size_t short_capacity = short_text.capacity();
  const char* long_block = long_text.data();
  const std::size_t long_capacity = long_text.capacity();
  const std::uint8_t* byte_block = bytes.data();
  const std::size_t byte_capacity = bytes.capacity();

  wipe_and_clear(short_text);
  wipe_and_clear(long_text);
  wipe_and_clear(bytes);

  EXPECT_TRUE(short_text.empty() && long_text.empty() && bytes.empty());
  for (std::size_t i = 0; i < short_capacity; ++i) ASSERT_EQ(short_block[i], 0) << i;
  for (std::size_t i = 0; i < long_capacity; ++i) ASSERT_EQ(long_block[i], 0) << i;
  for (std::size_t i = 0; i < byte_capacity; ++i) ASSERT_EQ(byte_block[i], 0) << i;
}

}  // namespace
}  // namespace quelt
