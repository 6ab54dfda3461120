#pragma once
// Compact JSON text written in a fixed member order, without spaces.
//
// Records whose member order is part of a reply are written with JsonObject; numbers use the
// shortest decimal form that reads back as the same double.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quelt::json {

// Appends a JSON string with the standard escapes. The text must be UTF-8.
void append_string(std::string& out, std::string_view text);
// Appends the shortest round-trip decimal form; NaN and infinities are written as null.
void append_number(std::string& out, double value);
void append_number(std::string& out, std::uint64_t value);

std::string string(std::string_view text);
std::string number(double value);
// [1,2,3] without spaces; [] when empty.
std::string byte_array(std::span<const std::uint8_t> bytes);

class JsonObject {
 public:
  JsonObject& field(std::string_view key, bool value);
  JsonObject& field(std::string_view key, double value);
  JsonObject& field(std::string_view key, std::uint64_t value);
  JsonObject& field(std::string_view key, std::string_view value);
  JsonObject& field(std::string_view key, const char* value) { return field(key, std::string_view(value)); }
  JsonObject& null_field(std::string_view key);
  // `json_text` must already be valid JSON.
  JsonObject& raw_field(std::string_view key, std::string_view json_text);
  // Closes the object and hands its text over; the writer is empty afterwards.
  std::string finish();

 private:
  void key(std::string_view name);
  std::string text_ = "{";
  bool first_ = true;
};

}  // namespace quelt::json
