#pragma once
// Reading JSON text from outside with a bound on nesting.
//
// The parser refuses an array or object nested deeper than the bound while it reads, before the
// value exists, so that no recursive step afterwards (writing, comparing, copying, wiping) ever
// meets a value deep enough to exhaust the stack. Strings move from the parser into the value
// without further copies.
//
// Two things the text says cannot be seen in the value: an integer literal too wide for 64 bits
// (the value holds the nearest double, so it looks like a number written with a fraction), and a
// member name given twice in one object (the value keeps the last). A caller that must tell these
// apart asks for SourceNotes.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quelt::json {

// Arguments of a page call may nest this deep, and no deeper.
inline constexpr std::size_t kMaxArgumentDepth = 256;

// What the text said about one value, and about the values inside it, that the value itself
// cannot show. A tree that mirrors the value, holding only the places where something was noted;
// nothing noted is an empty root, and a lookup where nothing was noted answers null.
class SourceNotes {
 public:
  // The notes of a member of this object, or of an element of this array; null when nothing
  // was noted there.
  const SourceNotes* member(std::string_view name) const;
  const SourceNotes* element(std::size_t index) const;

  // For a number written as an integer too wide for 64 bits: its text exactly as written
  // ("18446744073709551616", "-9223372036854775809"). Null for anything else.
  const std::string* wide_integer() const { return wide_integer_ ? &*wide_integer_ : nullptr; }
  // For an object: each member name that came again after its first appearance, once per
  // repetition, in the order of the text.
  const std::vector<std::string>& repeated_names() const { return repeated_names_; }

  bool empty() const {
    return members_.empty() && elements_.empty() && !wide_integer_ && repeated_names_.empty();
  }
  // Overwrites the noted integer texts with zeros (they came with the arguments, which are
  // wiped the same way) and forgets every note.
  void wipe() noexcept;

 private:
  friend class NoteWriter;

  std::map<std::string, SourceNotes, std::less<>> members_;
  // Ascending by index: elements are noted in the order they are read.
  std::vector<std::pair<std::size_t, SourceNotes>> elements_;
  std::optional<std::string> wide_integer_;
  std::vector<std::string> repeated_names_;
};

// One JSON value, with only white space around it; none when the text is no JSON or nests
// arrays and objects more than `max_depth` levels deep (0: no array or object at all). With
// `notes`, they receive what the value cannot show (they are reset first). An integer literal so
// long that not even a double holds it (beyond about 1.8e308) is no JSON here.
std::optional<nlohmann::json> parse_bounded(std::string_view text, std::size_t max_depth,
                                            SourceNotes* notes = nullptr);

}  // namespace quelt::json
