/*
 * Finds a command's id by name, comparing only against names of the same length. The index is
 * built at compile time from kCommands, and the static_assert stops the build if the table breaks
 * the rules the lookup relies on.
 */
#include "commands/command_names.hpp"

namespace quelt::commands {
namespace {

// The table's positions grouped by name length: the names of length n are
// kCommands[order[start[n]]] .. kCommands[order[start[n + 1] - 1]].
struct LengthIndex {
  std::array<std::uint8_t, kCommandCount> order{};
  // Two slots beyond kLongestName, so that start[n + 1] exists even for the longest names.
  std::array<std::uint8_t, kLongestName + 2> start{};
};

constexpr LengthIndex build_length_index() {
  LengthIndex index;
  std::array<std::size_t, kLongestName + 2> count{};
  for (const auto& command : kCommands) {
    ++count[command.name.size()];
  }
  // A counting sort. Lengths 4, 6, 4 give start[4] = 0, start[5] = start[6] = 2, start[7] = 3 and
  // the order 0, 2, 1. Positions are stored in eight bits, so the table must stay within 255
  // commands.
  std::size_t next = 0;
  for (std::size_t length = 0; length <= kLongestName + 1; ++length) {
    index.start[length] = static_cast<std::uint8_t>(next);
    next += length <= kLongestName ? count[length] : 0;
  }
  std::array<std::size_t, kLongestName + 2> fill{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const std::size_t length = kCommands[i].name.size();
    index.order[index.start[length] + fill[length]++] = static_cast<std::uint8_t>(i);
  }
  return index;
}

constexpr bool table_is_consistent() {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const auto length = kCommands[i].name.size();
    if (static_cast<std::size_t>(kCommands[i].id) != i || length < kShortestName ||
        length > kLongestName) {
      return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (kCommands[j].name == kCommands[i].name) {
        return false;
      }
    }
  }
  return true;
}

static_assert(table_is_consistent(), "ids follow table order; names are unique and in bounds");

constexpr LengthIndex kByLength = build_length_index();

}  // namespace

std::optional<CommandId> find_command(std::string_view name) noexcept {
  const std::size_t length = name.size();
  // Also keeps the index reads below within `start`.
  if (length < kShortestName || length > kLongestName) {
    return std::nullopt;
  }
  for (std::size_t i = kByLength.start[length]; i < kByLength.start[length + 1]; ++i) {
    const CommandInfo& command = kCommands[kByLength.order[i]];
    if (command.name == name) {
      return command.id;
    }
  }
  return std::nullopt;
}

}  // namespace quelt::commands
