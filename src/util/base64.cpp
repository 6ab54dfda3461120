#include "util/base64.hpp"

#include <array>
#include <cstring>

#include <fmt/format.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quelt::base64 {
namespace {

enum class Variant { kUrlSafeUnpadded, kStandardPadded };

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafeAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table(std::string_view alphabet) {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) {
    entry = kNotInAlphabet;
  }
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr auto kStandardTable = make_decode_table(kStandardAlphabet);
constexpr auto kUrlSafeTable = make_decode_table(kUrlSafeAlphabet);

#if defined(__x86_64__)
// Encodes whole 12-byte blocks sixteen symbols at a time while 16 bytes can be loaded; returns
// the number of input bytes consumed (a multiple of 3). Table-free, so its timing does not
// depend on the data. `offset_62` and `offset_63` turn the sextets 62 and 63 into the
// alphabet's last two symbols.
__attribute__((target("ssse3"))) std::size_t encode_blocks_ssse3(const std::uint8_t* in,
                                                                 std::size_t size, char* out,
                                                                 std::int8_t offset_62,
                                                                 std::int8_t offset_63) {
  // Each 3-byte group a b c goes to one 32-bit lane as the bytes b a c b.
  const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // From the lane's 16-bit halves (a b) and (b c): sextets 0 and 2 by a high multiply, 1 and 3
  // by a low one, each landing in its own byte.
  const __m128i mask_02 = _mm_set1_epi32(0x0FC0FC00);
  const __m128i shift_02 = _mm_set1_epi32(0x04000040);
  const __m128i mask_13 = _mm_set1_epi32(0x003F03F0);
  const __m128i shift_13 = _mm_set1_epi32(0x01000010);
  // Symbol = sextet + offset, the offset chosen by range: 0..25 use entry 13, 26..51 entry 0,
  // 52..61 entries 1..10, 62 and 63 entries 11 and 12.
  const __m128i offsets =
      _mm_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, offset_62, offset_63, 65, 0, 0);
  const __m128i above_51 = _mm_set1_epi8(51);
  const __m128i below_26 = _mm_set1_epi8(26);
  const __m128i upper_entry = _mm_set1_epi8(13);
  std::size_t done = 0;
  for (; size - done >= 16; done += 12, out += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
    const __m128i lanes = _mm_shuffle_epi8(block, spread);
    const __m128i sextets_02 = _mm_mulhi_epu16(_mm_and_si128(lanes, mask_02), shift_02);
    const __m128i sextets_13 = _mm_mullo_epi16(_mm_and_si128(lanes, mask_13), shift_13);
    const __m128i sextets = _mm_or_si128(sextets_02, sextets_13);
    __m128i entry = _mm_subs_epu8(sextets, above_51);
    entry = _mm_or_si128(entry, _mm_and_si128(_mm_cmpgt_epi8(below_26, sextets), upper_entry));
    const __m128i symbols = _mm_add_epi8(sextets, _mm_shuffle_epi8(offsets, entry));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), symbols);
  }
  return done;
}

bool has_ssse3() {
  static const bool present = __builtin_cpu_supports("ssse3") != 0;
  return present;
}
#endif

// The bulk of the encoding where the processor allows a faster form; returns the input bytes
// consumed (a multiple of 3).
std::size_t encode_blocks([[maybe_unused]] std::span<const std::uint8_t> bytes,
                          [[maybe_unused]] std::string_view alphabet, [[maybe_unused]] char* out) {
#if defined(__x86_64__)
  if (bytes.size() >= 16 && has_ssse3()) {
    const auto offset_62 = static_cast<std::int8_t>(alphabet[62] - 62);
    const auto offset_63 = static_cast<std::int8_t>(alphabet[63] - 63);
    return encode_blocks_ssse3(bytes.data(), bytes.size(), out, offset_62, offset_63);
  }
#endif
  return 0;
}

std::size_t encoded_size(std::size_t size, bool pad) {
  const std::size_t rest = size % 3;
  return size / 3 * 4 + (rest == 0 ? 0 : (pad ? 4 : rest + 1));
}

// Writes the encoding of `bytes` (encoded_size symbols) from `start` on.
void encode_into(char* start, std::span<const std::uint8_t> bytes, std::string_view alphabet,
                 bool pad) {
  const std::size_t groups = bytes.size() / 3;
  const std::size_t rest = bytes.size() - groups * 3;
  const std::size_t bulk = encode_blocks(bytes, alphabet, start);
  char* cursor = start + bulk / 3 * 4;
  const std::uint8_t* in = bytes.data() + bulk;
  for (std::size_t g = bulk / 3; g < groups; ++g, in += 3) {
    const std::uint32_t group = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    cursor[0] = alphabet[(group >> 18) & 0x3F];
    cursor[1] = alphabet[(group >> 12) & 0x3F];
    cursor[2] = alphabet[(group >> 6) & 0x3F];
    cursor[3] = alphabet[group & 0x3F];
    cursor += 4;
  }
  if (rest == 1) {
    const std::uint32_t group = std::uint32_t{in[0]} << 16;
    *cursor++ = alphabet[(group >> 18) & 0x3F];
    *cursor++ = alphabet[(group >> 12) & 0x3F];
    if (pad) {
      *cursor++ = '=';
      *cursor++ = '=';
    }
  } else if (rest == 2) {
    const std::uint32_t group = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8);
    *cursor++ = alphabet[(group >> 18) & 0x3F];
    *cursor++ = alphabet[(group >> 12) & 0x3F];
    *cursor++ = alphabet[(group >> 6) & 0x3F];
    if (pad) {
      *cursor++ = '=';
    }
  }
}

// Appends the encoding of `bytes` to `out`, written in place without filling the room first:
// bodies of several megabytes pass through here.
void append_encoding(std::string& out, std::span<const std::uint8_t> bytes,
                     std::string_view alphabet, bool pad) {
  const std::size_t held = out.size();
  const std::size_t total = held + encoded_size(bytes.size(), pad);
  // The operation returns `total`, not the size it is handed: g++ 12's library hands it the
  // grown capacity when the text has to move.
  out.resize_and_overwrite(total, [&](char* data, std::size_t) {
    encode_into(data + held, bytes, alphabet, pad);
    return total;
  });
}

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
  std::string out;
  append_encoding(out, bytes, alphabet, pad);
  return out;
}

// Checks `text` and returns the number of data symbols (the text without its padding).
Result<std::size_t> validate(std::string_view text, Variant variant) {
  const auto& table = variant == Variant::kUrlSafeUnpadded ? kUrlSafeTable : kStandardTable;
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') {
    --symbols;
  }
  const std::size_t padding = text.size() - symbols;

  for (std::size_t i = 0; i < symbols; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (table[byte] == kNotInAlphabet) {
      return fail(fmt::format("Invalid symbol {}, offset {}.", byte, i));
    }
  }

  const std::size_t remainder = symbols % 4;
  if (variant == Variant::kUrlSafeUnpadded) {
    if (padding != 0) {
      return fail("Invalid padding");
    }
  } else if (remainder == 1 ? padding != 0 : padding != (4 - remainder) % 4) {
    return fail("Invalid padding");
  }
  if (remainder == 1) {
    return fail(fmt::format("Invalid input length: {}", text.size()));
  }

  // The last symbol of a partial group carries 4 (two symbols) or 2 (three symbols) unused
  // low bits; they must be zero so that the text is the one canonical encoding.
  if (remainder != 0) {
    const std::uint8_t unused_mask = remainder == 2 ? 0x0F : 0x03;
    const auto last = static_cast<unsigned char>(text[symbols - 1]);
    const std::uint8_t value = table[last];
    if ((value & unused_mask) != 0) {
      return fail(fmt::format("Invalid last symbol {:#x} ('{}') at offset {}, decoded as {:#010b}.",
                              last, static_cast<char>(last), symbols - 1, value));
    }
  }
  return symbols;
}

// Decodes `symbols` validated symbols of `text` into `out`, which has room for all bytes.
void decode_validated(std::string_view text, std::size_t symbols, Variant variant,
                      std::uint8_t* out) {
  const auto& table = variant == Variant::kUrlSafeUnpadded ? kUrlSafeTable : kStandardTable;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    buffer = (buffer << 6) | table[static_cast<unsigned char>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *out++ = static_cast<std::uint8_t>(buffer >> bits);
    }
  }
}

std::size_t decoded_size(std::size_t symbols) { return symbols / 4 * 3 + (symbols % 4) * 3 / 4; }

template <class Buffer>
Result<Buffer> decode(std::string_view text, Variant variant) {
  auto symbols = validate(text, variant);
  if (!symbols) {
    return fail(std::move(symbols.error()));
  }
  Buffer out(decoded_size(*symbols));
  decode_validated(text, *symbols, variant, out.data());
  return out;
}

}  // namespace

std::string encode_url_safe_unpadded(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kUrlSafeAlphabet, false);
}

std::string encode_standard_padded(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kStandardAlphabet, true);
}

void StandardPaddedStreamEncoder::append(std::span<const std::uint8_t> piece) {
  if (carried_ > 0) {
    while (carried_ < carry_.size() && !piece.empty()) {
      carry_[carried_++] = piece.front();
      piece = piece.subspan(1);
    }
    if (carried_ < carry_.size()) {
      return;
    }
    append_encoding(out_, carry_, kStandardAlphabet, false);
    carried_ = 0;
  }
  const std::size_t whole = piece.size() / 3 * 3;
  append_encoding(out_, piece.first(whole), kStandardAlphabet, false);
  for (const std::uint8_t byte : piece.subspan(whole)) {
    carry_[carried_++] = byte;
  }
}

void StandardPaddedStreamEncoder::finish() {
  append_encoding(out_, std::span<const std::uint8_t>(carry_).first(carried_), kStandardAlphabet,
                  true);
  carried_ = 0;
}

Result<std::vector<std::uint8_t>> decode_url_safe_unpadded(std::string_view text) {
  return decode<std::vector<std::uint8_t>>(text, Variant::kUrlSafeUnpadded);
}

Result<SecretBytes> decode_url_safe_unpadded_secret(std::string_view text) {
  return decode<SecretBytes>(text, Variant::kUrlSafeUnpadded);
}

Result<std::vector<std::uint8_t>> decode_standard_padded(std::string_view text) {
  return decode<std::vector<std::uint8_t>>(text, Variant::kStandardPadded);
}

}  // namespace quelt::base64
