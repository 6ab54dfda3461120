/*
 * Checks a registry backend purely through its public calls: keys are created or opened, values
 * are set, queried and deleted, and failures are compared by error text. The fixture builds a
 * backend and takes one registry handle from it; tests usually write through one key handle and
 * read through another, so that a change must reach the shared store to be seen. Failures are
 * matched against the backend's own error_text, which keeps the suite free of fixed wording. A new
 * test takes effect only once it is also named in the registration list at the end.
 */
#pragma once
// The registry's promises, written once and held against every backend (the in-memory fake,
// the Linux store, the Windows registry).
//
// A backend type for the suite provides:
//   std::unique_ptr<Registry> make();   a handle on the backend's one store (every call of one
//                                       backend object reaches the same keys)
//   static std::string error_text(std::uint32_t code);  the backend's text for a system code
// and the suite is instantiated with INSTANTIATE_TYPED_TEST_SUITE_P(<Name>, RegistryContract,
// <types>). Every test starts from an empty store.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/registry.hpp"
#include "platform/registry_values.hpp"

namespace quelt::platform {

using Access = Registry::Access;

template <class Backend>
class RegistryContract : public ::testing::Test {
 protected:
  RegistryContract() : registry_(backend_.make()) {}

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failure is
  // therefore recorded but the test goes on with a null key; wrap the call in ASSERT_TRUE where
  // the test should stop.
  std::unique_ptr<RegistryKey> create(std::string_view path) {
    auto key = registry_->create_key(path);
    EXPECT_TRUE(key) << (key ? "" : key.error().text);
    return key ? std::move(*key) : nullptr;
  }

  // Must stay declared before registry_: the constructor calls make() on it, and the registry,
  // which may refer back to its backend, has to be destroyed first.
  Backend backend_;
  std::unique_ptr<Registry> registry_;
};

TYPED_TEST_SUITE_P(RegistryContract);

TYPED_TEST_P(RegistryContract, AMissingKeyIsNotFoundUntilCreatedWithItsParents) {
  auto missing = this->registry_->open_key("Software\\Quelt Test\\A\\B", Access::kRead);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, TypeParam::error_text(kErrorFileNotFound));
  EXPECT_EQ(missing.error().kind, ErrorKind::kNotFound);

  ASSERT_TRUE(this->create("Software\\Quelt Test\\A\\B"));
  // Creating the deepest key must have made each parent as well. The empty path opens the root.
  for (const char* path : {"Software", "Software\\Quelt Test", "Software\\Quelt Test\\A",
                           "Software\\Quelt Test\\A\\B", ""}) {
    EXPECT_TRUE(this->registry_->open_key(path, Access::kRead)) << path;
  }
  // Creating an existing key opens it and keeps its values.
  auto key = this->create("Software\\Quelt Test\\A");
  ASSERT_TRUE(key->set_value("v", RegistryType::kString, registry_text_bytes("x")));
  auto again = this->create("Software\\Quelt Test\\A");
  EXPECT_EQ(registry_text(*again->query_value("v")), "x");
}

TYPED_TEST_P(RegistryContract, PathsAndNamesCompareWithoutLetterCase) {
  // The letters outside ASCII matter: C3 A9 and C3 89 are small and capital e with acute, D0 B6
  // and D0 96 a small and capital Cyrillic letter. Folding only A to Z would miss this key.
  auto key = this->create("Software\\Quelt Test\\Caf\xC3\xA9 \xD0\xB6");
  ASSERT_TRUE(key->set_value("Name", RegistryType::kString, registry_text_bytes("first")));
  auto other =
      this->registry_->open_key("SOFTWARE\\quelt test\\CAF\xC3\x89 \xD0\x96", Access::kReadWrite);
  ASSERT_TRUE(other);
  EXPECT_EQ(registry_text(*(*other)->query_value("NAME")), "first");
  ASSERT_TRUE((*other)->set_value("nAmE", RegistryType::kString, registry_text_bytes("second")));
  EXPECT_EQ(registry_text(*key->query_value("name")), "second");
  ASSERT_TRUE(key->delete_value("NAME"));
  EXPECT_FALSE(key->query_value("Name"));
}

TYPED_TEST_P(RegistryContract, ValuesKeepTheirTypeAndBytesExactly) {
  auto key = this->create("Software\\Quelt Test");
  struct Case {
    std::string name;
    RegistryType type;
    std::vector<std::uint8_t> data;
  };
  // Each case guards a different loss: the empty name is the key's default value, the mail sign
  // lies outside the 16-bit range of Unicode, %HOME% must not be expanded, the binary data holds a
  // zero and bytes that are not text, empty data must still count as a present value, and an
  // unknown type number must survive.
  const Case cases[] = {
      {"", RegistryType::kString, registry_text_bytes("the default value")},
      {"sz", RegistryType::kString, registry_text_bytes("\xF0\x9F\x93\xA7 mail")},
      {"expand", RegistryType::kExpandString, registry_text_bytes("%HOME%\\x")},
      {"binary", RegistryType::kBinary, {0x03, 0x00, 0xFF, 0x80}},
      {"empty", RegistryType::kBinary, {}},
      {"dword", RegistryType::kDword, {1, 0, 0, 0}},
      {"odd type", static_cast<RegistryType>(0x1234), {9}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(key->set_value(c.name, c.type, c.data)) << c.name;
  }
  auto reader = this->registry_->open_key("Software\\Quelt Test", Access::kRead);
  ASSERT_TRUE(reader);
  for (const auto& c : cases) {
    auto value = (*reader)->query_value(c.name);
    ASSERT_TRUE(value) << c.name;
    EXPECT_EQ(value->type, c.type) << c.name;
    EXPECT_EQ(value->data, c.data) << c.name;
  }
  // Replacing a value replaces its type too.
  ASSERT_TRUE(key->set_value("sz", RegistryType::kBinary, std::vector<std::uint8_t>{7}));
  // The reader was opened before the replacement, so it must not answer from what it saw earlier.
  EXPECT_EQ((*reader)->query_value("sz")->type, RegistryType::kBinary);
}

TYPED_TEST_P(RegistryContract, MissingValuesAreNotFound) {
  auto key = this->create("Software\\Quelt Test");
  auto value = key->query_value("nothing");
  ASSERT_FALSE(value);
  // The key exists and only the value is missing, yet the error text is the same as for a missing
  // key.
  EXPECT_EQ(value.error().text, TypeParam::error_text(kErrorFileNotFound));
  auto deleted = key->delete_value("nothing");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().text, TypeParam::error_text(kErrorFileNotFound));
}

TYPED_TEST_P(RegistryContract, AKeyOpenedForReadingCannotChangeAnything) {
  auto key = this->create("Software\\Quelt Test");
  ASSERT_TRUE(key->set_value("v", RegistryType::kString, registry_text_bytes("kept")));
  auto reader = this->registry_->open_key("Software\\Quelt Test", Access::kRead);
  ASSERT_TRUE(reader);
  auto set = (*reader)->set_value("v", RegistryType::kString, registry_text_bytes("changed"));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text, TypeParam::error_text(kErrorAccessDenied));
  auto deleted = (*reader)->delete_value("v");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().text, TypeParam::error_text(kErrorAccessDenied));
  // Read back through the writable handle, to show that the refused calls left the value untouched
  // and did not just report an error.
  EXPECT_EQ(registry_text(*key->query_value("v")), "kept");
}

TYPED_TEST_P(RegistryContract, MalformedPathsAndNamesAreRefused) {
  // The four forms are a leading, a trailing and a doubled separator, and a byte that is never
  // valid in UTF-8. Create and open must both refuse them, with invalid parameter and not with
  // file not found.
  for (std::string_view path :
       {std::string_view("\\Software"), std::string_view("Software\\"),
        std::string_view("Software\\\\Quelt"), std::string_view("Software\\\xFF")}) {
    auto created = this->registry_->create_key(path);
    ASSERT_FALSE(created) << path;
    EXPECT_EQ(created.error().text, TypeParam::error_text(kErrorInvalidParameter));
    auto opened = this->registry_->open_key(path, Access::kRead);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text, TypeParam::error_text(kErrorInvalidParameter));
  }
  auto key = this->create("Software\\Quelt Test");
  // C3 opens a two-byte UTF-8 character and nothing follows it, so value names are held to the
  // same encoding rule as paths.
  auto set = key->set_value("\xC3", RegistryType::kString, registry_text_bytes("x"));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text, TypeParam::error_text(kErrorInvalidParameter));
}

TYPED_TEST_P(RegistryContract, EveryHandleSeesEveryChangeAtOnce) {
  auto writer = this->create("Software\\Quelt Test");
  // A second registry from the same backend stands for another user of the store, with no handle
  // in common with the writer.
  auto other_registry = this->backend_.make();
  auto reader = other_registry->open_key("Software\\Quelt Test", Access::kRead);
  ASSERT_TRUE(reader);
  // Each round must show the value just written; a reader that cached would still answer "0" in
  // the second round. The rounds follow quickly and "0" to "9" have equal length, so noticing
  // changes by size or by a coarse file time could miss one.
  for (int i = 0; i < 50; ++i) {
    const auto text = std::to_string(i);
    ASSERT_TRUE(writer->set_value("n", RegistryType::kString, registry_text_bytes(text)));
    EXPECT_EQ(registry_text(*(*reader)->query_value("n")), text);
  }
  ASSERT_TRUE(writer->delete_value("n"));
  EXPECT_FALSE((*reader)->query_value("n"));
}

// A name holding a NUL character is kept whole or refused, never cut at the NUL: cut, it
// would name another value.
TYPED_TEST_P(RegistryContract, ANameWithANulIsKeptWholeOrRefused) {
  auto key = this->create("Software\\Quelt Test");
  // The length is given because building from the literal alone would stop at the NUL: 3 letters,
  // the NUL and 6 letters make 10.
  const std::string name("nul\0inside", 10);
  auto set = key->set_value(name, RegistryType::kString, registry_text_bytes("x"));
  if (set) {
    EXPECT_EQ(registry_text(*key->query_value(name)), "x");
  } else {
    EXPECT_EQ(set.error().text, TypeParam::error_text(kErrorInvalidParameter));
  }
  // Holds on both branches: whether the name was kept or refused, no value called "nul" may have
  // appeared.
  auto cut = key->query_value("nul");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text, TypeParam::error_text(kErrorFileNotFound));
}

// GoogleTest needs each TYPED_TEST_P of the suite listed here, so add new tests to this list.
REGISTER_TYPED_TEST_SUITE_P(RegistryContract, AMissingKeyIsNotFoundUntilCreatedWithItsParents,
                            PathsAndNamesCompareWithoutLetterCase,
                            ValuesKeepTheirTypeAndBytesExactly, MissingValuesAreNotFound,
                            AKeyOpenedForReadingCannotChangeAnything,
                            MalformedPathsAndNamesAreRefused, EveryHandleSeesEveryChangeAtOnce,
                            ANameWithANulIsKeptWholeOrRefused);

}  // namespace quelt::platform
