/*
 * Checks with literal bytes and strings how Win32 codes become error text, how UTF-8 becomes
 * registry data and back, and how key names and paths are compared and split. The reading test
 * takes its ordinary input from the encoder that the test before it checks, and spells out bytes
 * by hand for data that lacks a terminator, has an odd length or holds half a surrogate pair.
 */
#include "platform/registry_values.hpp"

#include <gtest/gtest.h>

namespace quelt::platform {
namespace {

TEST(WindowsErrorText, IsTheMessageAndTheHresult) {
  EXPECT_EQ(windows_error_text(kErrorFileNotFound),
            "The system cannot find the file specified. (0x80070002)");
  EXPECT_EQ(windows_error_text(kErrorAccessDenied), "Access is denied. (0x80070005)");
  EXPECT_EQ(windows_error_text(kErrorInvalidData), "The data is invalid. (0x8007000D)");
  EXPECT_EQ(windows_error_text(kErrorRegistryCorrupt),
            "The configuration registry database is corrupt. (0x800703F1)");
  // Trailing white space of the system's message goes; a code without a message is alone.
  EXPECT_EQ(windows_error_text(5, "Access is denied.\r\n"), "Access is denied. (0x80070005)");
  // 4321 is 0x10E1; joined to the 0x80070000 prefix it gives 0x800710E1. With no message the
  // parentheses go too.
  EXPECT_EQ(windows_error_text(4321, ""), "0x800710E1");
  EXPECT_EQ(windows_error_text(4321), "0x800710E1");
  // Zero means success, so it must not pick up the failure bit.
  EXPECT_EQ(hresult_from_win32(0), 0U);
  EXPECT_EQ(hresult_from_win32(0x80004005U), 0x80004005U);  // already an HRESULT
  // Only the low 16 bits fit: 0x12345 is cut to 0x2345 before 0x80070000 is added.
  EXPECT_EQ(hresult_from_win32(0x12345U), 0x80072345U);
  const auto failure = fail_registry(kErrorFileNotFound);
  EXPECT_EQ(failure.error().kind, ErrorKind::kNotFound);
}

TEST(RegistryText, IsUtf16LittleEndianWithOneTerminator) {
  EXPECT_EQ(registry_text_bytes(""), (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(registry_text_bytes("A\xC3\xA9"), (std::vector<std::uint8_t>{'A', 0, 0xE9, 0, 0, 0}));
  // A character outside the basic plane is a surrogate pair.
  EXPECT_EQ(registry_text_bytes("\xF0\x9F\x93\xA7"),
            (std::vector<std::uint8_t>{0x3D, 0xD8, 0xE7, 0xDC, 0, 0}));
  // Ill-formed UTF-8 becomes U+FFFD.
  EXPECT_EQ(registry_text_bytes("\xFF"), (std::vector<std::uint8_t>{0xFD, 0xFF, 0, 0}));
}

TEST(RegistryText, ReadsTextTypesOnlyAndRefusesUnpairedSurrogates) {
  struct Case {
    RegistryType type;
    std::vector<std::uint8_t> data;
    // Nullopt means the value was refused. Empty data is not refused: it reads as an empty string.
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {RegistryType::kString, registry_text_bytes("mail"), "mail"},
      {RegistryType::kExpandString, registry_text_bytes("%X%"), "%X%"},
      {RegistryType::kString, {'a', 0, 0, 0, 0, 0, 0, 0}, "a"},  // every trailing NUL goes
      {RegistryType::kString, {'a', 0}, "a"},                    // no terminator at all
      {RegistryType::kString, {'a', 0, 'b'}, "a"},               // an odd byte is ignored
      {RegistryType::kString, {}, ""},
      {RegistryType::kString, {'a', 0, 0, 0, 'b', 0, 0, 0}, std::string("a\0b", 3)},
      {RegistryType::kString, {0x3D, 0xD8, 0xE7, 0xDC}, "\xF0\x9F\x93\xA7"},
      {RegistryType::kString, {0x3D, 0xD8, 'a', 0}, std::nullopt},  // high alone
      {RegistryType::kString, {0xE7, 0xDC, 0, 0}, std::nullopt},    // low alone
      {RegistryType::kString, {0x3D, 0xD8, 0, 0}, std::nullopt},    // high before the end
      {RegistryType::kBinary, registry_text_bytes("mail"), std::nullopt},
      {RegistryType::kMultiString, registry_text_bytes("mail"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(registry_text(RegistryValue{c.type, c.data}), c.text)
        << ::testing::PrintToString(c.data);
  }
}

TEST(RegistryNames, FoldLettersAndSplitPaths) {
  // Both sides are folded, so these checks hold whichever case the function folds to.
  EXPECT_EQ(fold_registry_name("Software\\QueltMail"), fold_registry_name("SOFTWARE\\queltmail"));
  EXPECT_EQ(fold_registry_name("caf\xC3\xA9"), fold_registry_name("CAF\xC3\x89"));
  EXPECT_EQ(fold_registry_name("\xC5\x82"), fold_registry_name("\xC5\x81"));  // Polish l
  EXPECT_EQ(fold_registry_name("\xCE\xB1"), fold_registry_name("\xCE\x91"));  // alpha
  EXPECT_EQ(fold_registry_name("\xD1\x91"), fold_registry_name("\xD0\x81"));  // yo
  EXPECT_NE(fold_registry_name("a"), fold_registry_name("b"));
  // Folding goes letter by letter: a sharp s does not grow into two letters.
  EXPECT_NE(fold_registry_name("\xC3\x9F"), fold_registry_name("SS"));
  // The byte that is not UTF-8 stays as it is and the letter after it still folds. The literals
  // are split because "\xFFa" would be read as one long hex escape.
  EXPECT_EQ(fold_registry_name("\xFF"
                               "a"),
            "\xFF"
            "A");

  // The empty path is valid and has no parts; it is not an error.
  EXPECT_EQ(registry_path_parts("")->size(), 0U);
  EXPECT_EQ(*registry_path_parts("a\\b c\\d"), (std::vector<std::string_view>{"a", "b c", "d"}));
  // An empty part at the start, in the middle or at the end is refused, and so is a part that is
  // not UTF-8.
  for (std::string_view bad : {"\\a", "a\\", "a\\\\b", "\\", "a\\\xFF"}) {
    EXPECT_FALSE(registry_path_parts(bad)) << bad;
  }
}

}  // namespace
}  // namespace quelt::platform
