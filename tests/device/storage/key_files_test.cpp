/*
 * Runs the key file functions against a real temporary folder and checks what a write, removal,
 * read or restriction leaves on disk. A test plants files through the fixture, calls a function,
 * then compares contents, modes, the folder listing and the recorded file operations.
 * FaultyFileOps records the calls made through the context and can make the nth call of one kind
 * fail. Replaced or removed content is read through a descriptor opened before the call, which
 * outlives the file's name. A loop whose counts must start at zero in each round builds a new
 * FaultyFileOps and DeviceContext there.
 */
#include "device/storage/key_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "util/unique_fd.hpp"

#include "device/storage/device_fixture.hpp"

namespace quelt::device {
namespace {

using Op = quelt::testing::FaultyFileOps::Op;

// The span points into the text itself, without a copy, so the text must outlive it. A string
// literal does, and its closing zero byte is not counted.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Uses lstat, so a symbolic link reports its own mode and not that of its target. The mask drops
// the file type but keeps the setuid, setgid and sticky bits, so a comparison with 0600 also fails
// when one of those is set.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777U;
}

// The content of an open file from its start.
std::string read_fd(int fd) {
  std::string content;
  char buffer[4096];
  ::lseek(fd, 0, SEEK_SET);
  // Ends at 0, the end of the file, and also at -1, so a read error shows up as shorter content in
  // the caller's comparison.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

class KeyFilesTest : public testing::DeviceFixture {};

TEST_F(KeyFilesTest, PathsLiveInTheProgramsDataFolderWhichIsCreatedOwnerOnly) {
  auto identity = identity_file_path(device_);
  ASSERT_TRUE(identity) << identity.error().text;
  EXPECT_EQ(*identity, file("device_identity.bin"));
  // Asking for a path also makes the folder when it is missing, so the mode is looked at after the
  // first such call.
  EXPECT_EQ(mode_of(folder()), 0700U);
  EXPECT_EQ(wrap_key_file_path(device_).value(), file("device_wrap.key"));
  EXPECT_EQ(passphrase_file_path(device_).value(), file("device_passphrase.bin"));
  // The same folder as the boot log.
  EXPECT_EQ(identity->parent_path(), data_.app_data_dir().value());

  // Each of the 16 bytes becomes two lower-case hex digits with the leading zero kept: 0x01 gives
  // "01" and 0xab gives "ab", 32 digits in all.
  const DeviceIdBytes id{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                         0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  EXPECT_EQ(device_passphrase_file_path(device_, id).value(),
            file("device_passphrase_0123456789abcdef0123456789abcdef.bin"));
}

TEST_F(KeyFilesTest, AFolderThatCannotBeResolvedOrMadeIsAnError) {
  folders_.local.reset();
  EXPECT_EQ(identity_file_path(device_).error().text, "cannot resolve local data directory");

  // The local data folder is a regular file here, so no folder can be made inside it. The failure
  // comes from the system, and only the shape of its text is checked.
  folders_.local = temp_.path() / "a-file";
  std::ofstream(*folders_.local) << "x";
  auto path = identity_file_path(device_);
  ASSERT_FALSE(path);
  EXPECT_NE(path.error().text.find(" (os error "), std::string::npos) << path.error().text;
}

// Only the last extension is replaced, so "device_identity.unreadable.bin" and
// "device_identity.bin" get different temporary names. A leading dot does not start an extension:
// ".hidden" has nothing to replace and gains ".tmp". Two files that differ only in their last
// extension would share one temporary name.
TEST_F(KeyFilesTest, TemporaryAndOldNamesReplaceTheExtension) {
  const struct {
    const char* target;
    const char* tmp;
  } cases[] = {
      {"device_identity.bin", "device_identity.tmp"},
      {"auth_refresh.bin", "auth_refresh.tmp"},
      {"device_identity.unreadable.bin", "device_identity.unreadable.tmp"},
      {"device_wrap.key", "device_wrap.tmp"},
      {".hidden", ".hidden.tmp"},
      {"plain", "plain.tmp"},
      {"trailing.", "trailing.tmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sibling_with_extension(std::filesystem::path("/d") / c.target, "tmp"),
              std::filesystem::path("/d") / c.tmp);
  }
  EXPECT_EQ(sibling_with_extension("/d/device_identity.bin", "old"), "/d/device_identity.old");
}

TEST_F(KeyFilesTest, WritingANewFileMakesNoOldLink) {
  const auto target = identity_file_path(device_).value();
  ASSERT_TRUE(write_file_atomically(device_, target, bytes_of("sealed")));
  EXPECT_EQ(read("device_identity.bin"), "sealed");
  EXPECT_EQ(mode_of(target), 0600U);
  EXPECT_EQ(listing(), std::vector<std::string>{"device_identity.bin"});
  // Failed calls are counted too, so 0 means that a link was not even tried: with no earlier file
  // there is no content to keep a name for.
  EXPECT_EQ(files_.count(Op::kLink), 0);
}

// The order of the steps is what makes a crash at any point harmless.
TEST_F(KeyFilesTest, ReplacingAFileRunsTheStepsInOrder) {
  write("device_identity.bin", "old content");
  const auto target = file("device_identity.bin");
  ASSERT_TRUE(write_file_atomically(device_, target, bytes_of("new")));
  // The temporary is flushed before the rename, so the target's name never moves to content that
  // is still only in memory. The link to the .old name is made before the rename because the
  // rename takes away the replaced content's other name, and shredding has to open it by some
  // name. The two writes near the end are the two overwriting passes.
  const std::vector<std::string> expected{"unlink device_identity.tmp",
                                          "open device_identity.tmp",
                                          "write",
                                          "fsync",
                                          "unlink device_identity.old",
                                          "link device_identity.old",
                                          "rename device_identity.tmp",
                                          "open " + folder().filename().string(),
                                          "fsync",  // the rename is on disk ...
                                          "open device_identity.old",
                                          "write",
                                          "write",
                                          "fsync",  // ... before the shredding
                                          "unlink device_identity.old"};
  // The whole list is compared, so an extra step fails the test as well as a missing or moved one.
  // The fixture's own write() does not go through files_ and leaves no entry here.
  EXPECT_EQ(files_.calls(), expected);
  EXPECT_EQ(read("device_identity.bin"), "new");
  EXPECT_EQ(listing(), std::vector<std::string>{"device_identity.bin"});
}

TEST_F(KeyFilesTest, TheReplacedContentIsShredded) {
  write("auth_refresh.bin", "refresh tokens");
  // A reader that still holds the old file sees what is left of its content.
  UniqueFd old_file(::open(file("auth_refresh.bin").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(write_file_atomically(device_, file("auth_refresh.bin"), bytes_of("newer tokens")));
  // "refresh tokens" is 14 bytes long and 14 zero bytes come back. The content was therefore
  // overwritten in place: a file truncated first would read as shorter or empty.
  EXPECT_EQ(read_fd(old_file.get()), std::string(14, '\0'));
  EXPECT_EQ(read("auth_refresh.bin"), "newer tokens");
}

TEST_F(KeyFilesTest, WithoutHardLinksTheWriteStillSucceedsAndTheOldContentIsOnlyReleased) {
  write("auth_refresh.bin", "refresh tokens");
  UniqueFd old_file(::open(file("auth_refresh.bin").c_str(), O_RDONLY | O_CLOEXEC));
  // Without the .old link the replaced content has no name left after the rename, so there is
  // nothing to open for overwriting. Storing the new content counts for more than shredding the
  // old, and the write goes on.
  files_.fail_always(Op::kLink, EPERM);
  ASSERT_TRUE(write_file_atomically(device_, file("auth_refresh.bin"), bytes_of("new")));
  EXPECT_EQ(read("auth_refresh.bin"), "new");
  EXPECT_EQ(read_fd(old_file.get()), "refresh tokens");
  EXPECT_EQ(listing(), std::vector<std::string>{"auth_refresh.bin"});
}

TEST_F(KeyFilesTest, LeftoversOfAnInterruptedWriteAreRemoved) {
  write("device_identity.bin", "current");
  // Longer and more widely readable than the new file, so that reusing it would show: "next" laid
  // over 5000 bytes would leave 4996 of them behind, and the mode 0644 would move to the target
  // with the rename.
  write("device_identity.tmp", std::string(5000, 'L'));
  ::chmod(file("device_identity.tmp").c_str(), 0644);
  // A link cannot be made at a name that is taken, so a stale .old file has to be unlinked before
  // the current content can be linked there.
  write("device_identity.old", "stale link");
  ASSERT_TRUE(write_file_atomically(device_, file("device_identity.bin"), bytes_of("next")));
  EXPECT_EQ(read("device_identity.bin"), "next");  // a new file, not the leftover overlaid
  EXPECT_EQ(mode_of(file("device_identity.bin")), 0600U);
  EXPECT_EQ(listing(), std::vector<std::string>{"device_identity.bin"});
}

// A failed step leaves the earlier content in place and no temporary file.
TEST_F(KeyFilesTest, AFailedStepKeepsTheTargetAndRemovesTheTemporary) {
  // These steps come no later than the rename, while the target still has its earlier content, so
  // a failure can be reported as a write that did not happen.
  for (const Op op : {Op::kWrite, Op::kFsync, Op::kRename}) {
    write("device_identity.bin", "earlier");
    quelt::testing::FaultyFileOps files;
    // The first fsync is the one on the temporary file. The folder's fsync is the second, and its
    // failure has a different outcome, shown in the next test.
    files.fail_nth(op, 1, EIO);
    DeviceContext device{store_, testing::kService, data_, random_, files};
    auto status = write_file_atomically(device, file("device_identity.bin"), bytes_of("later"));
    ASSERT_FALSE(status) << static_cast<int>(op);
    EXPECT_EQ(status.error().text, "Input/output error (os error 5)");
    EXPECT_EQ(read("device_identity.bin"), "earlier") << static_cast<int>(op);
    EXPECT_EQ(listing(), std::vector<std::string>{"device_identity.bin"}) << static_cast<int>(op);
  }
}

// When the rename may not have reached the disk, a crash could leave the target's name on the
// replaced content: that content is released, never overwritten.
TEST_F(KeyFilesTest, AFolderThatCannotBeFlushedKeepsTheReplacedContentIntact) {
  // The nth values follow the recorded order of a replacing write: open number 1 is the temporary
  // file and number 2 the folder, and fsync number 1 is for the temporary and number 2 for the
  // folder.
  const struct {
    const char* what;
    Op op;
    int nth;
    int error;
    const char* warning;
  } cases[] = {
      {"folder cannot be opened", Op::kOpen, 2, EMFILE, "Too many open files (os error 24)"},
      {"folder cannot be flushed", Op::kFsync, 2, EIO, "Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    write("device_identity.bin", "earlier content");
    UniqueFd old_file(::open(file("device_identity.bin").c_str(), O_RDONLY | O_CLOEXEC));
    quelt::testing::FaultyFileOps files;
    files.fail_nth(c.op, c.nth, c.error);
    DeviceContext device{store_, testing::kService, data_, random_, files};
    // The warnings belong to the fixture and would add up over the rounds, while the comparison
    // below expects exactly one.
    warnings_.clear();
    // By now the rename has given the target its new content, so a folder that cannot be flushed
    // leads to success with a warning and not to an error.
    ASSERT_TRUE(write_file_atomically(device, file("device_identity.bin"), bytes_of("later")))
        << c.what;
    EXPECT_EQ(read("device_identity.bin"), "later") << c.what;
    EXPECT_EQ(read_fd(old_file.get()), "earlier content") << c.what;
    // The .old name is removed even though its content was not overwritten, so the replaced key
    // does not stay reachable in the folder.
    EXPECT_EQ(listing(), std::vector<std::string>{"device_identity.bin"}) << c.what;
    EXPECT_EQ(warnings_,
              std::vector<std::string>{
                  std::string("a key file's folder could not be flushed to disk: ") + c.warning})
        << c.what;
  }
}

TEST_F(KeyFilesTest, AnOpenThatFailsChangesNothing) {
  write("device_identity.bin", "earlier");
  files_.fail_nth(Op::kOpen, 1, EACCES);
  auto status = write_file_atomically(device_, file("device_identity.bin"), bytes_of("later"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text, "Permission denied (os error 13)");
  // The list ends with the failed open. No second unlink follows, because that open created
  // nothing that would need cleaning up.
  EXPECT_EQ(files_.calls(),
            (std::vector<std::string>{"unlink device_identity.tmp", "open device_identity.tmp"}));
  EXPECT_EQ(read("device_identity.bin"), "earlier");
}

// Whatever is found at the temporary name is removed, never written through: a hard link
// planted there (to the target itself or to a file elsewhere), a symbolic link, a named pipe,
// another account's file.
TEST_F(KeyFilesTest, WhateverIsAtTheTemporaryNameIsRemovedNotWrittenThrough) {
  const auto temporary = file("device_identity.tmp");
  const auto outside = temp_.path() / "outside";
  // Declared outside the cases because the reading end must stay open during the write. A pipe
  // with a reader accepts an open for writing, so the content could otherwise vanish into it.
  UniqueFd pipe_reader;
  // The hard link to the target is the case where writing through would damage the live file
  // itself: its content would change before the rename, and a crash halfway would leave it broken.
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"hard link to the target",
       [&] { std::filesystem::create_hard_link(file("device_identity.bin"), temporary); }},
      {"hard link to another file", [&] { std::filesystem::create_hard_link(outside, temporary); }},
      {"symbolic link", [&] { std::filesystem::create_symlink(outside, temporary); }},
      {"named pipe with a reader",
       [&] {
         ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
         // Without O_NONBLOCK, opening a pipe for reading waits until a writer comes, and the test
         // would hang here.
         pipe_reader.reset(::open(temporary.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
       }},
      {"another account's file",
       [&] {
         write("device_identity.tmp", "planted");
         // Only root can give a file to another account. Run as any other user, this case covers a
         // leftover of the user's own.
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(temporary.c_str(), 65534, 65534), 0);
         }
       }},
  };
  for (const auto& c : cases) {
    write("device_identity.bin", "earlier");
    // Set again in each round, so a write through the hard or the symbolic link would show here as
    // "later".
    std::ofstream(outside, std::ios::trunc) << "not ours";
    c.plant();
    ASSERT_TRUE(write_file_atomically(device_, file("device_identity.bin"), bytes_of("later")))
        << c.what;
    EXPECT_EQ(read("device_identity.bin"), "later") << c.what;
    EXPECT_EQ(mode_of(file("device_identity.bin")), 0600U) << c.what;
    EXPECT_EQ(quelt::testing::read_file(outside), "not ours") << c.what;
    EXPECT_EQ(listing(), std::vector<std::string>{"device_identity.bin"}) << c.what;
    // Closes the pipe's reading end, so that the next round does not start with a reader left over
    // from this one.
    pipe_reader.reset();
  }
}

// A temporary file that gains a second name once it has been created is refused before any
// byte is written, and removed.
TEST_F(KeyFilesTest, ATemporaryFileWithASecondNameIsRefused) {
  // Stands in for another process that links the temporary file in the short time between its
  // creation and the first write. Everything else is passed on to the system's file operations.
  class LinkingFileOps final : public ForwardingFileOps {
   public:
    explicit LinkingFileOps(std::filesystem::path second)
        : ForwardingFileOps(system_file_ops()), second_(std::move(second)) {}
    Result<File> open(const std::filesystem::path& path, OpenFlags flags, unsigned mode) override {
      auto file = inner().open(path, flags, mode);
      // The link is made after the real open has succeeded, since a hard link needs an existing
      // file. At that moment the temporary has two names.
      if (file && path.extension() == ".tmp") {
        std::filesystem::create_hard_link(path, second_);
      }
      return file;
    }
    // Counts attempts before passing them on, so 0 shows that no write was even tried.
    Status write_all(File& file, std::span<const std::uint8_t> bytes) override {
      ++writes;
      return inner().write_all(file, bytes);
    }
    int writes = 0;

   private:
    std::filesystem::path second_;
  };
  write("device_identity.bin", "earlier");
  const auto second = temp_.path() / "second-name";
  LinkingFileOps files(second);
  DeviceContext device{store_, testing::kService, data_, random_, files};
  auto status = write_file_atomically(device, file("device_identity.bin"), bytes_of("later"));
  ASSERT_FALSE(status);
  // The message is that of the step that restricts the file to its owner. That step must therefore
  // run between the open and the first write, or content would already be readable under the
  // second name.
  EXPECT_EQ(status.error().text, "could not restrict " + file("device_identity.tmp").string() +
                                     " to the current account: the file has more than one link");
  EXPECT_EQ(files.writes, 0);
  // Cleaning up unlinks only the temporary's own name. The second name stays, but the file behind
  // it is still empty.
  EXPECT_EQ(quelt::testing::read_file(second), "");
  EXPECT_EQ(read("device_identity.bin"), "earlier");
  EXPECT_EQ(listing(), std::vector<std::string>{"device_identity.bin"});
}

TEST_F(KeyFilesTest, ShreddingFollowsTheSizeRule) {
  // The limit belongs to the overwritten sizes: kShredLimitBytes is shredded and one byte more is
  // not. An empty file has nothing to overwrite. Where nothing is overwritten the file is not
  // opened at all, only unlinked, and the answer is still true.
  const struct {
    std::size_t size;
    bool overwritten;
  } cases[] = {{0, false}, {1, true}, {kShredLimitBytes, true}, {kShredLimitBytes + 1, false}};
  for (const auto& c : cases) {
    write("victim.bin", std::string(c.size, 'S'));
    // A reader that holds the file open shows what shredding did to its content.
    UniqueFd witness(::open(file("victim.bin").c_str(), O_RDONLY | O_CLOEXEC));
    quelt::testing::FaultyFileOps files;
    DeviceContext device{store_, testing::kService, data_, random_, files};

    EXPECT_TRUE(remove_file_securely(device, file("victim.bin"))) << c.size;
    EXPECT_FALSE(exists("victim.bin"));
    EXPECT_EQ(files.count(Op::kOpen), c.overwritten ? 1 : 0) << c.size;
    // Each of the two passes is one recorded write whatever the size, so 1 byte and
    // kShredLimitBytes both count 2.
    EXPECT_EQ(files.count(Op::kWrite), c.overwritten ? 2 : 0) << c.size;
    EXPECT_EQ(read_fd(witness.get()),
              c.overwritten ? std::string(c.size, '\0') : std::string(c.size, 'S'))
        << c.size;
  }
}

// A key file that has another name too (a backup made with a hard link) shares its content with
// that name: overwriting it would destroy the copy. Every key file, replaced or removed, is
// then only unlinked, and the other name keeps the content whole.
TEST_F(KeyFilesTest, AKeyFileWithAnotherNameIsUnlinkedWithoutOverwriting) {
  const std::string names[] = {
      "device_identity.bin",   "device_identity.unreadable.bin",
      "device_wrap.key",       "auth_access.bin",
      "auth_csrf.bin",         "auth_refresh.bin",
      "device_passphrase.bin", "device_passphrase_0123456789abcdef0123456789abcdef.bin"};
  // Both ways answer with a bool, so one loop can run every name through a replacement and a
  // removal.
  const struct {
    const char* what;
    std::function<bool(DeviceContext&, const std::filesystem::path&)> act;
  } ways[] = {
      {"replaced",
       [](DeviceContext& device, const std::filesystem::path& target) {
         return write_file_atomically(device, target, bytes_of("newer")).has_value();
       }},
      {"removed",
       [](DeviceContext& device, const std::filesystem::path& target) {
         return remove_file_securely(device, target);
       }},
  };
  const std::string content = "sealed key material";
  for (const auto& name : names) {
    for (const auto& way : ways) {
      write(name, content);
      const auto backup = temp_.path() / ("backup of " + name);
      // The same backup name serves both ways, and a hard link cannot be made over an existing
      // name. In the first round there is nothing to remove, which is no error.
      std::filesystem::remove(backup);
      std::filesystem::create_hard_link(file(name), backup);
      quelt::testing::FaultyFileOps files;
      DeviceContext device{store_, testing::kService, data_, random_, files};

      EXPECT_TRUE(way.act(device, file(name))) << name << " " << way.what;
      EXPECT_EQ(quelt::testing::read_file(backup), content) << name << " " << way.what;
      // A replacement writes once, for the new content in the temporary file; shredding would
      // bring that to 3. A removal should write nothing. The string_view makes the comparison go
      // by characters and not by pointers.
      EXPECT_EQ(files.count(Op::kWrite), way.what == std::string_view("replaced") ? 1 : 0)
          << name << " " << way.what;
      std::filesystem::remove_all(folder());
    }
  }
}

TEST_F(KeyFilesTest, ShreddingAnswersWhetherAnythingIsLeft) {
  // A file that was never there counts as removed: the answer tells whether something is left, not
  // whether something was deleted.
  EXPECT_TRUE(remove_file_securely(device_, file("never-there")));

  // A folder with something in it cannot be unlinked, so it stays and the answer has to be false.
  std::filesystem::create_directories(file("a-folder.bin") / "inside");
  EXPECT_FALSE(remove_file_securely(device_, file("a-folder.bin")));

  // A link is removed; what it points to is neither overwritten nor removed.
  const auto outside = temp_.path() / "outside";
  std::ofstream(outside) << "elsewhere";
  std::filesystem::create_symlink(outside, file("link.bin"));
  EXPECT_TRUE(remove_file_securely(device_, file("link.bin")));
  EXPECT_EQ(quelt::testing::read_file(outside), "elsewhere");

  // A failed overwrite stops the passes; the file is still deleted.
  write("victim.bin", "secret");
  files_.fail_nth(Op::kWrite, 1);
  EXPECT_TRUE(remove_file_securely(device_, file("victim.bin")));
  // files_ has counted since the start of the test, so the totals also show that the three
  // removals above wrote and flushed nothing. The one write is the failed first pass; neither a
  // flush nor a second pass came after it.
  EXPECT_EQ(files_.count(Op::kWrite), 1);
  EXPECT_EQ(files_.count(Op::kFsync), 0);
}

TEST_F(KeyFilesTest, RemovingPassphraseFilesTakesEveryMatchAndNothingElse) {
  // The names that go start with "device_passphrase" and end in ".bin"; what follows the
  // underscore need not be an identifier, as "device_passphrase_other.bin" shows. A longer ending
  // such as ".bin.old" or a letter in front is enough to be kept.
  for (const char* name :
       {"device_passphrase.bin", "device_passphrase_00112233445566778899aabbccddeeff.bin",
        "device_passphrase_other.bin", "device_passphrase.tmp", "device_passphrase.bin.old",
        "auth_access.bin", "xdevice_passphrase.bin"}) {
    write(name, "content");
  }
  EXPECT_TRUE(remove_passphrase_files(device_));
  EXPECT_EQ(listing(),
            (std::vector<std::string>{"auth_access.bin", "device_passphrase.bin.old",
                                      "device_passphrase.tmp", "xdevice_passphrase.bin"}));

  // One that cannot be removed makes the answer false; the others are still removed.
  std::filesystem::create_directories(file("device_passphrase_stuck.bin") / "inside");
  // One name sorts before "stuck" and one after it, so a walk in either alphabetical direction
  // that stopped at the failure would leave one of them behind.
  write("device_passphrase_a.bin", "a");
  write("device_passphrase_z.bin", "z");
  EXPECT_FALSE(remove_passphrase_files(device_));
  EXPECT_FALSE(exists("device_passphrase_a.bin"));
  EXPECT_FALSE(exists("device_passphrase_z.bin"));
}

TEST_F(KeyFilesTest, RestrictingAFileLeavesItOwnerOnly) {
  write("device_wrap.key", "k");
  ::chmod(file("device_wrap.key").c_str(), 0664);
  ASSERT_TRUE(restrict_file_to_current_account(file("device_wrap.key")));
  EXPECT_EQ(mode_of(file("device_wrap.key")), 0600U);

  const auto missing = file("missing");
  EXPECT_EQ(restrict_file_to_current_account(missing).error().text,
            "could not restrict " + missing.string() +
                " to the current account: No such file or directory (os error 2)");
  std::filesystem::create_directories(file("dir"));
  EXPECT_EQ(
      restrict_file_to_current_account(file("dir")).error().text,
      "could not restrict " + file("dir").string() + " to the current account: not a regular file");
  // The link leads to a proper key file and is still refused, so a link cannot be used to change
  // the mode of a file somewhere else.
  std::filesystem::create_symlink(file("device_wrap.key"), file("link"));
  EXPECT_EQ(restrict_file_to_current_account(file("link")).error().text,
            "could not restrict " + file("link").string() +
                " to the current account: Too many levels of symbolic links (os error 40)");

  restrict_file_or_warn(missing);
  // Exactly one warning: the calls above only returned their errors, and restrict_file_or_warn
  // turns the same text into a warning and returns nothing to check.
  ASSERT_EQ(warnings_.size(), 1U);
  EXPECT_EQ(warnings_[0], "could not restrict " + missing.string() +
                              " to the current account: No such file or directory (os error 2)");
}

TEST_F(KeyFilesTest, ReadingAKeyFile) {
  // A missing file is a successful read without content, so callers can tell "no key yet" from a
  // key that cannot be read.
  EXPECT_FALSE(read_key_file(file("missing")).value().has_value());
  // The length is given because the string would otherwise end at the zero byte. Key files are
  // binary, and all 3 bytes must come back.
  write("auth_csrf.bin", std::string("a\0b", 3));
  auto content = read_key_file(file("auth_csrf.bin"));
  ASSERT_TRUE(content && *content);
  EXPECT_TRUE((*content)->equals(std::vector<std::uint8_t>{'a', 0, 'b'}));

  std::filesystem::create_directories(file("folder.bin"));
  EXPECT_EQ(read_key_file(file("folder.bin")).error().text, "not a regular file: folder.bin");
  std::filesystem::create_symlink(file("auth_csrf.bin"), file("link.bin"));
  EXPECT_EQ(read_key_file(file("link.bin")).error().text,
            "Too many levels of symbolic links (os error 40)");
}

// A file larger than any key file is damaged content: refused before anything is read into
// memory, whatever size the file claims.
TEST_F(KeyFilesTest, KeyFilesLargerThanTheBoundAreDamaged) {
  const std::uintmax_t sizes[] = {kKeyFileReadLimit + 1, std::uintmax_t{1} << 30,
                                  std::uintmax_t{1} << 40};
  for (const std::uintmax_t size : sizes) {
    write("auth_refresh.bin", "");
    // Only the size is set, without writing that much data. On a file system with sparse files
    // even the largest case takes hardly any space.
    std::filesystem::resize_file(file("auth_refresh.bin"), size);
    // Starts out as an error with a text of its own, so if the read throws, the text check below
    // fails visibly too.
    Result<std::optional<SecretBytes>> content = fail("not read");
    // A buffer of the claimed size could fail to be allocated and throw, so the size has to be
    // compared with the limit first.
    EXPECT_NO_THROW(content = read_key_file(file("auth_refresh.bin"))) << size;
    ASSERT_FALSE(content) << size;
    EXPECT_EQ(content.error().text, "key file too large: auth_refresh.bin") << size;
    EXPECT_EQ(content.error().kind, ErrorKind::kInvalidInput) << size;
  }
  // The bound itself is still allowed; only kKeyFileReadLimit + 1 and above are refused.
  write("auth_refresh.bin", std::string(kKeyFileReadLimit, 'x'));
  auto at_limit = read_key_file(file("auth_refresh.bin"));
  ASSERT_TRUE(at_limit && *at_limit);
  EXPECT_EQ((*at_limit)->size(), kKeyFileReadLimit);

  // Nothing that large is written either: it could never be read back.
  write("device_identity.bin", "earlier");
  const std::vector<std::uint8_t> big(kKeyFileReadLimit + 1, 'b');
  auto status = write_file_atomically(device_, file("device_identity.bin"), big);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text, "key file too large: device_identity.bin");
  // The size is refused before the target is touched, so the earlier key survives the failed
  // write.
  EXPECT_EQ(read("device_identity.bin"), "earlier");
}

}  // namespace
}  // namespace quelt::device
