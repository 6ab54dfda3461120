#include "util/base64.hpp"

#include <array>

#include <fmt/format.h>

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

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
  const std::size_t groups = bytes.size() / 3;
  const std::size_t rest = bytes.size() - groups * 3;
  const std::size_t tail = rest == 0 ? 0 : (pad ? 4 : rest + 1);
  // Sized once and written in place: bodies of several megabytes pass through here.
  std::string out(groups * 4 + tail, '\0');
  char* cursor = out.data();
  const std::uint8_t* in = bytes.data();
  for (std::size_t g = 0; g < groups; ++g, in += 3) {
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
