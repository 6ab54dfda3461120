#include "util/atomic_file.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/faulty_file_ops.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

namespace quelt {
namespace {

TEST(AtomicFile, ReplacesTheTargetAndLeavesNoTemporary) {
  testing::TempDir dir;
  const auto target = dir.path() / "setting";
  const auto temporary = dir.path() / ".setting.1.tmp";
  std::ofstream(target) << "old";

  ASSERT_TRUE(write_file_atomically(target, "new", temporary));
  EXPECT_EQ(testing::read_file(target), "new");
  EXPECT_FALSE(std::filesystem::exists(temporary));

  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777U, 0600U);
}

TEST(AtomicFile, ALeftoverTemporaryFailsOnceAndIsRemoved) {
  testing::TempDir dir;
  const auto target = dir.path() / "setting";
  const auto temporary = dir.path() / ".setting.1.tmp";
  std::ofstream(temporary) << "leftover";

  auto first = write_file_atomically(target, "1", temporary);
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().text.find("(os error 17)"), std::string::npos) << first.error().text;
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_FALSE(std::filesystem::exists(target));

  EXPECT_TRUE(write_file_atomically(target, "1", temporary));
  EXPECT_EQ(testing::read_file(target), "1");
}

TEST(AtomicFile, AFailedRenameKeepsTheOldContent) {
  testing::TempDir dir;
  const auto target = dir.path() / "setting";
  std::filesystem::create_directories(target /
                                      "occupied");  // a non-empty folder cannot be replaced
  const auto temporary = dir.path() / ".setting.1.tmp";

  EXPECT_FALSE(write_file_atomically(target, "1", temporary));
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST(AtomicFile, TheFolderIsFlushedAfterTheRename) {
  testing::TempDir dir;
  testing::FaultyFileOps files;
  const auto target = dir.path() / "setting";
  ASSERT_TRUE(write_file_atomically(target, "1", dir.path() / ".setting.1.tmp", files));
  const std::vector<std::string> expected{"open .setting.1.tmp",
                                          "write",
                                          "fsync",
                                          "rename .setting.1.tmp",
                                          "open " + dir.path().filename().string(),
                                          "fsync"};
  EXPECT_EQ(files.calls(), expected);
}

// A failure before the rename keeps the old content and leaves no temporary file behind.
TEST(AtomicFile, AFailedStepKeepsTheOldContentAndRemovesTheTemporary) {
  using Op = testing::FaultyFileOps::Op;
  for (const Op op : {Op::kOpen, Op::kWrite, Op::kFsync, Op::kRename}) {
    testing::TempDir dir;
    testing::FaultyFileOps files;
    files.fail_nth(op, 1, EIO);
    const auto target = dir.path() / "setting";
    const auto temporary = dir.path() / ".setting.1.tmp";
    std::ofstream(target) << "old";

    auto status = write_file_atomically(target, "new", temporary, files);
    ASSERT_FALSE(status) << static_cast<int>(op);
    EXPECT_EQ(status.error().text, "Input/output error (os error 5)");
    EXPECT_EQ(testing::read_file(target), "old");
    EXPECT_FALSE(std::filesystem::exists(temporary)) << static_cast<int>(op);
  }
}

TEST(AtomicFile, AFolderThatCannotBeFlushedDoesNotUndoADoneWrite) {
  testing::TempDir dir;
  testing::FaultyFileOps files;
  files.fail_nth(testing::FaultyFileOps::Op::kFsync, 2);  // the folder's
  const auto target = dir.path() / "setting";
  std::ofstream(target) << "old";
  EXPECT_TRUE(write_file_atomically(target, "new", dir.path() / ".setting.1.tmp", files));
  EXPECT_EQ(testing::read_file(target), "new");
}

TEST(AtomicFile, PrivateFoldersAreOwnerOnly) {
  testing::TempDir dir;
  const auto folder = dir.path() / "a" / "b";
  ASSERT_TRUE(create_private_folder(folder));
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777U, 0700U);
  ASSERT_EQ(::stat((dir.path() / "a").c_str(), &info), 0);  // a missing parent as well
  EXPECT_EQ(info.st_mode & 0777U, 0700U);
  EXPECT_TRUE(create_private_folder(folder));  // already there

  // A data folder kept elsewhere through a link is taken as it is.
  const auto linked = dir.path() / "linked";
  std::filesystem::create_directory_symlink(folder, linked);
  EXPECT_TRUE(create_private_folder(linked));
  EXPECT_TRUE(std::filesystem::is_symlink(linked));
  // A file on the way is reported.
  std::ofstream(dir.path() / "plain") << "x";
  EXPECT_FALSE(create_private_folder(dir.path() / "plain" / "c"));
}

}  // namespace
}  // namespace quelt
