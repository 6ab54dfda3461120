/*
 * Turns the refresh-token map into compact JSON text and parses such text back, keeping token
 * bytes in buffers that get wiped. Writing sizes its buffer for the worst case first, then escapes
 * each id and token into it. Reading walks a cursor once through the object: each turn of the loop
 * takes a key, a colon, a string value and then a comma or the closing brace. The first error ends
 * the parse, and the entries gathered so far go with the local map.
 */
#include "device/refresh_tokens/token_map.hpp"

#include <array>

#include "device/identity/json_cursor.hpp"

namespace quelt::device {
namespace {

constexpr std::array<char, 16> kHexDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

void append_json_string(SecretString& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    // Plain char may be signed, so a byte of 0x80 or more could compare as negative and be escaped
    // as a control character. As unsigned it passes through, which keeps UTF-8 sequences whole.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        if (byte < 0x20) {
          out.append("\\u00");
          out.push_back(kHexDigits[byte >> 4U]);
          out.push_back(kHexDigits[byte & 0x0FU]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// A string value straight into wiped storage. The scratch text is reserved as long as the
// whole input, which no decoded string can exceed, so it never reallocates and leaves no
// unwiped copy behind; it is wiped before it goes.
Result<SecretString> read_secret_string(detail::JsonCursor& cursor, std::size_t input_size) {
  std::string scratch;
  scratch.reserve(input_size);
  auto read = cursor.read_string(&scratch);
  if (!read) {
    wipe_and_clear(scratch);
    return fail(std::move(read.error()));
  }
  SecretString value(scratch);
  wipe_and_clear(scratch);
  return value;
}

// Looks at the opening quote without consuming it, because read_string has to find it there. The
// offset is taken before the look ahead, so a type error is placed where the value was due, not
// where describe_value left the cursor.
Status expect_string(detail::JsonCursor& cursor) {
  const std::size_t start = cursor.offset();
  const auto next = cursor.peek_after_space();
  if (next && *next == '"') {
    return {};
  }
  auto described = cursor.describe_value();
  if (!described) {
    return fail(std::move(described.error()));
  }
  return cursor.fail_at(start, "invalid type: " + *described + ", expected a string");
}

}  // namespace

SecretString write_token_map(const RefreshTokenMap& tokens) {
  std::size_t bound = 2;
  for (const auto& [account, token] : tokens) {
    bound += 6 * (account.size() + token.size()) + 6;  // every byte escaped, quotes, ':' and ','
  }
  SecretString json;
  json.reserve(bound);
  json.push_back('{');
  bool first = true;
  for (const auto& [account, token] : tokens) {
    if (!first) {
      json.push_back(',');
    }
    first = false;
    append_json_string(json, account);
    json.push_back(':');
    append_json_string(json, token.view());
  }
  json.push_back('}');
  return json;
}

Result<RefreshTokenMap> read_token_map(std::string_view json) {
  detail::JsonCursor cursor(json);
  RefreshTokenMap tokens;
  const std::size_t start = cursor.offset();
  const auto first = cursor.peek_after_space();
  if (!first || *first != '{') {
    auto described = cursor.describe_value();
    if (!described) {
      return fail(std::move(described.error()));
    }
    return cursor.fail_at(start, "invalid type: " + *described + ", expected a map");
  }
  cursor.advance();
  auto next = cursor.peek_after_space();
  if (next && *next == '}') {
    cursor.advance();
  } else {
    while (true) {
      // Input ended after the opening brace or after a comma; both paths into the loop set next.
      if (!next) {
        return cursor.fail_here("EOF while parsing an object");
      }
      if (*next != '"') {
        return cursor.fail_here("key must be a string");
      }
      std::string account;
      if (auto key = cursor.read_string(&account); !key) {
        return fail(std::move(key.error()));
      }
      const auto colon = cursor.peek_after_space();
      if (!colon) {
        return cursor.fail_here("EOF while parsing an object");
      }
      if (*colon != ':') {
        return cursor.fail_here("expected `:`");
      }
      cursor.advance();
      // Must run before the value is read, so that a number or a nested object is reported by its
      // type.
      if (auto is_string = expect_string(cursor); !is_string) {
        return fail(std::move(is_string.error()));
      }
      auto token = read_secret_string(cursor, json.size());
      if (!token) {
        return fail(std::move(token.error()));
      }
      // A repeated id keeps its last token; the earlier one is wiped by the assignment.
      tokens.insert_or_assign(std::move(account), std::move(*token));
      const auto after = cursor.peek_after_space();
      if (!after) {
        return cursor.fail_here("EOF while parsing an object");
      }
      if (*after == '}') {
        cursor.advance();
        break;
      }
      if (*after != ',') {
        return cursor.fail_here("expected `,` or `}`");
      }
      cursor.advance();
      next = cursor.peek_after_space();
      // Checked here because the loop head would report the brace in {"a":"b",} as a bad key.
      if (next && *next == '}') {
        return cursor.fail_here("trailing comma");
      }
    }
  }
  // Only white space may follow the closing brace; a second object makes the whole read fail.
  if (cursor.peek_after_space()) {
    return cursor.fail_here("trailing characters");
  }
  return tokens;
}

void wipe_token_map(RefreshTokenMap& tokens) { tokens.clear(); }

}  // namespace quelt::device
