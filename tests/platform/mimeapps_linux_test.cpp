/*
 * Checks how a MIME defaults list is read and changed, first as text and then as a file on disk.
 * The text tests hold two readings side by side, the tolerant `mimeapps_defaults` and the stricter
 * `xdg_mime_first_default`, and require that whatever `with_mimeapps_default` produces satisfies
 * both. The file tests put a link, a fifo, a folder or an ordinary file at one path in a temporary
 * folder, call `read_mimeapps`, `set_mimeapps_default` or `check_desktop_file` on it, and then
 * look at the results and often at what is left on disk.
 */
#include "platform/linux/mimeapps_linux.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

namespace quelt::platform::linux_adapter {
namespace {

constexpr std::string_view kType = "x-scheme-handler/mailto";

TEST(MimeApps, DefaultsAreReadFromTheDefaultGroupOnly) {
  // The wanted line carries spaces round the key, the `=` and the ids, an empty item and a CRLF
  // end. All of that is trimmed away, so "a.desktop; b.desktop ;;" yields exactly two ids, and
  // added.desktop from the other group does not appear.
  const std::string text =
      "# comment\n[Added Associations]\nx-scheme-handler/mailto=added.desktop;\n"
      "[Default Applications]\ntext/html=browser.desktop\n"
      "  x-scheme-handler/mailto = a.desktop; b.desktop ;;\r\n";
  EXPECT_EQ(mimeapps_defaults(text, kType), (std::vector<std::string>{"a.desktop", "b.desktop"}));
  EXPECT_TRUE(mimeapps_defaults("[Added Associations]\nx-scheme-handler/mailto=a.desktop\n", kType)
                  .empty());
  // A later entry for the key wins, as key files are read.
  EXPECT_EQ(mimeapps_defaults("[Default Applications]\nx-scheme-handler/mailto=a.desktop\n"
                              "[Default Applications]\nx-scheme-handler/mailto=b.desktop\n",
                              kType),
            std::vector<std::string>{"b.desktop"});
  EXPECT_TRUE(mimeapps_defaults("", kType).empty());
}

// xdg-mime reads a list its own way: the first line that starts with the key, in a group
// whose header starts its line, and of it only the first id, as written.
TEST(MimeApps, TheFirstDefaultAsXdgMimeReadsIt) {
  struct Case {
    std::string text;
    std::string first;
  };
  // The value is not trimmed, so a CRLF file gives "a.desktop\r", and ";a.desktop" gives an empty
  // id because the first item ends at the first semicolon. The key must stand at the start of its
  // line with `=` right behind it, which rules out the indented, the spaced and the `mailtox`
  // rows.
  const Case cases[] = {
      {"[Default Applications]\nx-scheme-handler/mailto=a.desktop;b.desktop;\n", "a.desktop"},
      {"[Default Applications]\nx-scheme-handler/mailto=a.desktop\n", "a.desktop"},
      {"[Default Applications]\nx-scheme-handler/mailto=a.desktop\r\n", "a.desktop\r"},
      {"[Default Applications]\nx-scheme-handler/mailto=a\nx-scheme-handler/mailto=b\n", "a"},
      {"[Default Applications]\n  x-scheme-handler/mailto=a.desktop\n", ""},
      {"[Default Applications]\nx-scheme-handler/mailto = a.desktop\n", ""},
      {"  [Default Applications]\nx-scheme-handler/mailto=a.desktop\n", ""},
      {"[Added Associations]\nx-scheme-handler/mailto=a.desktop\n", ""},
      {"[Default Applications]\nx-scheme-handler/mailtox=a.desktop\n", ""},
      {"[Default Applications]\nx-scheme-handler/mailto=;a.desktop\n", ""},
      {"[Added Associations]\n[Default Applications]\nx-scheme-handler/mailto=b\n", "b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xdg_mime_first_default(c.text, kType), c.first) << c.text;
  }
  // Here the group does not matter: a and b come from one group and c from another, in file order.
  // Spaces and the closing semicolon are tolerated, but the key must still match, so d is left
  // out.
  EXPECT_EQ(ids_listed_anywhere("[Added Associations]\nx-scheme-handler/mailto=a;b\n"
                                "[MIME Cache]\n x-scheme-handler/mailto = c;\nother=d\n",
                                kType),
            (std::vector<std::string>{"a", "b", "c"}));
}

TEST(MimeApps, SettingADefaultKeepsEveryOtherLine) {
  struct Case {
    std::string before;
    std::string after;
  };
  // The new line goes directly under the first header that starts its line and ends in a bare
  // newline even in a CRLF file. Old lines for the key disappear from every default group, so both
  // a and b go in the row with two groups, while `mailtox` stays. When no usable header exists the
  // group is appended, after a newline if the last line lacked one.
  const Case cases[] = {
      {"", "[Default Applications]\nx-scheme-handler/mailto=q.desktop\n"},
      {"[Added Associations]\na=b;",
       "[Added Associations]\na=b;\n[Default Applications]\n"
       "x-scheme-handler/mailto=q.desktop\n"},
      {"# mine\r\n[Default Applications]\r\ntext/html=browser.desktop\r\n"
       "x-scheme-handler/mailto=old.desktop\r\n\r\n[Removed Associations]\r\nx=y\r\n",
       "# mine\r\n[Default Applications]\r\nx-scheme-handler/mailto=q.desktop\n"
       "text/html=browser.desktop\r\n\r\n[Removed Associations]\r\nx=y\r\n"},
      {"[Default Applications]\nx-scheme-handler/mailto=a\n[Default Applications]\n"
       "x-scheme-handler/mailto=b\nx-scheme-handler/mailtox=c\n",
       "[Default Applications]\nx-scheme-handler/mailto=q.desktop\n[Default Applications]\n"
       "x-scheme-handler/mailtox=c\n"},
      // A header only GIO reads keeps its other lines; the default goes where both look.
      {"  [Default Applications]\n x-scheme-handler/mailto=a\ntext/html=b\n",
       "  [Default Applications]\ntext/html=b\n[Default Applications]\n"
       "x-scheme-handler/mailto=q.desktop\n"},
      {"  [Default Applications]\nx-scheme-handler/mailto=a\n[Default Applications]\nx=y\n",
       "  [Default Applications]\n[Default Applications]\nx-scheme-handler/mailto=q.desktop\n"
       "x=y\n"},
  };
  for (const auto& c : cases) {
    const auto after = with_mimeapps_default(c.before, kType, "q.desktop");
    EXPECT_EQ(after, c.after) << c.before;
    // One reader takes the last entry for the key and the other the first, so an old line left
    // before or after the new one would show up in one of these two checks.
    EXPECT_EQ(mimeapps_defaults(after, kType), std::vector<std::string>{"q.desktop"});
    EXPECT_EQ(xdg_mime_first_default(after, kType), "q.desktop") << c.before;
  }
}

class MimeAppsFileTest : public ::testing::Test {
 protected:
  // The `config` folder does not exist at the start of a test, so a test that plants something
  // here must create it first.
  std::filesystem::path path() const { return tmp.path() / "config" / "mimeapps.list"; }
  void write(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    // An ofstream does not create folders, hence the line above. The temporary stream closes at
    // the end of this statement, so the content is on disk before the test goes on.
    std::ofstream(file, std::ios::binary) << content;
  }
  quelt::testing::TempDir tmp;
};

TEST_F(MimeAppsFileTest, AMissingFileIsCreated) {
  // The result has two layers: the outer one says whether reading worked, the inner one whether
  // there was a file. A missing file is a success without content.
  const auto missing = read_mimeapps(path());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // The parent folder is missing too, so the call has to create both.
  ASSERT_TRUE(set_mimeapps_default(path(), kType, "q.desktop"));
  EXPECT_EQ(quelt::testing::read_file(path()),
            "[Default Applications]\nx-scheme-handler/mailto=q.desktop\n");
}

TEST_F(MimeAppsFileTest, ALinkedFileIsChangedWhereItLivesWithItsMode) {
  const auto target = tmp.path() / "dotfiles" / "mimeapps.list";
  write(target, "[Added Associations]\ntext/html=browser.desktop;\n");
  ::chmod(target.c_str(), 0640);
  std::filesystem::create_directories(path().parent_path());
  std::filesystem::create_symlink(target, path());
  // Replacing the path itself would leave a regular file where the link was and the old content in
  // the target. The checks below rule out both.
  ASSERT_TRUE(set_mimeapps_default(path(), kType, "q.desktop"));
  EXPECT_TRUE(std::filesystem::is_symlink(path()));
  EXPECT_EQ(quelt::testing::read_file(target),
            "[Added Associations]\ntext/html=browser.desktop;\n[Default Applications]\n"
            "x-scheme-handler/mailto=q.desktop\n");
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
            static_cast<std::filesystem::perms>(0640));
}

TEST_F(MimeAppsFileTest, AFileThatCannotBeReadIsNeverWritten) {
  // A dangling link.
  std::filesystem::create_directories(path().parent_path());
  // Even the folder the link points into is missing. Unlike an absent file, a dangling link makes
  // reading fail, and the setter must neither create that folder nor replace the link.
  std::filesystem::create_symlink(tmp.path() / "nowhere" / "mimeapps.list", path());
  EXPECT_FALSE(read_mimeapps(path()));
  EXPECT_FALSE(set_mimeapps_default(path(), kType, "q.desktop"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "nowhere"));
  EXPECT_TRUE(std::filesystem::is_symlink(path()));
  // A folder in its place.
  std::filesystem::remove(path());
  std::filesystem::create_directories(path());
  EXPECT_FALSE(set_mimeapps_default(path(), kType, "q.desktop"));
  EXPECT_TRUE(std::filesystem::is_directory(path()));
}

// The desktop's files are read like the program's own, links followed: whatever is planted in
// a list's place that is not a regular file within the cap is refused at once, never waited on
// or read whole. The same rule decides whether a library that would read it may be asked.
TEST_F(MimeAppsFileTest, APlantedFileIsRefusedAtOnce) {
  const auto target = tmp.path() / "dotfiles" / "mimeapps.list";
  write(target, "[Default Applications]\nx-scheme-handler/mailto=q.desktop\n");
  // Each row pairs a name for the failure message with a function that plants something at the
  // first path; the second path is the regular file in `dotfiles`. An ASSERT inside a lambda
  // leaves only that lambda, not the test.
  const std::pair<const char*, void (*)(const std::filesystem::path&, const std::filesystem::path&)>
      refused[] = {
          {"fifo", [](const std::filesystem::path& p,
                      const std::filesystem::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
          {"link to a fifo",
           [](const std::filesystem::path& p, const std::filesystem::path& t) {
             const auto fifo = t.parent_path() / "fifo";
             ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             std::filesystem::create_symlink(fifo, p);
           }},
          {"link to /dev/zero",
           [](const std::filesystem::path& p, const std::filesystem::path&) {
             // The device never reaches an end when read and reports a size of 0, so a size limit
             // alone would let it through.
             std::filesystem::create_symlink("/dev/zero", p);
           }},
          {"64 GiB sparse file",
           [](const std::filesystem::path& p, const std::filesystem::path&) {
             std::ofstream(p).close();
             // Growing an empty file this way allocates no data, so the test needs no real 64 GiB.
             // The shift is done in uintmax_t because 64 << 30 does not fit an int.
             std::filesystem::resize_file(p, std::uintmax_t{64} << 30);
           }},
          {"one byte over the cap",
           [](const std::filesystem::path& p, const std::filesystem::path&) {
             std::ofstream(p).close();
             std::filesystem::resize_file(p, kDesktopFileCap + 1);
           }},
          {"folder", [](const std::filesystem::path& p,
                        const std::filesystem::path&) { std::filesystem::create_directories(p); }},
      };
  for (const auto& [name, plant] : refused) {
    // Removing a link leaves what it leads to, so `target` survives each round for the checks
    // after the loop, while the fifo beside it needs a removal of its own.
    std::filesystem::remove_all(path());
    std::filesystem::remove(tmp.path() / "dotfiles" / "fifo");
    std::filesystem::create_directories(path().parent_path());
    plant(path(), target);
    // Opening a fifo for reading normally blocks until a writer comes, and there is none here, so
    // a plain open would hang the test instead of failing it.
    EXPECT_FALSE(read_mimeapps(path())) << name;
    EXPECT_FALSE(check_desktop_file(path())) << name;
    EXPECT_FALSE(set_mimeapps_default(path(), kType, "r.desktop")) << name;
  }
  // A link to a regular file is read where it leads; nothing, or a link to nothing, is absent to
  // a library that reads it.
  std::filesystem::remove_all(path());
  std::filesystem::create_symlink(target, path());
  auto linked = read_mimeapps(path());
  ASSERT_TRUE(linked && *linked);
  EXPECT_EQ(**linked, "[Default Applications]\nx-scheme-handler/mailto=q.desktop\n");
  EXPECT_TRUE(check_desktop_file(path()));
  std::filesystem::remove(path());
  EXPECT_TRUE(check_desktop_file(path()));
  std::filesystem::create_symlink(tmp.path() / "nowhere", path());
  // This is where the two functions differ: `read_mimeapps` fails on a dangling link, while
  // `check_desktop_file` accepts it just as it accepts an absent file.
  EXPECT_TRUE(check_desktop_file(path()));
  // A file at the cap is still read.
  std::filesystem::remove(path());
  std::ofstream(path()).close();
  // The cap is inclusive: this size is read in full, and one byte more was refused above.
  std::filesystem::resize_file(path(), kDesktopFileCap);
  auto at_cap = read_mimeapps(path());
  ASSERT_TRUE(at_cap && *at_cap);
  EXPECT_EQ((*at_cap)->size(), kDesktopFileCap);
}

TEST_F(MimeAppsFileTest, AnUnchangedFileIsNotRewritten) {
  write(path(), "[Default Applications]\nx-scheme-handler/mailto=q.desktop\n");
  const auto before = std::filesystem::last_write_time(path());
  struct stat info_before {};
  ::stat(path().c_str(), &info_before);
  ASSERT_TRUE(set_mimeapps_default(path(), kType, "q.desktop"));
  struct stat info_after {};
  ::stat(path().c_str(), &info_after);
  // A file replaced by a rename would get another inode, and one rewritten in place would get a
  // new modification time, so the two checks together cover both ways of writing.
  EXPECT_EQ(info_before.st_ino, info_after.st_ino);
  EXPECT_EQ(std::filesystem::last_write_time(path()), before);
}

}  // namespace
}  // namespace quelt::platform::linux_adapter
