/*
 * Runs the open and reveal commands against a list of completed downloads and checks both the
 * answer and what reached the system. The fixture writes a file into a temporary folder and
 * records it under an id. A command looks the id up, checks the file through the file port and
 * hands its path to an in-memory opener or file manager, which keeps a list of what it was asked.
 * Answers are compared as text, so a mismatch shows which rule refused.
 */
#include "downloads/download_commands.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/memory/file_manager_memory.hpp"
#include "platform/memory/system_opener_memory.hpp"
#include "support/memory_file_ops.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace quelt::downloads {
namespace {

namespace fs = std::filesystem;
using quelt::testing::run_task;

constexpr const char* kId = "0f1e2d3c-4b5a-4987-a6b5-c4d3e2f1a0b9";

class DownloadCommandsTest : public ::testing::Test {
 protected:
  // Writes the file before recording it, so a recorded download starts out present on the real
  // disk. Calls that leave out the id all record under kId.
  fs::path saved(const std::string& name, const std::string& id = kId) {
    const auto path = tmp_.path() / name;
    std::ofstream(path) << "x";
    completed_.add(CompletedDownload{id, path});
    return path;
  }
  Status reveal(std::string id) {
    // Reveal needs the opener as well as the file manager, because it opens the folder when the
    // file manager fails.
    return run_task(runtime_, reveal_download(runtime_, *files_, file_manager_, opener_, completed_,
                                              std::move(id)));
  }
  Status open(std::string id) {
    return run_task(runtime_, open_download(runtime_, *files_, opener_, completed_, std::move(id)));
  }
  static std::string text(const Status& status) { return status ? "ok" : status.error().text; }

  quelt::testing::TempDir tmp_;
  // Held by pointer so that a test can put another file backend in place before it runs a command.
  // That backend must outlive the command.
  FileOps* files_ = &system_file_ops();
  runtime::Runtime runtime_;
  CompletedDownloads completed_;
  platform::memory::MemoryFileManager file_manager_;
  platform::memory::MemorySystemOpener opener_;
};

TEST_F(DownloadCommandsTest, OpenAndRevealReachTheRecordedFileAsOftenAsAsked) {
  const auto file = saved("report.pdf");
  EXPECT_EQ(text(open(kId)), "ok");
  EXPECT_EQ(text(open(kId)), "ok");
  EXPECT_EQ(text(reveal(kId)), "ok");
  EXPECT_EQ(text(reveal(kId)), "ok");
  // Each list holds the path twice: using a download does not take its entry out of the list.
  EXPECT_EQ(opener_.opened_paths(), (std::vector<fs::path>{file, file}));
  EXPECT_EQ(file_manager_.requested(), (std::vector<fs::path>{file, file}));
}

TEST_F(DownloadCommandsTest, IdsMatchExactly) {
  saved("report.pdf");
  std::string upper = kId;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The first two differ from the recorded id only by case or by one leading space, so a lookup
  // that folded case or trimmed would wrongly find the file.
  for (const std::string& id : {upper, std::string(" ") + kId, std::string(), std::string("1")}) {
    EXPECT_EQ(text(open(id)), "unknown download") << id;
    EXPECT_EQ(text(reveal(id)), "unknown download") << id;
  }
  EXPECT_TRUE(opener_.opened_paths().empty());
  EXPECT_TRUE(file_manager_.requested().empty());
}

TEST_F(DownloadCommandsTest, AMissingFileOrAFolderIsNotFoundBeforeTheTypeRule) {
  // An .exe may not be opened, yet the answer is about the missing file, so presence is checked
  // before the type.
  const auto gone = saved("setup.exe");
  fs::remove(gone);
  EXPECT_EQ(text(open(kId)), "file not found");
  EXPECT_EQ(text(reveal(kId)), "file not found");
  // Something exists at the recorded path again, but it is a folder, and that counts as no file.
  fs::create_directory(gone);
  EXPECT_EQ(text(open(kId)), "file not found");
  const std::string link_id = "11111111-1111-4111-8111-111111111111";
  // The link itself exists but its target does not. A .pdf may be opened, so the type cannot be
  // what refuses it.
  fs::create_symlink(tmp_.path() / "nowhere", tmp_.path() / "dangling.pdf");
  completed_.add(CompletedDownload{link_id, tmp_.path() / "dangling.pdf"});
  EXPECT_EQ(text(open(link_id)), "file not found");
}

TEST_F(DownloadCommandsTest, BlockedTypesAreRevealedButNeverOpened) {
  const auto file = saved("invoice.html");
  EXPECT_EQ(text(open(kId)), "file type cannot be opened from the app");
  EXPECT_TRUE(opener_.opened_paths().empty());
  EXPECT_EQ(text(reveal(kId)), "ok");
  EXPECT_EQ(file_manager_.requested(), std::vector<fs::path>{file});
}

TEST_F(DownloadCommandsTest, AFileTheSystemTakesForCodeIsNeverOpened) {
  const auto file = saved("notes.dat");
  // Here the opener's own verdict on the file refuses it, with the same answer as a blocked
  // extension. Reveal is not held back by that verdict.
  opener_.treat_as_code(file);
  EXPECT_EQ(text(open(kId)), "file type cannot be opened from the app");
  EXPECT_TRUE(opener_.opened_paths().empty());
  EXPECT_EQ(text(reveal(kId)), "ok");
}

TEST_F(DownloadCommandsTest, FailuresOfTheOpenerAndFileManager) {
  const auto file = saved("report.pdf");
  opener_.fail_with("No application is registered as handling this file");
  EXPECT_EQ(text(open(kId)), "No application is registered as handling this file");
  // Without a file manager the folder opens instead; its failure is the answer.
  file_manager_.fail_with("The name org.freedesktop.FileManager1 was not provided");
  EXPECT_EQ(text(reveal(kId)), "No application is registered as handling this file");
  // Clears only the opener's failure. The file manager still fails, so reveal succeeds through the
  // fallback, and the last path opened is the folder and not report.pdf.
  opener_.fail_with(std::nullopt);
  EXPECT_EQ(text(reveal(kId)), "ok");
  EXPECT_EQ(opener_.opened_paths().back(), tmp_.path());
}

TEST_F(DownloadCommandsTest, APathWithADoubleQuoteIsNotRevealed) {
  // The quote stops reveal before either backend is asked, so not even the folder fallback runs.
  // Open accepts the same path.
  saved("say \"hi\".pdf");
  EXPECT_EQ(text(reveal(kId)), "invalid path");
  EXPECT_TRUE(file_manager_.requested().empty());
  EXPECT_TRUE(opener_.opened_paths().empty());
  EXPECT_EQ(text(open(kId)), "ok");
}

TEST_F(DownloadCommandsTest, APoisonedLockKnowsNoDownload) {
  saved("report.pdf");
  // The entry was added before the lock was poisoned. It can no longer be read, so the lookup
  // answers as it does for an id that was never recorded.
  completed_.entries.poison_for_testing();
  EXPECT_EQ(text(open(kId)), "unknown download");
  EXPECT_EQ(text(reveal(kId)), "unknown download");
}

TEST_F(DownloadCommandsTest, TheFirstOfTwoEqualIdsAnswers) {
  const auto first = saved("a.pdf");
  // A second entry under kId does not replace the first, so the lookup still leads to a.pdf.
  saved("b.pdf");
  EXPECT_EQ(text(open(kId)), "ok");
  EXPECT_EQ(opener_.opened_paths(), std::vector<fs::path>{first});
}

// Whether the recorded file is still there is asked of the file port: here a memory backend
// that holds what the real disk does not, and the other way round.
TEST_F(DownloadCommandsTest, TheRecordedFileIsLookedForThroughTheFilePort) {
  quelt::testing::MemoryFileOps memory;
  files_ = &memory;
  const auto folder = tmp_.path() / "memory";
  ASSERT_TRUE(quelt::testing::put_file(memory, folder / "kept.pdf", "x"));
  ASSERT_TRUE(memory.create_folder(folder / "sub", 0700));
  ASSERT_TRUE(memory.make_symbolic_link(folder / "to-file.pdf", "kept.pdf"));
  ASSERT_TRUE(memory.make_symbolic_link(folder / "to-folder.pdf", "sub"));
  ASSERT_TRUE(memory.make_symbolic_link(folder / "dangling.pdf", "gone.pdf"));
  struct Case {
    std::string name;
    const char* answer;
  };
  // A link is judged by what it ends in: to-file.pdf passes, while to-folder.pdf is refused
  // despite its name. Each name also serves as the download's id.
  const Case cases[] = {{"kept.pdf", "ok"},
                        {"to-file.pdf", "ok"},
                        {"sub", "file not found"},
                        {"to-folder.pdf", "file not found"},
                        {"dangling.pdf", "file not found"}};
  for (const auto& c : cases) {
    completed_.add(CompletedDownload{c.name, folder / c.name});
    EXPECT_EQ(text(reveal(c.name)), c.answer) << c.name;
  }
  saved("on-disk.pdf", "disk");
  EXPECT_EQ(text(reveal("disk")), "file not found");
  // The recorded path is handed over unresolved, so the link is requested as to-file.pdf and not
  // as kept.pdf. The refused cases leave no request behind.
  EXPECT_EQ(file_manager_.requested(),
            (std::vector<fs::path>{folder / "kept.pdf", folder / "to-file.pdf"}));
}

}  // namespace
}  // namespace quelt::downloads
