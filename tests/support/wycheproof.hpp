/*
 * Turns a named JSON vector file into test inputs. The macro at the end loads the file, ends the
 * running test when it cannot be opened, and otherwise binds the parsed document to a name.
 * from_hex then decodes hex fields to bytes, to_hex turns bytes back into text, and describe
 * labels one vector. Nothing is cached, so each load reads the file again.
 */
#pragma once
// Wycheproof test-vector files from the shared test data (QUELT_TESTDATA_DIR/wycheproof).
// A suite that needs one calls load_wycheproof and skips with a clear message when the data
// is not there.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_data.hpp"

namespace quelt::testing {

inline std::filesystem::path wycheproof_path(std::string_view file) {
  return std::filesystem::path(QUELT_TESTDATA_DIR) / "wycheproof" / file;
}

// The parsed file, or nothing when it is missing.
inline std::optional<nlohmann::json> load_wycheproof(std::string_view file) {
  std::ifstream in(wycheproof_path(file));
  if (!in) {
    return std::nullopt;
  }
  // Malformed JSON throws here, so an empty result means only that the file could not be opened.
  return nlohmann::json::parse(in);
}

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    throw std::invalid_argument("not a hexadecimal digit");
  };
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd number of hexadecimal digits");
  std::vector<std::uint8_t> bytes(hex.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The first digit is the high half: "a7" gives 10 << 4 | 7 = 167. Empty input gives no bytes.
    bytes[i] = static_cast<std::uint8_t>((nibble(hex[2 * i]) << 4) | nibble(hex[2 * i + 1]));
  }
  return bytes;
}

// Without this overload a string literal would be ambiguous, since it converts to both string_view
// and json.
inline std::vector<std::uint8_t> from_hex(const char* hex) { return from_hex(std::string_view(hex)); }

inline std::vector<std::uint8_t> from_hex(const nlohmann::json& value) {
  // get_ref throws unless the value is a string; the view borrows the text inside the JSON value.
  return from_hex(std::string_view(value.get_ref<const std::string&>()));
}

// Output is lowercase, so "A7" decoded and encoded again comes back as "a7".
inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex;
}

// "tcId 17 (comment)" for failure messages.
inline std::string describe(const nlohmann::json& test) {
  std::string text = "tcId " + std::to_string(test.at("tcId").get<int>());
  if (test.contains("comment") && !test.at("comment").get<std::string>().empty()) {
    text += " (" + test.at("comment").get<std::string>() + ")";
  }
  return text;
}

}  // namespace quelt::testing

// Expands to several statements that may return, so use it directly in the body of a void test;
// file is evaluated twice when loading fails.
#define QUELT_LOAD_WYCHEPROOF_OR_SKIP(variable, file)                                     \
  auto variable##_loaded = ::quelt::testing::load_wycheproof(file);                        \
  if (!variable##_loaded) {                                                                \
    QUELT_MISSING_TEST_DATA(::quelt::testing::wycheproof_path(file));                      \
  }                                                                                        \
  const nlohmann::json& variable = *variable##_loaded
