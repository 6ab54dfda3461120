// The identity record's reader: the record's rules over the lexical reader of json_cursor.hpp.
//
// Key bytes go straight from the text into the record's wiped buffers, digit by digit; no copy
// of a key byte's text is made. A reading that fails part-way releases the record, and with it
// every buffer filled so far, through the buffers' own wipe.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "device/identity/json_cursor.hpp"
#include "device/identity/stored_identity.hpp"

namespace quelt::device {
namespace {

using detail::JsonCursor;

// The order is part of the format: index plus one is the field position, which is also the element
// order of the array form and the case number in read_field. For example, "mlkem_sk_bytes" at
// index 2 is position 3 and is read by case 3.
constexpr std::array<std::string_view, 5> kFieldNames = {
    "device_id", "ed25519_sk_bytes", "mlkem_sk_bytes", "mlkem_pk_bytes", "x25519_sk_bytes"};
constexpr int kFieldCount = static_cast<int>(kFieldNames.size());
// The error texts in read_bytes spell this length out as 32, so the two have to change together.
constexpr std::size_t kSecretKeySize = 32;
constexpr std::string_view kExpectingRecord = "struct StoredIdentity";

// Reads one record in a single forward pass, so an instance serves for one call of read. Each
// method takes up the cursor where the last one left it, and the first error ends the reading and
// is passed up unchanged.
class RecordReader {
 public:
  explicit RecordReader(std::string_view text) : cursor_(text) {}

  Result<StoredIdentity> read() {
    StoredIdentity record;
    const auto first = cursor_.peek_after_space();
    if (!first) {
      return cursor_.fail_here("EOF while parsing a value");
    }
    Status body;
    if (*first == '{') {
      body = read_object(record);
    } else if (*first == '[') {
      body = read_array(record);
    } else {
      // A text such as `7` ends here with "invalid type: integer `7`, expected struct
      // StoredIdentity".
      body = type_error(kExpectingRecord);
    }
    if (!body) {
      return fail(body.error());
    }
    // The text must hold one value and nothing but white space after it, so a second object after
    // the first is refused even when the first is complete.
    if (cursor_.peek_after_space()) {
      // `record` is complete; its buffers are wiped as it goes out of scope.
      return cursor_.fail_here("trailing characters");
    }
    return record;
  }

 private:
  // "invalid type: <what is here>, expected <expected>", at the start of the value.
  Status type_error(std::string_view expected) {
    // The offset is kept before describe_value moves past a scalar, so that the error names the
    // value's first byte. If the scalar itself is malformed, that error is returned instead.
    const std::size_t start = cursor_.offset();
    auto found = cursor_.describe_value();
    if (!found) {
      return fail(found.error());
    }
    return cursor_.fail_at(start, fmt::format("invalid type: {}, expected {}", *found, expected));
  }

  Status read_object(StoredIdentity& record) {
    cursor_.advance();  // '{'
    // Indexed by field position minus one. Only known fields are tracked, so an unknown key may
    // appear more than once.
    std::array<bool, kFieldNames.size()> seen{};
    std::string key;
    for (bool first = true;; first = false) {
      auto c = cursor_.peek_after_space();
      if (!c) {
        return cursor_.fail_here("EOF while parsing an object");
      }
      if (*c == '}') {
        break;
      }
      // A comma is required before every key but the first. `{,` therefore fails with "key must be
      // a string", and a comma directly before the closing brace with "trailing comma".
      if (!first) {
        if (*c != ',') {
          return cursor_.fail_here("expected `,` or `}`");
        }
        cursor_.advance();
        c = cursor_.peek_after_space();
        if (!c) {
          return cursor_.fail_here("EOF while parsing an object");
        }
        if (*c == '}') {
          return cursor_.fail_here("trailing comma");
        }
      }
      if (*c != '"') {
        return cursor_.fail_here("key must be a string");
      }
      const std::size_t key_start = cursor_.offset();
      // read_string appends to its output, so the reused buffer must be emptied or each key would
      // carry the earlier ones in front.
      key.clear();
      if (auto read = cursor_.read_string(&key); !read) {
        return read;
      }
      // The comparison uses the decoded key, so a name written with escapes counts as the same
      // field and is caught as a duplicate too.
      const auto field = device_secret_record_field(key);
      if (field && seen[static_cast<std::size_t>(*field - 1)]) {
        return cursor_.fail_at(key_start, fmt::format("duplicate field `{}`", key));
      }
      const auto colon = cursor_.peek_after_space();
      if (!colon) {
        return cursor_.fail_here("EOF while parsing an object");
      }
      if (*colon != ':') {
        return cursor_.fail_here("expected `:`");
      }
      cursor_.advance();
      if (!field) {
        if (auto skipped = cursor_.skip_value(); !skipped) {
          return skipped;
        }
        continue;
      }
      if (auto value = read_field(*field, record); !value) {
        return value;
      }
      seen[static_cast<std::size_t>(*field - 1)] = true;
    }
    // Missing fields are reported at the closing brace, lowest position first: `{}` fails with
    // "missing field `ed25519_sk_bytes`" at column 2.
    const std::size_t closing = cursor_.offset();
    cursor_.advance();  // '}'
    // The device id may be absent (a device not yet bound to an account); the keys may not.
    for (int field = 2; field <= kFieldCount; ++field) {
      if (!seen[static_cast<std::size_t>(field - 1)]) {
        return cursor_.fail_at(
            closing,
            fmt::format("missing field `{}`", kFieldNames[static_cast<std::size_t>(field - 1)]));
      }
    }
    return {};
  }

  // The array form has no names, so all five elements must be present in order, and an unbound
  // device has to write null as the first. `[null]` fails with "invalid length 1", because the
  // list ends where field 2 should begin.
  Status read_array(StoredIdentity& record) {
    cursor_.advance();  // '['
    for (int field = 1; field <= kFieldCount; ++field) {
      auto c = cursor_.peek_after_space();
      if (!c) {
        return cursor_.fail_here("EOF while parsing a list");
      }
      if (*c == ']') {
        return cursor_.fail_here(fmt::format(
            "invalid length {}, expected struct StoredIdentity with 5 elements", field - 1));
      }
      if (field > 1) {
        if (auto comma = next_element(); !comma) {
          return comma;
        }
      }
      if (auto value = read_field(field, record); !value) {
        return value;
      }
    }
    return end_of_list();
  }

  // Between two elements: the comma, and something other than the list's end after it.
  Status next_element() {
    const auto c = cursor_.peek_after_space();
    // Both callers have already peeked and dealt with the end of the text, so in practice this
    // refuses a wrong byte between elements.
    if (!c || *c != ',') {
      return cursor_.fail_here("expected `,` or `]`");
    }
    cursor_.advance();
    const auto next = cursor_.peek_after_space();
    if (!next) {
      return cursor_.fail_here("EOF while parsing a value");
    }
    if (*next == ']') {
      return cursor_.fail_here("trailing comma");
    }
    return {};
  }

  // A list that holds all it may hold must end here.
  Status end_of_list() {
    const auto c = cursor_.peek_after_space();
    if (!c) {
      return cursor_.fail_here("EOF while parsing a list");
    }
    if (*c == ']') {
      cursor_.advance();
      return {};
    }
    // Looks past the comma only to choose the message: a bracket there is a "trailing comma",
    // while a further element is reported as "trailing characters" at its own first byte. A 33rd
    // entry in a 32-byte key takes the second way.
    if (*c == ',') {
      cursor_.advance();
      const auto next = cursor_.peek_after_space();
      if (next && *next == ']') {
        return cursor_.fail_here("trailing comma");
      }
    }
    return cursor_.fail_here("trailing characters");
  }

  // The position must be 1 to 5, as both callers ensure; the default branch takes 5 and would also
  // take any number out of range.
  Status read_field(int field, StoredIdentity& record) {
    switch (field) {
      case 1:
        return read_device_id(record.device_id);
      case 2:
        return read_bytes(record.ed25519_sk_bytes, kSecretKeySize);
      case 3:
        return read_bytes(record.mlkem_sk_bytes, std::nullopt);
      case 4:
        return read_bytes(record.mlkem_pk_bytes, std::nullopt);
      default:
        return read_bytes(record.x25519_sk_bytes, kSecretKeySize);
    }
  }

  Status read_device_id(std::optional<Uuid>& device_id) {
    const auto c = cursor_.peek_after_space();
    if (!c) {
      return cursor_.fail_here("EOF while parsing a value");
    }
    // The first letter alone selects null; read_literal then checks the whole word, so `nul` is
    // refused there.
    if (*c == 'n') {
      device_id.reset();
      return cursor_.read_literal("null");
    }
    if (*c != '"') {
      return type_error("a formatted UUID string");
    }
    // Kept so that a UUID error points at the opening quote, since the cursor is past the string
    // by the time it is parsed.
    const std::size_t start = cursor_.offset();
    std::string text;
    if (auto read = cursor_.read_string(&text); !read) {
      return read;
    }
    auto parsed = parse_uuid(text);
    if (!parsed) {
      return cursor_.fail_at(start, "UUID parsing failed: " + parsed.error().text);
    }
    device_id = *parsed;
    return {};
  }

  // A JSON array of bytes: exactly `exact` of them, or any number.
  Status read_bytes(SecretBytes& out, std::optional<std::size_t> exact) {
    const std::string_view expected = exact ? "an array of length 32" : "a sequence";
    const auto c = cursor_.peek_after_space();
    if (!c) {
      return cursor_.fail_here("EOF while parsing a value");
    }
    if (*c != '[') {
      return type_error(expected);
    }
    cursor_.advance();
    out.clear();
    if (exact) {
      out.reserve(*exact);
    }
    // The full count is tested before the next byte is looked at, so after the 32nd entry only the
    // end of the list is accepted. With 31 entries the bracket arrives first and gives "invalid
    // length 31". Without `exact` the list may have any length, including none.
    for (std::size_t count = 0;; ++count) {
      if (exact && count == *exact) {
        return end_of_list();
      }
      const auto next = cursor_.peek_after_space();
      if (!next) {
        return cursor_.fail_here("EOF while parsing a list");
      }
      if (*next == ']') {
        if (exact) {
          return cursor_.fail_here(
              fmt::format("invalid length {}, expected an array of length 32", count));
        }
        cursor_.advance();
        return {};
      }
      if (count > 0) {
        if (auto comma = next_element(); !comma) {
          return comma;
        }
      }
      if (auto byte = read_byte(out); !byte) {
        return byte;
      }
    }
  }

  // Appends one element to `out`. The caller must already have skipped white space, because
  // `start` is taken before the peek and would otherwise point at a blank.
  Status read_byte(SecretBytes& out) {
    const std::size_t start = cursor_.offset();
    const char c = cursor_.peek_after_space().value_or('\0');
    if (c != '-' && (c < '0' || c > '9')) {
      return type_error("u8");
    }
    auto number = cursor_.read_number();
    if (!number) {
      return fail(number.error());
    }
    // A fraction or exponent is refused even when its value is whole, so `1.0` is an invalid type.
    // describe_number may fail first: `1e999` is reported as out of range.
    if (!number->integer) {
      auto found = cursor_.describe_number(*number, start);
      if (!found) {
        return fail(found.error());
      }
      return cursor_.fail_at(start, fmt::format("invalid type: {}, expected u8", *found));
    }
    std::string_view digits = number->text;
    const bool negative = digits.front() == '-';
    if (negative) {
      digits.remove_prefix(1);
    }
    // The grammar allows no leading zeros, so more than three digits is more than 255.
    unsigned value = 0;
    // At most four digits are added up, so `value` cannot pass 9999 and overflow however long the
    // number is; the size test below refuses the longer ones.
    for (const char digit : digits.substr(0, 4)) {
      value = value * 10 + static_cast<unsigned>(digit - '0');
    }
    // `255` passes, `256` fails on its value and `1000` on its length. `-0` is accepted as 0,
    // while `-1` is refused.
    if (digits.size() > 3 || value > 255 || (negative && value != 0)) {
      return cursor_.fail_at(start,
                             fmt::format("invalid value: integer `{}`, expected u8", number->text));
    }
    out.push_back(static_cast<std::uint8_t>(value));
    return {};
  }

  JsonCursor cursor_;
};

}  // namespace

// Returns the index plus one, so callers subtract one again before indexing `seen` or kFieldNames.
std::optional<int> device_secret_record_field(std::string_view key) {
  for (int i = 0; i < kFieldCount; ++i) {
    if (key == kFieldNames[static_cast<std::size_t>(i)]) {
      return i + 1;
    }
  }
  return std::nullopt;
}

// The text is borrowed only for this call; the returned record holds its own bytes.
Result<StoredIdentity> read_stored_identity(std::string_view text) {
  return RecordReader(text).read();
}

}  // namespace quelt::device
