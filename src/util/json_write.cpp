#include "util/json_write.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace quelt::json {

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4U]);
          out.push_back(kHex[byte & 0x0FU]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  std::array<char, 32> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), end);
}

void append_number(std::string& out, std::uint64_t value) {
  std::array<char, 24> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), end);
}

std::string string(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

std::string number(double value) {
  std::string out;
  append_number(out, value);
  return out;
}

std::string byte_array(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  out.reserve(bytes.size() * 4 + 2);
  bool first = true;
  for (std::uint8_t b : bytes) {
    if (!first) {
      out.push_back(',');
    }
    first = false;
    append_number(out, static_cast<std::uint64_t>(b));
  }
  out.push_back(']');
  return out;
}

void JsonObject::key(std::string_view name) {
  if (!first_) {
    text_.push_back(',');
  }
  first_ = false;
  append_string(text_, name);
  text_.push_back(':');
}

JsonObject& JsonObject::field(std::string_view name, bool value) {
  key(name);
  text_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::field(std::string_view name, double value) {
  key(name);
  append_number(text_, value);
  return *this;
}

JsonObject& JsonObject::field(std::string_view name, std::uint64_t value) {
  key(name);
  append_number(text_, value);
  return *this;
}

JsonObject& JsonObject::field(std::string_view name, std::string_view value) {
  key(name);
  append_string(text_, value);
  return *this;
}

JsonObject& JsonObject::null_field(std::string_view name) {
  key(name);
  text_ += "null";
  return *this;
}

JsonObject& JsonObject::raw_field(std::string_view name, std::string_view json_text) {
  key(name);
  text_ += json_text;
  return *this;
}

std::string JsonObject::finish() {
  text_.push_back('}');
  return std::move(text_);
}

}  // namespace quelt::json
