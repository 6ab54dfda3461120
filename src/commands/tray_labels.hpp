#pragma once
// The six localised tray texts the page sends with set_tray_labels.

#include <string>

#include <nlohmann/json.hpp>

#include "util/json_read.hpp"
#include "util/result.hpp"

namespace quelt::commands {

// In menu-role order: the show item, the quit item, the troubleshooting submenu and its three
// items. Texts are used exactly as sent, empty ones included.
struct TrayLabels {
  std::string show;
  std::string quit;
  std::string troubleshooting;
  std::string compat_on;
  std::string compat_off;
  std::string display_reset;
};

// Reads an object with the six members (each a string; other members are ignored) or an array
// of exactly six strings in field order. Fails with the reader's description of the first
// fault: a field given twice ("duplicate field `show`", the first repetition in the text; only
// the notes of the value's text can tell), a non-string field ("invalid type: ..., expected a
// string"), a missing field ("missing field `quit`"), an array of another length ("invalid
// length 5, expected struct TrayLabels with 6 elements" / "invalid length 7, expected fewer
// elements in array"), or any other JSON value ("invalid type: ..., expected struct
// TrayLabels").
Result<TrayLabels> deserialize_tray_labels(const nlohmann::json& value,
                                           const json::SourceNotes* notes = nullptr);

}  // namespace quelt::commands
