#pragma once
// The zone mark's promises, written once and held against every backend (the in-memory fake,
// extended attributes on Linux, alternate data streams on Windows).
//
// A backend type for the suite provides:
//   ZoneMark& mark();
//   std::optional<std::vector<std::uint8_t>> read_mark(path);  the mark as the system keeps it
//   static std::optional<std::string> cannot_mark();   why this run's file system keeps no marks
//   static std::optional<std::string> cannot_link();   why this run cannot make symbolic links
//   static constexpr bool kChecksFiles;                whether marks belong to real files
// and the suite is instantiated with INSTANTIATE_TYPED_TEST_SUITE_P(<Name>, ZoneMarkContract,
// <types>).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/zone_mark.hpp"
#include "support/temp_dir.hpp"

namespace quelt::platform {

namespace contract {

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

inline const std::vector<std::uint8_t>& internet_zone() {
  static const auto bytes = bytes_of("[ZoneTransfer]\r\nZoneId=3\r\n");
  return bytes;
}

}  // namespace contract

template <class Backend>
class ZoneMarkContract : public ::testing::Test {
 protected:
  std::filesystem::path new_file(const std::string& name) {
    const auto path = folder_.path() / name;
    std::ofstream(path) << "saved download";
    return path;
  }

  ZoneMark& mark() { return backend_.mark(); }

  quelt::testing::TempDir folder_;
  Backend backend_;
};

TYPED_TEST_SUITE_P(ZoneMarkContract);

TYPED_TEST_P(ZoneMarkContract, AMarkIsKeptWithTheFileItselfAndReplacedExactly) {
  if (auto reason = TypeParam::cannot_mark()) {
    GTEST_SKIP() << *reason;
  }
  const auto file = this->new_file("report.pdf");
  EXPECT_FALSE(this->mark().has_mark(file));
  ASSERT_TRUE(this->mark().write_mark(file, contract::internet_zone()));
  EXPECT_TRUE(this->mark().has_mark(file));
  EXPECT_EQ(this->backend_.read_mark(file), contract::internet_zone());

  const auto shorter = contract::bytes_of("[ZoneTransfer]\r\nZoneId=2\r\n");
  ASSERT_TRUE(this->mark().write_mark(file, shorter));
  EXPECT_EQ(this->backend_.read_mark(file), shorter);

  // Kept with the file: no other entry appears beside it, and its content is untouched.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(this->folder_.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"report.pdf"});
  EXPECT_EQ(std::filesystem::file_size(file), std::string("saved download").size());
}

TYPED_TEST_P(ZoneMarkContract, MarksOfOneFileNeverShowOnAnother) {
  if (auto reason = TypeParam::cannot_mark()) {
    GTEST_SKIP() << *reason;
  }
  const auto marked = this->new_file("a.txt");
  const auto other = this->new_file("a.txt.bak");
  ASSERT_TRUE(this->mark().write_mark(marked, contract::internet_zone()));
  EXPECT_FALSE(this->mark().has_mark(other));
  EXPECT_FALSE(this->mark().has_mark(this->folder_.path() / "missing.txt"));
}

TYPED_TEST_P(ZoneMarkContract, AMissingFileIsNeverCreatedByItsMark) {
  if constexpr (!TypeParam::kChecksFiles) {
    GTEST_SKIP() << "the in-memory marks belong to no file";
  } else {
    const auto missing = this->folder_.path() / "never-saved.exe";
    auto written = this->mark().write_mark(missing, contract::internet_zone());
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().text.find("(os error "), std::string::npos) << written.error().text;
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(this->mark().has_mark(missing));
  }
}

TYPED_TEST_P(ZoneMarkContract, ALinkIsNeverFollowedToItsTarget) {
  if (auto reason = TypeParam::cannot_link()) {
    GTEST_SKIP() << *reason;
  }
  const auto target = this->new_file("target.bin");
  const auto link = this->folder_.path() / "link.bin";
  std::filesystem::create_symlink(target, link);
  (void)this->mark().write_mark(link, contract::internet_zone());  // may be refused
  EXPECT_FALSE(this->mark().has_mark(target));
  EXPECT_EQ(this->backend_.read_mark(target), std::nullopt);
}

REGISTER_TYPED_TEST_SUITE_P(ZoneMarkContract, AMarkIsKeptWithTheFileItselfAndReplacedExactly,
                            MarksOfOneFileNeverShowOnAnother, AMissingFileIsNeverCreatedByItsMark,
                            ALinkIsNeverFollowedToItsTarget);

}  // namespace quelt::platform
