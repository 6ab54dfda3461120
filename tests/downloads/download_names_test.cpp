/*
 * Checks how a proposed download name becomes a name to show and a path to save to. Small
 * functions take the last part of a path, strip control and direction characters, and replace
 * names that Windows would not keep. choose_download_path moves a relative proposal into the
 * Downloads folder and numbers it until the name is free. The path tests use real files in a
 * temporary folder, because a name counts as taken by what is on disk.
 */
#include "downloads/download_names.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/memory/memory_platform.hpp"
#include "support/temp_dir.hpp"

namespace quelt::downloads {
namespace {

namespace fs = std::filesystem;

TEST(FinalComponent, NamesOnlyWhatAPathEndsIn) {
  struct Case {
    fs::path path;
    std::optional<std::string> expected;
  };
  // Trailing separators and a final "." are skipped, so "/a/b/" gives "b", where std::filesystem's
  // filename() would be empty. A path ending in ".." has no name, but "..." is an ordinary one.
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"sub/report.pdf", "report.pdf"},
      {"/a/b/", "b"},
      {"a/.", "a"},
      {"./a", "a"},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"...", "..."},
      {".profile", ".profile"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(final_component(c.path), c.expected) << c.path;
  }
}

TEST(StripControlMarks, DropsControlsAndDirectionMarksAndCountsKeptCodePoints) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  // The limit counts kept code points: ten control characters before 255 letters use up none of
  // it, so all 255 letters remain. U+009F is dropped like the ASCII controls, while the zero width
  // space U+200B stays. Some literals are split because a hex escape would swallow a following
  // letter such as f, b or c.
  const Case cases[] = {
      {"invoice\xE2\x80\xAE"
       "fdp.exe",
       255, "invoicefdp.exe"},  // U+202E
      {"a\xE2\x80\x8F"
       "b\xE2\x80\x8E"
       "c",
       255, "abc"},                                       // U+200F, U+200E
      {"\xE2\x81\xA6x\xE2\x81\xA9\xD8\x9Cy", 255, "xy"},  // U+2066, U+2069, U+061C
      {"tab\tnew\nline\rdel\x7F\xC2\x9F", 255, "tabnewlinedel"},
      {std::string(10, '\x01') + std::string(255, 'a'), 255, std::string(255, 'a')},
      {std::string(300, 'n'), 255, std::string(255, 'n')},
      {"\xE2\x80\xAD\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC", 255, ""},
      {"keep \xE2\x80\x8B zero width space", 255, "keep \xE2\x80\x8B zero width space"},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_control_marks(c.text, c.limit), c.expected) << c.text;
  }
}

TEST(DownloadDisplayName, IsTheCleanFinalComponent) {
  EXPECT_EQ(download_display_name("/home/u/Downloads/re\xE2\x80\xAEport.pdf"), "report.pdf");
  // The byte FF is not valid UTF-8 and becomes U+FFFD, so the result can always be sent as text.
  EXPECT_EQ(download_display_name("/home/u/Downloads/bad\xFF.pdf"), "bad\xEF\xBF\xBD.pdf");
  EXPECT_EQ(download_display_name("/home/u/.."), "");
  EXPECT_EQ(download_display_name(fs::path("/d") / std::string(300, 'x')), std::string(255, 'x'));
}

class ChooseDownloadPath : public ::testing::Test {
 protected:
  ChooseDownloadPath() { folders_.downloads_folder = downloads(); }

  fs::path downloads() const { return tmp_.path() / "Downloads"; }
  void make_file(const std::string& name) {
    fs::create_directories(downloads());
    std::ofstream(downloads() / name) << "x";
  }
  // The chooser edits its argument in place. Working on a copy leaves the caller's proposal
  // available for failure messages.
  fs::path choose(fs::path proposal) {
    choose_download_path(folders_, system_file_ops(), proposal);
    return proposal;
  }

  quelt::testing::TempDir tmp_;
  platform::memory::MemoryFolders folders_;
};

TEST_F(ChooseDownloadPath, TakesTheFirstFreeName) {
  make_file("report.pdf");
  make_file("report (1).pdf");
  make_file("archive.tar.gz");
  make_file(".profile");
  make_file("README");
  make_file("report.");
  make_file("download");
  struct Case {
    fs::path proposal;
    std::string expected;
  };
  // The counter goes before the last extension, so "archive.tar.gz" becomes "archive.tar (1).gz".
  // The leading dot of ".profile" starts no extension, and the final dot of "report." counts as an
  // empty one. Proposals without a usable name, or with invalid UTF-8, fall back to "download".
  // Choosing creates no file, so repeated proposals get the same answer.
  const Case cases[] = {
      {"report.pdf", "report (2).pdf"},
      {"sub/report.pdf", "report (2).pdf"},
      {"archive.tar.gz", "archive.tar (1).gz"},
      {".profile", ".profile (1)"},
      {"README", "README (1)"},
      {"report.", "report (1)."},
      {"", "download (1)"},
      {"..", "download (1)"},
      {"a/..", "download (1)"},
      {".", "download (1)"},
      {"bad\xFF\xFE.pdf", "download (1)"},
      {"fresh.txt", "fresh.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose(c.proposal), downloads() / c.expected) << c.proposal;
  }
}

TEST_F(ChooseDownloadPath, FoldersAndLinksTakeANameDanglingOrNot) {
  fs::create_directories(downloads() / "photos");
  fs::create_symlink(tmp_.path() / "nowhere", downloads() / "dangling.txt");
  fs::create_symlink(tmp_.path(), downloads() / "elsewhere");
  EXPECT_EQ(choose("photos"), downloads() / "photos (1)");
  // A plain exists check follows the link and would call this name free. Saving to it would then
  // write through the link and create "nowhere" outside the Downloads folder.
  EXPECT_EQ(choose("dangling.txt"), downloads() / "dangling (1).txt");
  EXPECT_EQ(choose("elsewhere"), downloads() / "elsewhere (1)");
  EXPECT_FALSE(fs::exists(tmp_.path() / "nowhere"));
}

TEST_F(ChooseDownloadPath, AbsoluteOrUnmovableDestinationsStayAsProposed) {
  EXPECT_EQ(choose("/somewhere/else/report.pdf"), "/somewhere/else/report.pdf");
  EXPECT_FALSE(fs::exists(downloads()));  // nothing was created for it
  folders_.downloads_folder.reset();
  // With no Downloads folder set there is nowhere to move the file, so the proposal stays
  // relative.
  EXPECT_EQ(choose("report.pdf"), "report.pdf");
  // A Downloads folder that cannot be created (its parent is a file).
  std::ofstream(tmp_.path() / "file") << "x";
  folders_.downloads_folder = tmp_.path() / "file" / "Downloads";
  EXPECT_EQ(choose("report.pdf"), "report.pdf");
}

TEST_F(ChooseDownloadPath, CreatesAMissingDownloadsFolder) {
  folders_.downloads_folder = tmp_.path() / "a" / "b" / "Downloads";
  // Missing parent folders are created as well, not just the last one.
  EXPECT_EQ(choose("x.pdf"), tmp_.path() / "a" / "b" / "Downloads" / "x.pdf");
  EXPECT_TRUE(fs::is_directory(tmp_.path() / "a" / "b" / "Downloads"));
}

TEST_F(ChooseDownloadPath, HostileNamesStayInsideTheDownloadsFolder) {
  const std::string long_stem(4000, 'w');
  const fs::path proposals[] = {
      "../../etc/passwd",
      "..\\..\\evil.exe",
      "a/b/../../../../x.sh",
      "ctrl\x01\x1b[31mred\xE2\x80\xAE.txt",
      long_stem + ".pdf",
      std::string(2000, '\xC3') + ".pdf",  // not valid UTF-8
      "x." + std::string(3000, 'e'),
      std::string(600, '.') + "a",
  };
  for (const auto& proposal : proposals) {
    const auto chosen = choose(proposal);
    EXPECT_EQ(chosen.parent_path(), downloads()) << proposal;
    EXPECT_LE(chosen.filename().native().size(), kMaxFileNameBytes) << proposal;
    // Writing the file proves that the disk accepts the name. It also takes the name, which the
    // checks after the loop depend on.
    std::ofstream(chosen) << "saved";
    EXPECT_TRUE(fs::is_regular_file(chosen)) << chosen;
  }
  // The long name kept its extension and makes room for the counter the second time.
  const auto first = downloads() / (std::string(251, 'w') + ".pdf");
  EXPECT_TRUE(fs::exists(first));
  // 251 + 4 for ".pdf" fills 255 bytes. The counter " (1)" needs 4 more, so the stem shrinks to
  // 247 and the total stays 255.
  EXPECT_EQ(choose(long_stem + ".pdf"), downloads() / (std::string(247, 'w') + " (1).pdf"));
  // A name of two-byte characters is cut between characters.
  std::string alphas;
  for (int i = 0; i < 200; ++i) alphas += "\xCE\xB1";
  const auto cut = choose(alphas + ".txt").filename().native();
  // ".txt" leaves 251 bytes for the stem. Only 125 whole two-byte characters fit, which makes 250
  // + 4 = 254; filling the last byte would split a character.
  EXPECT_EQ(cut.size(), 254U);
  EXPECT_TRUE(cut.ends_with("\xCE\xB1.txt"));
}

}  // namespace
}  // namespace quelt::downloads

namespace quelt::downloads {
namespace {

// A proposed name that Windows would refuse, read as a device, or take for another file's
// stream becomes a plain name; every other name stays as it is.
TEST(PlainFileName, KeepsOnlyNamesEverySystemKeepsAsTheyAre) {
  // Each refused character becomes one underscore. A device name is matched without regard to case
  // on the part before the first dot, ignoring a trailing space, so "Nul.tar.gz" and "aux .pdf"
  // get a leading underscore. The match must be whole: "CONSOLE.txt" and "COM10" stay, and so does
  // "report.con", where the device name is only the extension.
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},
      {"r\xC3\xA9sum\xC3\xA9 (1).pdf", "r\xC3\xA9sum\xC3\xA9 (1).pdf"},
      {"setup.exe:x.pdf", "setup.exe_x.pdf"},
      {"notes.txt:Zone.Identifier", "notes.txt_Zone.Identifier"},
      {"a<b>c|d?e*f\"g.pdf", "a_b_c_d_e_f_g.pdf"},
      {"back\\slash", "back_slash"},
      {"tab\there", "tab_here"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Nul.tar.gz", "_Nul.tar.gz"},
      {"aux .pdf", "_aux .pdf"},
      {"COM1", "_COM1"},
      {"lpt9.doc", "_lpt9.doc"},
      {"com\xC2\xB9.txt", "_com\xC2\xB9.txt"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"COM10", "COM10"},
      {"xcon.txt", "xcon.txt"},
      {"report.con", "report.con"},
  };
  for (const auto& [name, plain] : cases) {
    EXPECT_EQ(plain_file_name(name), plain) << name;
  }
}

}  // namespace
}  // namespace quelt::downloads
