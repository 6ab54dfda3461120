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

TEST(MimeApps, SettingADefaultKeepsEveryOtherLine) {
  struct Case {
    std::string before;
    std::string after;
  };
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
  };
  for (const auto& c : cases) {
    const auto after = with_mimeapps_default(c.before, kType, "q.desktop");
    EXPECT_EQ(after, c.after) << c.before;
    EXPECT_EQ(mimeapps_defaults(after, kType), std::vector<std::string>{"q.desktop"});
  }
}

class MimeAppsFileTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return tmp.path() / "config" / "mimeapps.list"; }
  void write(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }
  quelt::testing::TempDir tmp;
};

TEST_F(MimeAppsFileTest, AMissingFileIsCreated) {
  const auto missing = read_mimeapps(path());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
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

TEST_F(MimeAppsFileTest, AnUnchangedFileIsNotRewritten) {
  write(path(), "[Default Applications]\nx-scheme-handler/mailto=q.desktop\n");
  const auto before = std::filesystem::last_write_time(path());
  struct stat info_before {};
  ::stat(path().c_str(), &info_before);
  ASSERT_TRUE(set_mimeapps_default(path(), kType, "q.desktop"));
  struct stat info_after {};
  ::stat(path().c_str(), &info_after);
  EXPECT_EQ(info_before.st_ino, info_after.st_ino);
  EXPECT_EQ(std::filesystem::last_write_time(path()), before);
}

}  // namespace
}  // namespace quelt::platform::linux_adapter
