#pragma once
// The domain-separation labels that the device shares with the service's enrolling and login
// side: one per challenge version (the signed message begins with it) and one per vault
// envelope version (the key derivation and, in version 2, the transcript begin with it).
// Both sides must use the same bytes; code and tests use these constants and their lengths,
// never spelled-out values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quelt::device {

namespace detail {

template <std::size_t N>
consteval std::array<std::uint8_t, N> label_bytes(std::string_view text) {
  if (text.size() != N) {
    throw "a label has a fixed length";
  }
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    bytes[i] = static_cast<std::uint8_t>(text[i]);
  }
  return bytes;
}

}  // namespace detail

inline constexpr std::size_t kChallengeLabelV1Size = 25;
inline constexpr std::size_t kChallengeLabelV2Size = 26;
inline constexpr std::size_t kEnvelopeLabelSize = 26;

// Printable ASCII (lower-case letters, digits, hyphens).
inline constexpr std::array<std::uint8_t, kChallengeLabelV1Size> kChallengeLabelV1 =
    detail::label_bytes<kChallengeLabelV1Size>("quelt-mail-device-auth-v1");
// 25 printable bytes of the same kind, then one zero byte.
inline constexpr std::array<std::uint8_t, kChallengeLabelV2Size> kChallengeLabelV2 =
    detail::label_bytes<kChallengeLabelV2Size>(std::string_view("quelt-mail-device-auth-v2\0", 26));

inline constexpr std::array<std::uint8_t, kEnvelopeLabelSize> kEnvelopeLabelV1 =
    detail::label_bytes<kEnvelopeLabelSize>("quelt-mail-vault-envelope1");
inline constexpr std::array<std::uint8_t, kEnvelopeLabelSize> kEnvelopeLabelV2 =
    detail::label_bytes<kEnvelopeLabelSize>("quelt-mail-vault-envelope2");

}  // namespace quelt::device
