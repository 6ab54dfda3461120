#include "util/json_read.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "util/wipe.hpp"

namespace quelt::json {

using nlohmann::json;

const SourceNotes* SourceNotes::member(std::string_view name) const {
  auto found = members_.find(name);
  return found == members_.end() ? nullptr : &found->second;
}

const SourceNotes* SourceNotes::element(std::size_t index) const {
  auto found = std::lower_bound(elements_.begin(), elements_.end(), index,
                                [](const auto& entry, std::size_t i) { return entry.first < i; });
  return found == elements_.end() || found->first != index ? nullptr : &found->second;
}

void SourceNotes::wipe() noexcept {
  if (wide_integer_) {
    quelt::wipe(*wide_integer_);
  }
  for (auto& [name, notes] : members_) {
    notes.wipe();
  }
  for (auto& [index, notes] : elements_) {
    notes.wipe();
  }
  *this = SourceNotes();
}

// The parser's access to the notes it writes.
class NoteWriter {
 public:
  static SourceNotes& member(SourceNotes& notes, const std::string& name) {
    return notes.members_[name];
  }
  // Elements are noted in ascending order, so a new one goes to the end.
  static SourceNotes& element(SourceNotes& notes, std::size_t index) {
    if (notes.elements_.empty() || notes.elements_.back().first != index) {
      notes.elements_.emplace_back(index, SourceNotes());
    }
    return notes.elements_.back().second;
  }
  static void forget_member(SourceNotes& notes, const std::string& name) {
    notes.members_.erase(name);
  }
  static void set_wide_integer(SourceNotes& notes, const std::string& text) {
    notes.wide_integer_ = text;
  }
  static void add_repeated_name(SourceNotes& notes, const std::string& name) {
    notes.repeated_names_.push_back(name);
  }
};

namespace {

// An integer literal: digits with an optional minus, no fraction and no exponent.
bool is_integer_literal(const std::string& text) {
  return text.find_first_of(".eE") == std::string::npos;
}

// Builds the value as the parser reports it, keeping only the open containers on a stack of
// its own (no recursion), and stops the parser at the first container past the bound. Notes,
// when asked for, are made only where there is something to note.
class BoundedBuilder {
 public:
  BoundedBuilder(json& root, std::size_t max_depth, SourceNotes* notes)
      : root_(root), max_depth_(max_depth), notes_(notes) {}

  bool null() { return put(json(nullptr)); }
  bool boolean(bool value) { return put(json(value)); }
  bool number_integer(json::number_integer_t value) { return put(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return put(json(value)); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    // The parser reads an integer literal past the 64-bit range as the nearest double.
    place(json(value));
    if (notes_ != nullptr && is_integer_literal(text)) {
      NoteWriter::set_wide_integer(notes_of_placed(), text);
    }
    return true;
  }
  bool string(json::string_t& value) { return put(json(std::move(value))); }
  bool binary(json::binary_t& value) { return put(json::binary(std::move(value))); }

  bool start_object(std::size_t /*size*/) { return open(json::object()); }
  bool key(json::string_t& name) {
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) { return open(json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) {
    return false;
  }

 private:
  // One open array or object.
  struct Frame {
    json* value;
    // Its name in the enclosing object (the key inside the member's own node); null in an
    // array or at the root.
    const std::string* name;
    // Its notes, made when the first one is needed.
    SourceNotes* notes;
  };

  // Places `value` where the parser is: the root, the next element of the open array, or the
  // member named by the last key of the open object (a repeated name replaces the earlier
  // member, as the standard parser does, and is noted). Answers where it went.
  json* place(json value) {
    placed_name_ = nullptr;
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    auto& members = parent.get_ref<json::object_t&>();
    auto [member, inserted] = members.try_emplace(std::move(key_));
    if (!inserted) {
      // key_ is untouched when nothing was inserted.
      if (notes_ != nullptr) {
        if (open_.back().notes != nullptr) {
          NoteWriter::forget_member(*open_.back().notes, key_);  // about the replaced value
        }
        NoteWriter::add_repeated_name(notes_of_open(open_.size() - 1), key_);
      }
    }
    placed_name_ = &member->first;
    member->second = std::move(value);
    return &member->second;
  }

  bool put(json value) {
    place(std::move(value));
    return true;
  }

  bool open(json container) {
    if (open_.size() >= max_depth_) {
      return false;  // too deep: the parse ends here, the value is dropped
    }
    json* placed = place(std::move(container));
    open_.push_back(Frame{placed, placed_name_, nullptr});
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  // The notes of the open container at `level` (0: outermost), made along the way as needed.
  // An open container is the last element of an enclosing array, and the notes of open
  // containers stay where they are: only the innermost one gains notes for new elements.
  SourceNotes& notes_of_open(std::size_t level) {
    Frame& frame = open_[level];
    if (frame.notes == nullptr) {
      if (level == 0) {
        frame.notes = notes_;
      } else {
        SourceNotes& parent = notes_of_open(level - 1);
        frame.notes = frame.name != nullptr
                          ? &NoteWriter::member(parent, *frame.name)
                          : &NoteWriter::element(parent, open_[level - 1].value->size() - 1);
      }
    }
    return *frame.notes;
  }

  // The notes of the scalar just placed.
  SourceNotes& notes_of_placed() {
    if (open_.empty()) {
      return *notes_;
    }
    SourceNotes& parent = notes_of_open(open_.size() - 1);
    return placed_name_ != nullptr ? NoteWriter::member(parent, *placed_name_)
                                   : NoteWriter::element(parent, open_.back().value->size() - 1);
  }

  json& root_;
  std::size_t max_depth_;
  SourceNotes* notes_;
  // The open arrays and objects, outermost first. A pointer stays valid while its container is
  // open: only the innermost open container gains elements.
  std::vector<Frame> open_;
  std::string key_;
  // The member name of the value placed last, when it went into an object.
  const std::string* placed_name_ = nullptr;
};

}  // namespace

std::optional<json> parse_bounded(std::string_view text, std::size_t max_depth,
                                  SourceNotes* notes) {
  if (notes != nullptr) {
    *notes = SourceNotes();
  }
  json value;
  BoundedBuilder builder(value, max_depth, notes);
  const bool parsed =
      json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
  if (!parsed) {
    if (notes != nullptr) {
      notes->wipe();
    }
    return std::nullopt;
  }
  return value;
}

}  // namespace quelt::json
