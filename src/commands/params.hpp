#pragma once
// Parameter readers: one per argument type, one for a managed state, one for the calling
// window. Each reads the request only; a decoded string or byte array is the caller's own copy.
//
// A failure carries the complete text the page receives:
//   - an argument: "invalid args `{key}` for command `{command}`: {detail}", the detail saying
//     that the key is missing (required arguments; also when the arguments are no JSON object),
//     that the page sent raw bytes, or what the value was and what was expected;
//   - a managed state: "state not managed for field `{param}` on command `{command}`...";
//   - the calling window: the non-window text.
// Optional arguments read an absent key and null alike as none; required ones refuse null.
// Integer types refuse a number written with a fraction or an exponent (wrong type) and an
// integer outside their range (invalid value). Members no parameter names are ignored.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_texts.hpp"
#include "commands/tray_labels.hpp"
#include "platform/window.hpp"
#include "shell/app.hpp"
#include "shell/command_request.hpp"
#include "util/result.hpp"
#include "util/secret_bytes.hpp"

namespace quelt::commands {

using TextMap = std::map<std::string, std::string, std::less<>>;

// The names under which a managed state parameter appears in failure texts.
inline constexpr std::string_view kStateParam = "state";
inline constexpr std::string_view kSocketsParam = "sockets";

// Each reader takes the call's arguments, the command name its texts use and what the
// argument text said that the value cannot show (none: nothing); the request form reads all
// three from the request. With notes, an integer literal too wide for 64 bits is described as
// the integer it is (an integer type's invalid value), and a record member given twice is
// refused.
Result<bool> read_bool(const shell::CommandArgs& args, std::string_view command,
                       std::string_view key, const json::SourceNotes* notes = nullptr);
inline Result<bool> read_bool(const shell::CommandRequest& request, std::string_view key) {
  return read_bool(request.args, request.name, key, &request.arg_notes);
}
Result<std::string> read_string(const shell::CommandArgs& args, std::string_view command,
                                std::string_view key, const json::SourceNotes* notes = nullptr);
inline Result<std::string> read_string(const shell::CommandRequest& request, std::string_view key) {
  return read_string(request.args, request.name, key, &request.arg_notes);
}
// A JSON string decoded straight into wiped storage: passphrases, tokens, values to seal. Its
// failure texts are those of read_string.
Result<SecretString> read_secret_string(const shell::CommandArgs& args, std::string_view command,
                                        std::string_view key,
                                        const json::SourceNotes* notes = nullptr);
inline Result<SecretString> read_secret_string(const shell::CommandRequest& request,
                                               std::string_view key) {
  return read_secret_string(request.args, request.name, key, &request.arg_notes);
}
Result<std::optional<std::string>> read_optional_string(const shell::CommandArgs& args,
                                                        std::string_view command,
                                                        std::string_view key,
                                                        const json::SourceNotes* notes = nullptr);
inline Result<std::optional<std::string>> read_optional_string(const shell::CommandRequest& request,
                                                               std::string_view key) {
  return read_optional_string(request.args, request.name, key, &request.arg_notes);
}
// Any JSON number, as a double.
Result<double> read_number(const shell::CommandArgs& args, std::string_view command,
                           std::string_view key, const json::SourceNotes* notes = nullptr);
inline Result<double> read_number(const shell::CommandRequest& request, std::string_view key) {
  return read_number(request.args, request.name, key, &request.arg_notes);
}
Result<std::uint32_t> read_u32(const shell::CommandArgs& args, std::string_view command,
                               std::string_view key, const json::SourceNotes* notes = nullptr);
inline Result<std::uint32_t> read_u32(const shell::CommandRequest& request, std::string_view key) {
  return read_u32(request.args, request.name, key, &request.arg_notes);
}
Result<std::uint64_t> read_u64(const shell::CommandArgs& args, std::string_view command,
                               std::string_view key, const json::SourceNotes* notes = nullptr);
inline Result<std::uint64_t> read_u64(const shell::CommandRequest& request, std::string_view key) {
  return read_u64(request.args, request.name, key, &request.arg_notes);
}
Result<std::optional<std::uint8_t>> read_optional_u8(const shell::CommandArgs& args,
                                                     std::string_view command, std::string_view key,
                                                     const json::SourceNotes* notes = nullptr);
inline Result<std::optional<std::uint8_t>> read_optional_u8(const shell::CommandRequest& request,
                                                            std::string_view key) {
  return read_optional_u8(request.args, request.name, key, &request.arg_notes);
}
// A JSON array of integers 0..255; an empty array is an empty byte string. Byte arrays carry
// keys, passwords and plaintexts of the cryptographic commands, so they are decoded straight
// into wiped buffers.
Result<SecretBytes> read_bytes(const shell::CommandArgs& args, std::string_view command,
                               std::string_view key, const json::SourceNotes* notes = nullptr);
inline Result<SecretBytes> read_bytes(const shell::CommandRequest& request, std::string_view key) {
  return read_bytes(request.args, request.name, key, &request.arg_notes);
}
Result<std::optional<SecretBytes>> read_optional_bytes(const shell::CommandArgs& args,
                                                       std::string_view command,
                                                       std::string_view key,
                                                       const json::SourceNotes* notes = nullptr);
inline Result<std::optional<SecretBytes>> read_optional_bytes(const shell::CommandRequest& request,
                                                              std::string_view key) {
  return read_optional_bytes(request.args, request.name, key, &request.arg_notes);
}
// A JSON object whose every member value is a string.
Result<std::optional<TextMap>> read_optional_text_map(const shell::CommandArgs& args,
                                                      std::string_view command,
                                                      std::string_view key,
                                                      const json::SourceNotes* notes = nullptr);
inline Result<std::optional<TextMap>> read_optional_text_map(const shell::CommandRequest& request,
                                                             std::string_view key) {
  return read_optional_text_map(request.args, request.name, key, &request.arg_notes);
}
Result<TrayLabels> read_tray_labels(const shell::CommandArgs& args, std::string_view command,
                                    std::string_view key, const json::SourceNotes* notes = nullptr);
inline Result<TrayLabels> read_tray_labels(const shell::CommandRequest& request,
                                           std::string_view key) {
  return read_tray_labels(request.args, request.name, key, &request.arg_notes);
}

// The window hosting the calling web view, when that web view is the whole content of a
// web-view window.
Result<std::shared_ptr<platform::Window>> read_window(const shell::CommandRequest& request);

// The registered state of type T, borrowed for the life of the application.
template <class T>
Result<T*> read_state(const shell::CommandRequest& request, std::string_view param) {
  T* state = request.app ? request.app->state<T>() : nullptr;
  if (state == nullptr) {
    return fail(text::state_not_managed(request.name, param), ErrorKind::kInternal);
  }
  return state;
}

}  // namespace quelt::commands
