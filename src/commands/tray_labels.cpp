/*
 * Reads the tray texts from parsed JSON, given either as an object or as an array. Both forms go
 * through kFieldNames and fields_of, two lists in the same order, so that one index names a field
 * and finds its place in TrayLabels. The checks run in a fixed order because the first failure
 * decides the message, and labels are returned only when all six were read.
 */
#include "commands/tray_labels.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "commands/command_texts.hpp"

namespace quelt::commands {
namespace {

constexpr std::size_t kFieldCount = 6;
// The order must match fields_of: index 1 is "quit" here and &labels.quit there. A swap in only
// one list would still compile and put texts in the wrong fields.
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "show", "quit", "troubleshooting", "compat_on", "compat_off", "display_reset"};

// The pointers lead into the caller's object and are valid only while it lives and is not moved.
std::array<std::string*, kFieldCount> fields_of(TrayLabels& labels) {
  return {&labels.show,      &labels.quit,       &labels.troubleshooting,
          &labels.compat_on, &labels.compat_off, &labels.display_reset};
}

bool is_field(std::string_view name) {
  return std::find(kFieldNames.begin(), kFieldNames.end(), name) != kFieldNames.end();
}

// `notes`: those of the field's value, for an integer too wide to hold.
Status read_text(const nlohmann::json& value, const json::SourceNotes* notes, std::string& out) {
  if (!value.is_string()) {
    return fail(text::invalid_type(value, notes, text::kExpectString));
  }
  out = value.get_ref<const std::string&>();
  return {};
}

}  // namespace

Result<TrayLabels> deserialize_tray_labels(const nlohmann::json& value,
                                           const json::SourceNotes* notes) {
  TrayLabels labels;
  const auto fields = fields_of(labels);
  if (value.is_object()) {
    // A field given twice is refused before anything else; the value kept only the last one.
    if (notes != nullptr) {
      // Only repeats of the six known names are refused; a repeated unknown member is ignored like
      // any other unknown member.
      for (const std::string& name : notes->repeated_names()) {
        if (is_field(name)) {
          return fail(text::duplicate_field(name));
        }
      }
    }
    // Present fields are checked before absent ones are reported, in field order.
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (auto member = value.find(kFieldNames[i]); member != value.end()) {
        const json::SourceNotes* member_notes =
            notes != nullptr ? notes->member(kFieldNames[i]) : nullptr;
        if (auto read = read_text(*member, member_notes, *fields[i]); !read) {
          return fail(std::move(read.error()));
        }
      }
    }
    // A separate pass, so {"show": 1} fails on the type of show and not on the missing quit.
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (!value.contains(kFieldNames[i])) {
        return fail(text::missing_field(kFieldNames[i]));
      }
    }
    return labels;
  }
  if (value.is_array()) {
    const std::size_t length = value.size();
    // Elements are read before the length is judged: [1, "b"] fails on the type of element 0, and
    // ["a", "b"] on its length of 2. The double bound stops at the end of a short array and
    // ignores elements past the sixth, which the length check below refuses.
    for (std::size_t i = 0; i < kFieldCount && i < length; ++i) {
      const json::SourceNotes* element_notes = notes != nullptr ? notes->element(i) : nullptr;
      if (auto read = read_text(value[i], element_notes, *fields[i]); !read) {
        return fail(std::move(read.error()));
      }
    }
    if (length < kFieldCount) {
      return fail(text::invalid_length(length, text::kExpectTrayLabelsLength));
    }
    if (length > kFieldCount) {
      return fail(text::invalid_length(length, text::kExpectFewerElements));
    }
    return labels;
  }
  return fail(text::invalid_type(value, text::kExpectTrayLabels));
}

}  // namespace quelt::commands
