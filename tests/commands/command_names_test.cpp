/*
 * Holds the static list kCommands to the two lookups beside it: find_command turns a name into an
 * id, and command_info turns an id into its kind. Walking the list checks the round trip and the
 * totals per kind, a few names pin concrete ids, and near misses show that matching is byte for
 * byte.
 */
#include "commands/command_names.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace quelt::commands {
namespace {

TEST(CommandNamesTest, TheTableHoldsFiftySevenNamesOfTheDocumentedLengthsAndKinds) {
  std::set<std::size_t> lengths;
  std::size_t handlers = 0;
  std::size_t inlines = 0;
  std::size_t tasks = 0;
  for (const auto& command : kCommands) {
    lengths.insert(command.name.size());
    handlers += command.kind == CommandKind::kHandler ? 1 : 0;
    inlines += command.kind == CommandKind::kInline ? 1 : 0;
    tasks += command.kind == CommandKind::kTask ? 1 : 0;
    // Every name finds itself, through a copy so that no pointer comparison can pass.
    const std::string copy(command.name);
    EXPECT_EQ(find_command(copy), command.id) << copy;
  }
  // The set keeps each length once, so 19 values cover the 57 names.
  EXPECT_EQ(lengths, (std::set<std::size_t>{11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 26,
                                            27, 28, 30, 33, 36}));
  // 28 + 17 + 12 = 57, so adding a command or changing its kind has to change these numbers too.
  EXPECT_EQ(handlers, 28U);
  EXPECT_EQ(inlines, 17U);
  EXPECT_EQ(tasks, 12U);
}

TEST(CommandNamesTest, ShortestAndLongestNamesAreFound) {
  EXPECT_EQ(find_command("crypto_hkdf"), CommandId::kCryptoHkdf);
  EXPECT_EQ(find_command("device_pin_restore_stored_passphrase"),
            CommandId::kDevicePinRestoreStoredPassphrase);
  EXPECT_EQ(command_info(CommandId::kOpenExternalUrl).kind, CommandKind::kTask);
  EXPECT_EQ(command_info(CommandId::kSetTrayLabels).kind, CommandKind::kInline);
  EXPECT_EQ(command_info(CommandId::kSetTrayVisible).kind, CommandKind::kHandler);
}

TEST(CommandNamesTest, MatchingIsExact) {
  // The explicit length 15 keeps the NUL after the 14 letters; built without it, the string would
  // equal the real name.
  const std::string near_misses[] = {
      "Frontend_ready",
      "FRONTEND_READY",
      "frontend_ready ",
      " frontend_ready",
      "frontend",
      "frontend_readyy",
      std::string("frontend_ready\0", 15),
      "crypto_hkd",                             // 10 bytes
      "crypto_hkdf_",                           // 12 bytes: no command has this length
      "device_pin_restore_stored_passphrasee",  // 37 bytes
      "device_pin_restore_stored_passphras",    // 35 bytes
      "plugin:event|listen",
      "crypto_hkdg",
      "",
  };
  for (const auto& name : near_misses) {
    EXPECT_FALSE(find_command(name).has_value()) << '"' << name << '"';
  }
}

}  // namespace
}  // namespace quelt::commands
