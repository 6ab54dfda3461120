#include "util/json_read.hpp"

#include <string>
#include <utility>
#include <vector>

namespace quelt::json {
namespace {

using nlohmann::json;

// Builds the value as the parser reports it, keeping only the open containers on a stack of
// its own (no recursion), and stops the parser at the first container past the bound.
class BoundedBuilder {
 public:
  BoundedBuilder(json& root, std::size_t max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() { return put(json(nullptr)); }
  bool boolean(bool value) { return put(json(value)); }
  bool number_integer(json::number_integer_t value) { return put(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return put(json(value)); }
  bool number_float(json::number_float_t value, const json::string_t& /*text*/) {
    return put(json(value));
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
  // Places `value` where the parser is: the root, the next element of the open array, or the
  // member named by the last key of the open object. Answers where it went.
  json* place(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& member = parent[key_];
    member = std::move(value);
    return &member;
  }

  bool put(json value) {
    place(std::move(value));
    return true;
  }

  bool open(json container) {
    if (open_.size() >= max_depth_) {
      return false;  // too deep: the parse ends here, the value is dropped
    }
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  json& root_;
  std::size_t max_depth_;
  // The open arrays and objects, outermost first. A pointer stays valid while its container is
  // open: only the innermost open container gains elements.
  std::vector<json*> open_;
  std::string key_;
};

}  // namespace

std::optional<json> parse_bounded(std::string_view text, std::size_t max_depth) {
  json value;
  BoundedBuilder builder(value, max_depth);
  const bool parsed =
      json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
  if (!parsed) {
    return std::nullopt;
  }
  return value;
}

}  // namespace quelt::json
