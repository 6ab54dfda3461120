/*
 * Tests the table of blocked extensions and the function that decides from a path whether a
 * download can be opened. The first test checks the table's form; the second sends a list of paths
 * through download_can_open and compares the answers. The second test reaches the table only
 * through the extensions its paths carry, so a changed entry may show up in the first test alone.
 */
#include "downloads/open_rules.hpp"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "util/path_text.hpp"

namespace quelt::downloads {
namespace {

TEST(BlockedOpenExtensions, IsASortedSetOfLowerCaseExtensions) {
  EXPECT_TRUE(std::is_sorted(blocked_open_extensions.begin(), blocked_open_extensions.end()));
  // adjacent_find compares neighbours only, so it rules out duplicates because the table is
  // sorted.
  EXPECT_EQ(std::adjacent_find(blocked_open_extensions.begin(), blocked_open_extensions.end()),
            blocked_open_extensions.end());
  std::size_t hyphenated = 0;
  // Starts above the expected lengths; with an empty table it would stay 100 and fail the check
  // for 2.
  std::size_t shortest = 100;
  std::size_t longest = 0;
  for (auto extension : blocked_open_extensions) {
    EXPECT_FALSE(extension.starts_with('.')) << extension;
    EXPECT_TRUE(std::none_of(extension.begin(), extension.end(), [](char c) {
      return c >= 'A' && c <= 'Z';
    })) << extension;
    if (extension.find('-') != std::string_view::npos) ++hyphenated;
    shortest = std::min(shortest, extension.size());
    longest = std::max(longest, extension.size());
  }
  // Adding or removing an entry can shift these figures or the two end entries.
  EXPECT_EQ(hyphenated, 6U);
  EXPECT_EQ(shortest, 2U);
  EXPECT_EQ(longest, 18U);
  EXPECT_EQ(blocked_open_extensions.front(), "accda");
  EXPECT_EQ(blocked_open_extensions.back(), "xpi");
}

TEST(DownloadCanOpen, FollowsTheExtensionRule) {
  struct Case {
    std::filesystem::path path;
    bool can_open;
  };
  // Trailing dots and spaces don't hide an extension: "report.pdf. . " is judged as pdf, while
  // "trailing." has none and is refused.
  std::vector<Case> cases = {
      {"/d/report.PDF", true},
      {"/d/report.pdf.", true},
      {"/d/report.pdf   ", true},
      {"/d/report.pdf. . ", true},
      {"/d/setup.EXE", false},
      {"/d/setup.exe.", false},
      {"/d/setup.exe  ", false},
      {"/d/README", false},
      {"/d/.htaccess", false},
      {"/d/archive.tar.gz", true},
      {"/d/invoice.html", false},
      {"/d/image.svg", false},
      {"/d/macro.docm", false},
      {"/d/x.searchconnector-ms", false},
      {"/d/run.sh", false},
      {"/d/app.desktop", false},
      {"/d/App.AppImage", false},
      {"/d/letter.docx", true},
      {"/d/mail.eml", true},
      {"/d/photo.jpg", true},
      {"/d/..", false},
      {"/", false},
      {"", false},
      {"/d/.", false},
      {"/d/trailing.", false},
      {"/d/a.b.c.zip", true},
      {"/d/x.py", false},
      {"/d/x.pyz", false},
      // A name that is not text in the system's own form of paths: an unpaired surrogate on
      // Windows, bytes that are not UTF-8 elsewhere.
      {path_from_bytes("/d/bad\xED\xA0\x80.pdf"), false},
  };
#ifndef _WIN32
  // Bytes that fit no code point exist only where paths are bytes.
  cases.push_back({"/d/bad\xFF.pdf", false});
#endif
  for (const auto& c : cases) {
    EXPECT_EQ(download_can_open(c.path), c.can_open) << c.path;
  }
}

}  // namespace
}  // namespace quelt::downloads
