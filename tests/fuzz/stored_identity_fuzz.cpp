// Feeds arbitrary bytes to the identity record reader and checks what every answer must
// satisfy: a refusal names its place in the text; a record read is written back to a text that
// reads to the same record, and no shorter text than the record's own is accepted.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/identity/stored_identity.hpp"

namespace {

using quelt::device::StoredIdentity;

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool same_record(const StoredIdentity& left, const StoredIdentity& right) {
  return left.device_id == right.device_id && left.ed25519_sk_bytes == right.ed25519_sk_bytes &&
         left.mlkem_sk_bytes == right.mlkem_sk_bytes &&
         left.mlkem_pk_bytes == right.mlkem_pk_bytes &&
         left.x25519_sk_bytes == right.x25519_sk_bytes;
}

bool all_digits(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// "... at line L column C", with L and C inside the text (C may point one past its end).
void check_refusal(std::string_view input, const std::string& error) {
  const auto at_line = error.rfind(" at line ");
  require(at_line != std::string::npos && at_line > 0);
  const std::string_view suffix = std::string_view(error).substr(at_line + 9);
  const auto column_at = suffix.find(" column ");
  require(column_at != std::string_view::npos);
  const std::string_view line_text = suffix.substr(0, column_at);
  const std::string_view column_text = suffix.substr(column_at + 8);
  require(all_digits(line_text) && all_digits(column_text));
  require(line_text.size() < 20 && column_text.size() < 20);
  const std::size_t line = std::stoull(std::string(line_text));
  const std::size_t column = std::stoull(std::string(column_text));
  std::size_t lines = 1;
  std::size_t longest = 0;
  std::size_t current = 0;
  for (const char c : input) {
    if (c == '\n') {
      ++lines;
      current = 0;
    } else {
      longest = std::max(longest, ++current);
    }
  }
  require(line >= 1 && line <= lines);
  require(column >= 1 && column <= longest + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto read = quelt::device::read_stored_identity(input);
  if (!read) {
    check_refusal(input, read.error().text);
    return 0;
  }
  require(!read->device_id.has_value() || read->device_id->bytes.size() == 16);
  require(read->ed25519_sk_bytes.size() == 32 && read->x25519_sk_bytes.size() == 32);

  const auto written = quelt::device::write_stored_identity(*read);
  auto again = quelt::device::read_stored_identity(written.view());
  require(again.has_value());
  require(same_record(*read, *again));
  require(quelt::device::write_stored_identity(*again) == written);

  // The text cut before its closing bracket is refused.
  const auto last = input.find_last_not_of(" \t\r\n");
  require(last != std::string_view::npos);
  require(!quelt::device::read_stored_identity(input.substr(0, last)).has_value());
  return 0;
}
