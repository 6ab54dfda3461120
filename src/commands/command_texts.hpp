#pragma once
// Every text the command interface itself answers with, in one place: the descriptions of a
// refused argument value, the parameter failures and the fixed answers of the interface.
// Body texts belong to the bodies.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/json_read.hpp"

namespace quelt::commands::text {

// What a refused value was expected to be, as the descriptions name it.
inline constexpr std::string_view kExpectBoolean = "a boolean";
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectF64 = "f64";
inline constexpr std::string_view kExpectU8 = "u8";
inline constexpr std::string_view kExpectU32 = "u32";
inline constexpr std::string_view kExpectU64 = "u64";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectMap = "a map";
inline constexpr std::string_view kExpectTrayLabels = "struct TrayLabels";
inline constexpr std::string_view kExpectTrayLabelsLength = "struct TrayLabels with 6 elements";
inline constexpr std::string_view kExpectFewerElements = "fewer elements in array";

// A JSON value as the descriptions show it: `null`, `boolean true`, `integer -1`,
// `floating point 1.5`, `string "x"`, `sequence`, `map`.
std::string describe(const nlohmann::json& value);

// The same, with what the value's text said that the value cannot show (`notes`, null:
// nothing): a number written as an integer too wide for 64 bits, which the value holds as the
// nearest double, is the integer as written, `integer 18446744073709551616`.
std::string describe(const nlohmann::json& value, const json::SourceNotes* notes);

// "invalid type: {found}, expected {expected}": the value has the wrong JSON type.
std::string invalid_type(const nlohmann::json& found, std::string_view expected);
std::string invalid_type(const nlohmann::json& found, const json::SourceNotes* notes,
                         std::string_view expected);
// "invalid value: {found}, expected {expected}": an integer outside the type's range.
std::string invalid_value(const nlohmann::json& found, std::string_view expected);
std::string invalid_value(const nlohmann::json& found, const json::SourceNotes* notes,
                          std::string_view expected);
// "invalid length {length}, expected {expected}".
std::string invalid_length(std::size_t length, std::string_view expected);
// "missing field `{field}`".
std::string missing_field(std::string_view field);
// "duplicate field `{field}`": a record's member given twice.
std::string duplicate_field(std::string_view field);

// "invalid args `{key}` for command `{command}`: {detail}".
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail);
// The detail of a required argument that is absent: "command {command} missing required key {key}".
std::string missing_key(std::string_view command, std::string_view key);
// The detail of any argument when the page sent raw bytes.
std::string bytes_payload(std::string_view command, std::string_view key);
// A managed state that was never registered; `param` is `state` or `sockets`.
std::string state_not_managed(std::string_view command, std::string_view param);
// The calling web view is not the whole content of a web-view window.
std::string not_a_webview_window(std::string_view command);

// A command whose body is not part of this build: "<command> is not available in this build".
std::string not_available(std::string_view command);
// A synchronous command whose body threw: the fault is answered instead of crossing into the
// shell. `message` is the exception's text, or none when it carried no text.
std::string command_panicked(std::string_view command, const std::string* message);
// A queued command that had not started when the program ended: "command <command> was
// cancelled".
std::string call_dropped_at_exit(std::string_view command);
// A call that would take its page beyond what it may have waiting on an ordered queue
// (queue_budget.hpp): "command <command> was refused: too many calls of this page are
// waiting".
std::string queue_full(std::string_view command);

inline constexpr std::string_view kDockOnlyOnMacos =
    "hiding from the Dock is only available on macOS";

}  // namespace quelt::commands::text
