// The memory backend of the file port models what the core relies on from the system's.

#include "support/memory_file_ops.hpp"

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "util/atomic_file.hpp"

namespace quelt::testing {
namespace {

class MemoryFileOpsTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs without its
  // /data folder.
  void SetUp() override { ASSERT_TRUE(files_.create_folder("/data", 0700)); }

  // Truncates and rewrites the file that is already at the path instead of putting a new one
  // there, so other hard links to it see the new text. A failed ASSERT leaves only this helper,
  // and the test itself goes on.
  void put_text(const std::filesystem::path& path, std::string_view text) {
    auto file = files_.open(path, kOpenWrite | kOpenCreate | kOpenTruncate);
    ASSERT_TRUE(file) << file.error().text;
    ASSERT_TRUE(files_.write_all(*file, as_bytes(text)));
    ASSERT_TRUE(files_.close(*file));
  }
  // An open that fails comes back as its error text in angle brackets, so one comparison covers
  // both content and errors. The default for extra repeats a flag that is set anyway and adds
  // nothing.
  std::string text_at(const std::filesystem::path& path, OpenFlags extra = kOpenRead) {
    auto file = files_.open(path, kOpenRead | extra);
    if (!file) return "<" + file.error().text + ">";
    std::string text;
    std::array<std::uint8_t, 3> chunk{};  // small, so that positions move between reads
    // "content" arrives as 3, 3 and 1 bytes, and the 0 after them ends the loop. A read error ends
    // it as well and looks like the end of the file.
    while (auto got = files_.read(*file, chunk)) {
      if (*got == 0) break;
      text.append(reinterpret_cast<const char*>(chunk.data()), *got);
    }
    return text;
  }
  static std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }

  MemoryFileOps files_;
};

TEST_F(MemoryFileOpsTest, ALinkAtThePathIsFollowedOnlyWhenAsked) {
  put_text("/data/real", "content");
  // The target is relative and counts from the folder that holds the link, so it means /data/real.
  ASSERT_TRUE(files_.make_symbolic_link("/data/link", "real"));
  ASSERT_TRUE(files_.make_symbolic_link("/data/dangling", "/data/nowhere"));

  EXPECT_EQ(text_at("/data/link"), "<Too many levels of symbolic links (os error 40)>");
  EXPECT_EQ(text_at("/data/link", kOpenFollowLink), "content");
  // Status by path describes the link itself, not the file it leads to.
  EXPECT_EQ(files_.status("/data/link")->type, FileType::kLink);
  // An exclusive create never goes through a link, not even a dangling one.
  EXPECT_FALSE(
      files_.open("/data/dangling", kOpenWrite | kOpenCreate | kOpenExclusive | kOpenFollowLink));
  // The refused create must not have made the file that the dangling link names.
  EXPECT_EQ(files_.status("/data/nowhere").error().kind, ErrorKind::kNotFound);
  // Links on the way are followed.
  ASSERT_TRUE(files_.make_symbolic_link("/elsewhere", "/data"));
  EXPECT_EQ(text_at("/elsewhere/real"), "content");
}

TEST_F(MemoryFileOpsTest, HardLinksShareContentAndCountNames) {
  put_text("/data/a", "one");
  ASSERT_TRUE(files_.link("/data/a", "/data/b"));
  EXPECT_EQ(files_.status("/data/a")->links, 2U);
  put_text("/data/b", "two");
  EXPECT_EQ(text_at("/data/a"), "two");

  // A rename replaces the target in one step; its old name is gone from the other file's count.
  put_text("/data/c", "three");
  ASSERT_TRUE(files_.rename("/data/c", "/data/a"));
  EXPECT_EQ(text_at("/data/a"), "three");
  // /data/a and /data/b shared one file with 2 links. The rename gave the name /data/a to another
  // file, so the shared one keeps only /data/b.
  EXPECT_EQ(files_.status("/data/b")->links, 1U);
  EXPECT_EQ(files_.status("/data/c").error().kind, ErrorKind::kNotFound);

  ASSERT_TRUE(files_.unlink("/data/b"));
  EXPECT_EQ(files_.status("/data/b").error().kind, ErrorKind::kNotFound);
  EXPECT_EQ(files_.unlink("/data").error().text, "Is a directory (os error 21)");
  EXPECT_EQ(files_.link("/data/missing", "/data/d").error().kind, ErrorKind::kNotFound);
}

TEST_F(MemoryFileOpsTest, OpenFilesKeepPositionsAppendAndAreFreed) {
  {
    auto first = files_.open("/data/log", kOpenWrite | kOpenCreate | kOpenAppend);
    auto second = files_.open("/data/log", kOpenWrite | kOpenAppend);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(files_.write_all(*first, as_bytes("ab")));
    ASSERT_TRUE(files_.write_all(*second, as_bytes("cd")));
    // An appending write goes to the current end of the file, not to where this handle stopped:
    // "ef" lands at 4, after the other handle's "cd", and not at 2.
    ASSERT_TRUE(files_.write_all(*first, as_bytes("ef")));
    EXPECT_EQ(files_.open_files(), 2U);
  }  // dropped without close()
  EXPECT_EQ(files_.open_files(), 0U);
  EXPECT_EQ(text_at("/data/log"), "abcdef");

  auto file = files_.open("/data/log", kOpenReadWrite);
  ASSERT_TRUE(file);
  // Writing "EF!" at position 4 turns "abcdef" into "abcdEF!", 7 bytes long, and cutting it to 5
  // leaves "abcdE".
  ASSERT_TRUE(files_.seek(*file, 4));
  ASSERT_TRUE(files_.write_all(*file, as_bytes("EF!")));
  ASSERT_TRUE(files_.truncate(*file, 5));
  EXPECT_EQ(files_.status(*file)->size, 5U);
  ASSERT_TRUE(files_.close(*file));
  EXPECT_FALSE(files_.close(*file));  // nothing left to close
  EXPECT_EQ(text_at("/data/log"), "abcdE");
  EXPECT_EQ(files_.open_files(), 0U);

  EXPECT_EQ(files_.open("/data/log", kOpenWrite | kOpenCreate | kOpenExclusive).error().text,
            "File exists (os error 17)");
  EXPECT_EQ(files_.open("/data/log", kOpenRead | kOpenFolder).error().kind, ErrorKind::kNotFound);
  EXPECT_EQ(files_.open("/data", kOpenWrite).error().text, "Is a directory (os error 21)");
}

TEST_F(MemoryFileOpsTest, FoldersOwnersAndModes) {
  EXPECT_EQ(files_.create_folder("/missing/child", 0700).error().kind, ErrorKind::kNotFound);
  EXPECT_TRUE(files_.create_folder("/data", 0700));  // already there
  put_text("/data/file", "x");
  // Success says only that the name is taken. The path is still a file afterwards, as the failing
  // list() shows, so a caller that needs a folder has to check for one.
  EXPECT_TRUE(files_.create_folder("/data/file", 0700));  // anything there counts
  EXPECT_EQ(files_.list("/data/file").error().text, "Not a directory (os error 20)");
  auto names = files_.list("/data");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::filesystem::path>{"file"});

  auto own = files_.open("/data/file", kOpenRead);
  ASSERT_TRUE(own);
  ASSERT_TRUE(files_.restrict_to_owner(*own, "/data/file"));
  EXPECT_EQ(files_.status("/data/file")->mode, 0600U);
  ASSERT_TRUE(files_.set_owned("/data/file", false));
  // The handle was opened before the owner changed and still reports the change: status is read
  // from the file, not remembered from the open.
  EXPECT_FALSE(files_.status(*own)->own);
  EXPECT_EQ(files_.restrict_to_owner(*own, "/data/file").error().text,
            "Operation not permitted (os error 1)");
}

// The core's folder creation goes through the port: missing folders on the way are made
// owner-only, a link to a folder is taken as it is, a file on the way is reported.
TEST_F(MemoryFileOpsTest, PrivateFoldersAreMadeThroughThePort) {
  ASSERT_TRUE(create_private_folder("/data/x/y/z", files_));
  // The folder in the middle is checked because it was made only on the way to z and must be just
  // as private.
  EXPECT_EQ(files_.status("/data/x")->mode, 0700U);
  EXPECT_EQ(files_.status("/data/x/y/z")->type, FileType::kFolder);
  ASSERT_TRUE(files_.make_symbolic_link("/data/kept", "/data/x/y"));
  EXPECT_TRUE(create_private_folder("/data/kept", files_));
  // The link is accepted where it stands and is not replaced by a folder of its own.
  EXPECT_EQ(files_.status("/data/kept")->type, FileType::kLink);
  put_text("/data/plain", "x");
  EXPECT_EQ(create_private_folder("/data/plain/sub", files_).error().text,
            "Not a directory (os error 20)");
}

}  // namespace
}  // namespace quelt::testing
