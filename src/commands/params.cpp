/*
 * Turns one named argument of a call into a typed value or a complete failure text. A public
 * reader bundles its inputs into Arguments and picks a decoder; `required` or `optional` looks the
 * key up, pairs the value with its notes as a Found, and runs the decoder. Decoders report just
 * the detail of a refusal, and the wrapper adds the command and key around it. Both structs borrow
 * what they point to, so they must not outlive the reader's call.
 */
#include "commands/params.hpp"

#include <limits>
#include <type_traits>
#include <variant>

namespace quelt::commands {
namespace {

using nlohmann::json;
using quelt::json::SourceNotes;

// The arguments of one call, the command name its texts use and the notes of their text.
struct Arguments {
  const shell::CommandArgs& args;
  std::string_view name;
  const SourceNotes* notes;
};

// A value to decode, with what its text said that it cannot show (null: nothing).
struct Found {
  const json& value;
  const SourceNotes* notes;

  // The index must be below the array's size, as operator[] on a const array does no range check.
  // Value and notes descend together, so a nested value is described from its own notes and not
  // its parent's.
  Found element(std::size_t index) const {
    return {value[index], notes != nullptr ? notes->element(index) : nullptr};
  }
  Found member(const std::string& name, const json& member_value) const {
    return {member_value, notes != nullptr ? notes->member(name) : nullptr};
  }
};

// The member named `key`: its value, nullptr when there is none (also when the arguments are
// not an object), or the bytes-payload failure.
Result<const json*> member(const Arguments& request, std::string_view key) {
  if (std::holds_alternative<std::vector<std::uint8_t>>(request.args)) {
    return fail(text::invalid_args(request.name, key, text::bytes_payload(request.name, key)));
  }
  const json& args = std::get<json>(request.args);
  if (!args.is_object()) {
    return nullptr;
  }
  auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

Found found_member(const Arguments& request, std::string_view key, const json& value) {
  return {value, request.notes != nullptr ? request.notes->member(key) : nullptr};
}

// Null is not treated as absent here: it reaches the decoder, so read_bool on a null `key` ends
// with "invalid type: null, expected a boolean" inside the invalid-args text.
template <class Decode>
auto required(const Arguments& request, std::string_view key, Decode decode)
    -> std::invoke_result_t<Decode, const Found&> {
  auto found = member(request, key);
  if (!found) {
    // Passed on unchanged, because `member` has already named the command and key; wrapping it
    // again would repeat them.
    return fail(std::move(found.error()));
  }
  if (*found == nullptr) {
    return fail(text::invalid_args(request.name, key, text::missing_key(request.name, key)));
  }
  // The first dereference opens the Result, the second follows the pointer, so both checks above
  // must come first.
  auto value = decode(found_member(request, key, **found));
  if (!value) {
    return fail(text::invalid_args(request.name, key, value.error().text));
  }
  return value;
}

// The return type takes the decoder's Result<T> and makes it Result<std::optional<T>>, so one
// decoder serves both wrappers.
template <class Decode>
auto optional(const Arguments& request, std::string_view key, Decode decode)
    -> Result<std::optional<typename std::invoke_result_t<Decode, const Found&>::value_type>> {
  auto found = member(request, key);
  if (!found) {
    return fail(std::move(found.error()));
  }
  // Tested before decoding, since the decoders refuse null. A present value of the wrong type is
  // still a failure and does not fall back to none.
  if (*found == nullptr || (*found)->is_null()) {
    return std::nullopt;
  }
  auto value = decode(found_member(request, key, **found));
  if (!value) {
    return fail(text::invalid_args(request.name, key, value.error().text));
  }
  return std::move(*value);
}

// Decoders: the value, or the reader's description of the refusal.

Result<bool> decode_bool(const Found& found) {
  // No coercion: 0, 1 and "true" are refused as wrong types.
  if (!found.value.is_boolean()) {
    return fail(text::invalid_type(found.value, found.notes, text::kExpectBoolean));
  }
  return found.value.get<bool>();
}

Result<std::string> decode_string(const Found& found) {
  if (!found.value.is_string()) {
    return fail(text::invalid_type(found.value, found.notes, text::kExpectString));
  }
  return found.value.get_ref<const std::string&>();
}

Result<SecretString> decode_secret_string(const Found& found) {
  if (!found.value.is_string()) {
    return fail(text::invalid_type(found.value, found.notes, text::kExpectString));
  }
  // Built from a reference to the stored string; get<std::string>() would first make an ordinary
  // temporary copy of the secret.
  return SecretString(found.value.get_ref<const std::string&>());
}

// Integers are accepted too; those beyond 2^53 may be rounded to the nearest double.
Result<double> decode_number(const Found& found) {
  if (!found.value.is_number()) {
    return fail(text::invalid_type(found.value, found.notes, text::kExpectF64));
  }
  return found.value.get<double>();
}

// For U = std::uint8_t: 255 is accepted, 256 and -1 are invalid values, and 1.5 and 1.0 are
// invalid types because both are held as floating point.
template <class U>
Result<U> decode_unsigned(const Found& found, std::string_view expected) {
  const json& value = found.value;
  std::uint64_t number = 0;
  // Must be tested before is_number_integer, which is also true for unsigned values: read as a
  // signed number, 18446744073709551615 would turn into -1 and be refused.
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    const auto signed_number = value.get<std::int64_t>();
    if (signed_number < 0) {
      return fail(text::invalid_value(value, expected));
    }
    number = static_cast<std::uint64_t>(signed_number);
  } else if (value.is_number_float() && found.notes != nullptr &&
             found.notes->wide_integer() != nullptr) {
    // Written as an integer, but beyond every 64-bit range: out of range for any integer type.
    return fail(text::invalid_value(value, found.notes, expected));
  } else {
    return fail(text::invalid_type(found.value, found.notes, expected));
  }
  // Compared at 64 bits before the cast, which would otherwise wrap: 300 would become 44 as a u8.
  // For std::uint64_t the test cannot be true.
  if (number > std::numeric_limits<U>::max()) {
    return fail(text::invalid_value(value, expected));
  }
  return static_cast<U>(number);
}

Result<SecretBytes> decode_bytes(const Found& found) {
  if (!found.value.is_array()) {
    return fail(text::invalid_type(found.value, found.notes, text::kExpectSequence));
  }
  SecretBytes bytes;
  // The final size is known, so the buffer need not grow and move its contents while secret bytes
  // are appended.
  bytes.reserve(found.value.size());
  for (std::size_t i = 0; i < found.value.size(); ++i) {
    // The first bad element ends the decoding, and the text describes that element without its
    // position: [1, 256] gives "invalid value: integer 256, expected u8".
    auto byte = decode_unsigned<std::uint8_t>(found.element(i), text::kExpectU8);
    if (!byte) {
      return fail(std::move(byte.error()));
    }
    bytes.push_back(*byte);
  }
  return bytes;
}

Result<TextMap> decode_text_map(const Found& found) {
  if (!found.value.is_object()) {
    return fail(text::invalid_type(found.value, found.notes, text::kExpectMap));
  }
  TextMap map;
  // `text` here is the member's value and hides the namespace of that name, yet text:: below still
  // finds the namespace, because lookup before :: ignores variables.
  for (const auto& [name, text] : found.value.items()) {
    if (!text.is_string()) {
      const Found member = found.member(name, text);
      return fail(text::invalid_type(member.value, member.notes, text::kExpectString));
    }
    // Keys of a JSON object are unique by now, so emplace never meets an existing entry.
    map.emplace(name, text.get_ref<const std::string&>());
  }
  return map;
}

// Adapts the two-argument deserializer to the one-argument shape the wrappers call; its failure
// becomes the detail of the invalid-args text.
Result<TrayLabels> decode_tray_labels(const Found& found) {
  return deserialize_tray_labels(found.value, found.notes);
}

}  // namespace

Result<bool> read_bool(const shell::CommandArgs& args, std::string_view command,
                       std::string_view key, const SourceNotes* notes) {
  const Arguments request{args, command, notes};
  return required(request, key, decode_bool);
}

Result<std::string> read_string(const shell::CommandArgs& args, std::string_view command,
                                std::string_view key, const SourceNotes* notes) {
  const Arguments request{args, command, notes};
  return required(request, key, decode_string);
}

Result<SecretString> read_secret_string(const shell::CommandArgs& args, std::string_view command,
                                        std::string_view key, const SourceNotes* notes) {
  const Arguments request{args, command, notes};
  return required(request, key, decode_secret_string);
}

// An empty string is a present value and comes back as "", distinct from none.
Result<std::optional<std::string>> read_optional_string(const shell::CommandArgs& args,
                                                        std::string_view command,
                                                        std::string_view key,
                                                        const SourceNotes* notes) {
  const Arguments request{args, command, notes};
  return optional(request, key, decode_string);
}

Result<double> read_number(const shell::CommandArgs& args, std::string_view command,
                           std::string_view key, const SourceNotes* notes) {
  const Arguments request{args, command, notes};
  return required(request, key, decode_number);
}

Result<std::uint32_t> read_u32(const shell::CommandArgs& args, std::string_view command,
                               std::string_view key, const SourceNotes* notes) {
  const Arguments request{args, command, notes};
  // The lambda fixes the integer type and its name in the texts together; the two must match, or a
  // refusal would name the wrong type.
  return required(request, key, [](const Found& v) {
    return decode_unsigned<std::uint32_t>(v, text::kExpectU32);
  });
}

Result<std::uint64_t> read_u64(const shell::CommandArgs& args, std::string_view command,
                               std::string_view key, const SourceNotes* notes) {
  const Arguments request{args, command, notes};
  return required(request, key, [](const Found& v) {
    return decode_unsigned<std::uint64_t>(v, text::kExpectU64);
  });
}

// A given 0 is a present value, so callers must test the optional itself and not just the number.
Result<std::optional<std::uint8_t>> read_optional_u8(const shell::CommandArgs& args,
                                                     std::string_view command, std::string_view key,
                                                     const SourceNotes* notes) {
  const Arguments request{args, command, notes};
  return optional(request, key,
                  [](const Found& v) { return decode_unsigned<std::uint8_t>(v, text::kExpectU8); });
}

Result<SecretBytes> read_bytes(const shell::CommandArgs& args, std::string_view command,
                               std::string_view key, const SourceNotes* notes) {
  const Arguments request{args, command, notes};
  return required(request, key, decode_bytes);
}

// An empty array yields a present, empty buffer, while an absent key or null yields none.
Result<std::optional<SecretBytes>> read_optional_bytes(const shell::CommandArgs& args,
                                                       std::string_view command,
                                                       std::string_view key,
                                                       const SourceNotes* notes) {
  const Arguments request{args, command, notes};
  return optional(request, key, decode_bytes);
}

// An empty object likewise gives a present, empty map.
Result<std::optional<TextMap>> read_optional_text_map(const shell::CommandArgs& args,
                                                      std::string_view command,
                                                      std::string_view key,
                                                      const SourceNotes* notes) {
  const Arguments request{args, command, notes};
  return optional(request, key, decode_text_map);
}

Result<TrayLabels> read_tray_labels(const shell::CommandArgs& args, std::string_view command,
                                    std::string_view key, const SourceNotes* notes) {
  const Arguments request{args, command, notes};
  return required(request, key, decode_tray_labels);
}

// Needs both the flag and a non-null window, so a successful result never holds a null pointer.
// The failure is marked kRefused. The returned shared_ptr is a copy, which keeps the window object
// alive even after the request is gone.
Result<std::shared_ptr<platform::Window>> read_window(const shell::CommandRequest& request) {
  if (!request.caller.is_webview_window || !request.caller.window) {
    return fail(text::not_a_webview_window(request.name), ErrorKind::kRefused);
  }
  return request.caller.window;
}

}  // namespace quelt::commands
