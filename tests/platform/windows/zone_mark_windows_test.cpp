// The zone mark contract on NTFS alternate data streams.

#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <set>
#include <string>

#include "platform/windows/handles_windows.hpp"
#include "platform/windows/system_error_windows.hpp"
#include "platform/windows/wine_check.hpp"
#include "platform/windows/zone_mark_windows.hpp"
#include "platform/zone_mark_contract.hpp"

namespace quelt::platform {
namespace {

using windows::UniqueFileHandle;

std::optional<std::vector<std::uint8_t>> read_stream(const std::filesystem::path& file) {
  UniqueFileHandle stream(::CreateFileW((file.native() + windows::kZoneStreamSuffix).c_str(),
                                        GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!stream) return std::nullopt;
  std::vector<std::uint8_t> data(4096);
  DWORD got = 0;
  if (!::ReadFile(stream.get(), data.data(), static_cast<DWORD>(data.size()), &got, nullptr)) {
    return std::nullopt;
  }
  data.resize(got);
  return data;
}

// Whether this run's file system keeps a stream with its file: write one and look.
std::optional<std::string> probe_streams() {
  quelt::testing::TempDir folder;
  const auto file = folder.path() / "probe.txt";
  UniqueFileHandle(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  windows::StreamZoneMark mark;
  const auto bytes = contract::internet_zone();
  const bool written = static_cast<bool>(mark.write_mark(file, bytes));
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    (void)entry;
    ++entries;
  }
  if (written && entries == 1 && read_stream(file) == bytes) {
    return std::nullopt;
  }
  if (windows::testing::running_under_wine()) {
    return "wine keeps no NTFS alternate data streams on its Unix file systems";
  }
  return "the temporary folder's file system keeps no alternate data streams";
}

struct StreamBackend {
  ZoneMark& mark() { return marks; }
  std::optional<std::vector<std::uint8_t>> read_mark(const std::filesystem::path& file) {
    return read_stream(file);
  }
  static std::optional<std::string> cannot_mark() {
    static const auto reason = probe_streams();
    return reason;
  }
  static std::optional<std::string> cannot_link() {
    if (windows::testing::running_under_wine()) {
      return "wine's symbolic links are Unix links that the Windows calls follow";
    }
    quelt::testing::TempDir folder;
    std::error_code error;
    std::filesystem::create_symlink(folder.path() / "t", folder.path() / "l", error);
    if (error) return "this account may not create symbolic links: " + error.message();
    return std::nullopt;
  }
  static constexpr bool kChecksFiles = true;

  windows::StreamZoneMark marks;
};

using Backends = ::testing::Types<StreamBackend>;
INSTANTIATE_TYPED_TEST_SUITE_P(Windows, ZoneMarkContract, Backends);

// Independent of streams: a missing file fails with the system error text and is not created.
TEST(ZoneMarkWindows, AMissingFileFailsWithTheSystemErrorText) {
  quelt::testing::TempDir folder;
  windows::StreamZoneMark mark;
  const auto missing = folder.path() / "gone.exe";
  auto written = mark.write_mark(missing, contract::internet_zone());
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().text.ends_with(" (os error 2)")) << written.error().text;
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_FALSE(mark.has_mark(missing));
}

std::set<std::wstring> names_in(const std::filesystem::path& folder) {
  std::set<std::wstring> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().native());
  }
  return names;
}

// A name that ends in dots or blanks opens the file without them, so its mark is that file's:
// no other file appears beside it, and the mark is found under either name. Under wine a
// stream is a file of its own beside the marked one, which these checks see all the same.
TEST(ZoneMarkWindows, ANameEndingInDotsOrBlanksMarksTheFileItOpens) {
  struct Case {
    const wchar_t* given;
    const wchar_t* file;
  };
  const Case cases[] = {
      {L"report.", L"report"}, {L"notes.txt ", L"notes.txt"}, {L"multi. . ", L"multi"}};
  windows::StreamZoneMark mark;
  const auto bytes = contract::internet_zone();
  for (const auto& c : cases) {
    SCOPED_TRACE(windows::from_wide(c.given));
    // The same file marked under its own name, for comparison.
    quelt::testing::TempDir plain;
    UniqueFileHandle(::CreateFileW((plain.path() / c.file).c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_NEW, 0, nullptr));
    if (auto control = mark.write_mark(plain.path() / c.file, bytes); !control) {
      GTEST_SKIP() << "the temporary folder's file system keeps no alternate data streams: "
                   << control.error().text;
    }

    quelt::testing::TempDir folder;
    const auto file = folder.path() / c.file;
    const auto given = folder.path() / c.given;
    UniqueFileHandle(
        ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    auto written = mark.write_mark(given, bytes);
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_TRUE(mark.has_mark(file));
    EXPECT_TRUE(mark.has_mark(given));
    EXPECT_EQ(read_stream(file), bytes);
    EXPECT_EQ(names_in(folder.path()), names_in(plain.path()));

    // A missing file is not created under either name.
    const std::wstring missing = std::wstring(L"gone") + (c.given + std::wcslen(c.file));
    const auto before = names_in(folder.path());
    auto refused = mark.write_mark(folder.path() / missing, bytes);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.ends_with(" (os error 2)")) << refused.error().text;
    EXPECT_EQ(names_in(folder.path()), before);
  }
}

}  // namespace
}  // namespace quelt::platform
