#include "commands/params.hpp"

#include <limits>
#include <type_traits>
#include <variant>

namespace quelt::commands {
namespace {

using nlohmann::json;

// The arguments of one call and the command name its texts use.
struct Arguments {
  const shell::CommandArgs& args;
  std::string_view name;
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

template <class Decode>
auto required(const Arguments& request, std::string_view key, Decode decode)
    -> std::invoke_result_t<Decode, const json&> {
  auto found = member(request, key);
  if (!found) {
    return fail(std::move(found.error()));
  }
  if (*found == nullptr) {
    return fail(text::invalid_args(request.name, key, text::missing_key(request.name, key)));
  }
  auto value = decode(**found);
  if (!value) {
    return fail(text::invalid_args(request.name, key, value.error().text));
  }
  return value;
}

template <class Decode>
auto optional(const Arguments& request, std::string_view key, Decode decode)
    -> Result<std::optional<typename std::invoke_result_t<Decode, const json&>::value_type>> {
  auto found = member(request, key);
  if (!found) {
    return fail(std::move(found.error()));
  }
  if (*found == nullptr || (*found)->is_null()) {
    return std::nullopt;
  }
  auto value = decode(**found);
  if (!value) {
    return fail(text::invalid_args(request.name, key, value.error().text));
  }
  return std::move(*value);
}

// Decoders: the value, or the reader's description of the refusal.

Result<bool> decode_bool(const json& value) {
  if (!value.is_boolean()) {
    return fail(text::invalid_type(value, text::kExpectBoolean));
  }
  return value.get<bool>();
}

Result<std::string> decode_string(const json& value) {
  if (!value.is_string()) {
    return fail(text::invalid_type(value, text::kExpectString));
  }
  return value.get_ref<const std::string&>();
}

Result<SecretString> decode_secret_string(const json& value) {
  if (!value.is_string()) {
    return fail(text::invalid_type(value, text::kExpectString));
  }
  return SecretString(value.get_ref<const std::string&>());
}

Result<double> decode_number(const json& value) {
  if (!value.is_number()) {
    return fail(text::invalid_type(value, text::kExpectF64));
  }
  return value.get<double>();
}

template <class U>
Result<U> decode_unsigned(const json& value, std::string_view expected) {
  std::uint64_t number = 0;
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    const auto signed_number = value.get<std::int64_t>();
    if (signed_number < 0) {
      return fail(text::invalid_value(value, expected));
    }
    number = static_cast<std::uint64_t>(signed_number);
  } else {
    return fail(text::invalid_type(value, expected));
  }
  if (number > std::numeric_limits<U>::max()) {
    return fail(text::invalid_value(value, expected));
  }
  return static_cast<U>(number);
}

Result<SecretBytes> decode_bytes(const json& value) {
  if (!value.is_array()) {
    return fail(text::invalid_type(value, text::kExpectSequence));
  }
  SecretBytes bytes;
  bytes.reserve(value.size());
  for (const json& element : value) {
    auto byte = decode_unsigned<std::uint8_t>(element, text::kExpectU8);
    if (!byte) {
      return fail(std::move(byte.error()));
    }
    bytes.push_back(*byte);
  }
  return bytes;
}

Result<TextMap> decode_text_map(const json& value) {
  if (!value.is_object()) {
    return fail(text::invalid_type(value, text::kExpectMap));
  }
  TextMap map;
  for (const auto& [name, text] : value.items()) {
    if (!text.is_string()) {
      return fail(text::invalid_type(text, text::kExpectString));
    }
    map.emplace(name, text.get_ref<const std::string&>());
  }
  return map;
}

}  // namespace

Result<bool> read_bool(const shell::CommandArgs& args, std::string_view command,
                       std::string_view key) {
  const Arguments request{args, command};
  return required(request, key, decode_bool);
}

Result<std::string> read_string(const shell::CommandArgs& args, std::string_view command,
                                std::string_view key) {
  const Arguments request{args, command};
  return required(request, key, decode_string);
}

Result<SecretString> read_secret_string(const shell::CommandArgs& args, std::string_view command,
                                        std::string_view key) {
  const Arguments request{args, command};
  return required(request, key, decode_secret_string);
}

Result<std::optional<std::string>> read_optional_string(const shell::CommandArgs& args,
                                                        std::string_view command,
                                                        std::string_view key) {
  const Arguments request{args, command};
  return optional(request, key, decode_string);
}

Result<double> read_number(const shell::CommandArgs& args, std::string_view command,
                           std::string_view key) {
  const Arguments request{args, command};
  return required(request, key, decode_number);
}

Result<std::uint32_t> read_u32(const shell::CommandArgs& args, std::string_view command,
                               std::string_view key) {
  const Arguments request{args, command};
  return required(request, key, [](const json& v) {
    return decode_unsigned<std::uint32_t>(v, text::kExpectU32);
  });
}

Result<std::uint64_t> read_u64(const shell::CommandArgs& args, std::string_view command,
                               std::string_view key) {
  const Arguments request{args, command};
  return required(request, key, [](const json& v) {
    return decode_unsigned<std::uint64_t>(v, text::kExpectU64);
  });
}

Result<std::optional<std::uint8_t>> read_optional_u8(const shell::CommandArgs& args,
                                                     std::string_view command,
                                                     std::string_view key) {
  const Arguments request{args, command};
  return optional(request, key,
                  [](const json& v) { return decode_unsigned<std::uint8_t>(v, text::kExpectU8); });
}

Result<SecretBytes> read_bytes(const shell::CommandArgs& args, std::string_view command,
                               std::string_view key) {
  const Arguments request{args, command};
  return required(request, key, decode_bytes);
}

Result<std::optional<SecretBytes>> read_optional_bytes(const shell::CommandArgs& args,
                                                       std::string_view command,
                                                       std::string_view key) {
  const Arguments request{args, command};
  return optional(request, key, decode_bytes);
}

Result<std::optional<TextMap>> read_optional_text_map(const shell::CommandArgs& args,
                                                      std::string_view command,
                                                      std::string_view key) {
  const Arguments request{args, command};
  return optional(request, key, decode_text_map);
}

Result<TrayLabels> read_tray_labels(const shell::CommandArgs& args, std::string_view command,
                                    std::string_view key) {
  const Arguments request{args, command};
  return required(request, key, deserialize_tray_labels);
}

Result<std::shared_ptr<platform::Window>> read_window(const shell::CommandRequest& request) {
  if (!request.caller.is_webview_window || !request.caller.window) {
    return fail(text::not_a_webview_window(request.name), ErrorKind::kRefused);
  }
  return request.caller.window;
}

}  // namespace quelt::commands
