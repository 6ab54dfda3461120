#include "platform/linux/deep_links_linux.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

namespace quelt::platform::linux_adapter {
namespace {

TEST(DesktopEntryExec, ArgumentsAreQuotedAndEscaped) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  const Case cases[] = {
      {"/opt/quelt/quelt-mail", R"("/opt/quelt/quelt-mail")"},
      {"/home/a b/quelt-mail", R"("/home/a b/quelt-mail")"},
      {R"(/x"y)", R"("/x\\"y")"},
      {"/x$HOME`id`", R"("/x\\$HOME\\`id\\`")"},
      {R"(/x\y)", R"("/x\\\\y")"},
      {"/100%/quelt-mail", R"("/100%%/quelt-mail")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_exec_argument(c.argument), c.quoted) << c.argument;
  }
}

TEST(MimeApps, TheDefaultIsSetOnceAndOtherEntriesStay) {
  EXPECT_EQ(set_default_application("", "x-scheme-handler/quelt", "q.desktop"),
            "[Default Applications]\nx-scheme-handler/quelt=q.desktop\n");

  const std::string existing =
      "[Added Associations]\nx-scheme-handler/quelt=other.desktop\n"
      "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/quelt=old.desktop\n";
  EXPECT_EQ(
      set_default_application(existing, "x-scheme-handler/quelt", "q.desktop"),
      "[Added Associations]\nx-scheme-handler/quelt=other.desktop\n"
      "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/quelt=q.desktop\n");

  const std::string later_group =
      "[Default Applications]\ntext/html=browser.desktop\n[Removed Associations]\na=b\n";
  EXPECT_EQ(set_default_application(later_group, "x-scheme-handler/quelt", "q.desktop"),
            "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/quelt=q.desktop\n"
            "[Removed Associations]\na=b\n");
}

// The deep-link scheme's handler in the user's mimeapps list, written at every launch: a list
// that names it already is not rewritten, a linked list stays a link, an unreadable one is
// never replaced (it holds the user's other associations).
TEST(SchemeHandlers, TheListIsWrittenOnlyWhenTheEntryIsMissing) {
  quelt::testing::TempDir tmp;
  const auto list = tmp.path() / "config" / "mimeapps.list";
  const std::vector<std::string> schemes = {"quelt"};
  ASSERT_TRUE(set_scheme_handlers(list, schemes, "q.desktop"));
  EXPECT_EQ(quelt::testing::read_file(list),
            "[Default Applications]\nx-scheme-handler/quelt=q.desktop\n");

  struct stat before {};
  ::stat(list.c_str(), &before);
  ASSERT_TRUE(set_scheme_handlers(list, schemes, "q.desktop"));
  struct stat after {};
  ::stat(list.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced

  // A list kept elsewhere and linked in.
  std::filesystem::remove(list);
  const auto target = tmp.path() / "dotfiles" / "mimeapps.list";
  std::filesystem::create_directories(target.parent_path());
  std::ofstream(target) << "[Added Associations]\ntext/html=browser.desktop;\n";
  std::filesystem::create_symlink(target, list);
  ASSERT_TRUE(set_scheme_handlers(list, schemes, "q.desktop"));
  EXPECT_TRUE(std::filesystem::is_symlink(list));
  EXPECT_EQ(quelt::testing::read_file(target),
            "[Added Associations]\ntext/html=browser.desktop;\n[Default Applications]\n"
            "x-scheme-handler/quelt=q.desktop\n");

  // Unreadable: a dangling link.
  std::filesystem::remove(target);
  EXPECT_FALSE(set_scheme_handlers(list, schemes, "q.desktop"));
  EXPECT_TRUE(std::filesystem::is_symlink(list));
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(DesktopEntryFile, RewrittenOnlyWhenItSaysSomethingElse) {
  quelt::testing::TempDir tmp;
  const auto entry = tmp.path() / "applications" / "q.desktop";
  const auto inode = [&entry] {
    struct stat info {};
    ::lstat(entry.c_str(), &info);
    return info.st_ino;
  };
  ASSERT_TRUE(write_entry_if_changed(entry, "[Desktop Entry]\nName=Q\n"));
  EXPECT_EQ(quelt::testing::read_file(entry), "[Desktop Entry]\nName=Q\n");
  const auto first = inode();
  ASSERT_TRUE(write_entry_if_changed(entry, "[Desktop Entry]\nName=Q\n"));
  EXPECT_EQ(inode(), first);  // left alone

  // Other text of the same length, then a longer text: replaced each time.
  ASSERT_TRUE(write_entry_if_changed(entry, "[Desktop Entry]\nName=R\n"));
  EXPECT_EQ(quelt::testing::read_file(entry), "[Desktop Entry]\nName=R\n");
  ASSERT_TRUE(write_entry_if_changed(entry, "[Desktop Entry]\nName=Longer\n"));
  EXPECT_EQ(quelt::testing::read_file(entry), "[Desktop Entry]\nName=Longer\n");

  // A link to a file with the very text is no entry of ours: replaced by one, the target kept.
  const auto elsewhere = tmp.path() / "elsewhere.desktop";
  std::ofstream(elsewhere) << "[Desktop Entry]\nName=Q\n";
  std::filesystem::remove(entry);
  std::filesystem::create_symlink(elsewhere, entry);
  ASSERT_TRUE(write_entry_if_changed(entry, "[Desktop Entry]\nName=Q\n"));
  EXPECT_FALSE(std::filesystem::is_symlink(entry));
  EXPECT_EQ(quelt::testing::read_file(entry), "[Desktop Entry]\nName=Q\n");
  EXPECT_EQ(quelt::testing::read_file(elsewhere), "[Desktop Entry]\nName=Q\n");

  // A FIFO in its place is neither waited on nor kept.
  std::filesystem::remove(entry);
  ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
  ASSERT_TRUE(write_entry_if_changed(entry, "[Desktop Entry]\nName=Q\n"));
  EXPECT_EQ(quelt::testing::read_file(entry), "[Desktop Entry]\nName=Q\n");
}

}  // namespace
}  // namespace quelt::platform::linux_adapter
