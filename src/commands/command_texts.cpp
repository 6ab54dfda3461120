/*
 * Builds the failure texts that commands answer with; nothing is sent or stored here. describe
 * puts a JSON value into words, and invalid_type and invalid_value set those words against what
 * was expected. The remaining functions fill a fixed sentence with names or a length, and callers
 * such as CommandTable pass the result to Call::fail.
 */
#include "commands/command_texts.hpp"

#include <cmath>

#include <fmt/format.h>

#include "util/json_write.hpp"
#include "util/utf8.hpp"

namespace quelt::commands::text {
namespace {

// NaN and the infinities are handled first because JSON has no number form for them, so
// json::number gets finite values only.
std::string describe_float(double value) {
  if (std::isnan(value)) {
    return "floating point NaN";
  }
  if (std::isinf(value)) {
    return value < 0 ? "floating point -inf" : "floating point inf";
  }
  std::string digits = json::number(value);
  // Always show that the number was written as a float: 1.0, not 1.
  if (digits.find_first_of(".e") == std::string::npos) {
    // "1" becomes "1.0", while "1e30" is left alone, since "1e30.0" would not be a number.
    digits += ".0";
  }
  return "floating point " + digits;
}

}  // namespace

// Scalars are shown with their content, arrays and objects only by kind, so a large container does
// not swell the text.
std::string describe(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      return "null";
    case Type::boolean:
      return value.get<bool>() ? "boolean true" : "boolean false";
    case Type::number_integer:
      return fmt::format("integer {}", value.get<std::int64_t>());
    // Kept apart from the signed case: 18446744073709551615 read as a signed 64-bit integer would
    // show as -1.
    case Type::number_unsigned:
      return fmt::format("integer {}", value.get<std::uint64_t>());
    case Type::number_float:
      return describe_float(value.get<double>());
    case Type::string:
      // A JSON string in memory may hold bytes that are not valid UTF-8, so it is decoded before
      // it is quoted.
      return "string " + json::string(utf8::decode_lossy(value.get_ref<const std::string&>()));
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "byte array";
    case Type::discarded:
      break;
  }
  return "unit value";
}

// The JSON parser stores an integer beyond 64 bits, such as 18446744073709551616, as a float. The
// notes can supply its digits, so that it is still called an integer. They are asked without
// naming a value and so have to belong to this one.
std::string describe(const nlohmann::json& value, const json::SourceNotes* notes) {
  if (notes != nullptr && value.is_number_float()) {
    if (const std::string* digits = notes->wide_integer()) {
      return fmt::format("integer {}", *digits);
    }
  }
  return describe(value);
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  return invalid_type(found, nullptr, expected);
}

// With true found and "a string" expected: "invalid type: boolean true, expected a string".
std::string invalid_type(const nlohmann::json& found, const json::SourceNotes* notes,
                         std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found, notes), expected);
}

std::string invalid_value(const nlohmann::json& found, std::string_view expected) {
  return invalid_value(found, nullptr, expected);
}

std::string invalid_value(const nlohmann::json& found, const json::SourceNotes* notes,
                          std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(found, notes), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view field) {
  return fmt::format("missing field `{}`", field);
}

std::string duplicate_field(std::string_view field) {
  return fmt::format("duplicate field `{}`", field);
}

// The text names the key before the command, the reverse of the parameter order. Both are string
// views, so swapped arguments would compile.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}

std::string state_not_managed(std::string_view command, std::string_view param) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`; it must be registered at start-up", param,
      command);
}

std::string not_a_webview_window(std::string_view command) {
  return fmt::format("command {} was not called from the web view of a web-view window", command);
}

std::string not_available(std::string_view command) {
  return fmt::format("{} is not available in this build", command);
}

// A null message means that what was thrown was no std::exception; an empty message still gets the
// longer form.
std::string command_panicked(std::string_view command, const std::string* message) {
  if (message == nullptr) {
    return fmt::format("command {} panicked", command);
  }
  return fmt::format("command {} panicked with message {}", command,
                     json::string(utf8::decode_lossy(*message)));
}

std::string call_dropped_at_exit(std::string_view command) {
  return fmt::format("command {} was cancelled", command);
}

// Answered before the call is queued, so its body has not run.
std::string queue_full(std::string_view command) {
  return fmt::format("command {} was refused: too many calls of this page are waiting", command);
}

}  // namespace quelt::commands::text
