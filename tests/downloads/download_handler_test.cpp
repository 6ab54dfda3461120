/*
 * Follows downloads from the web view's request to the event the page receives. A request event
 * gets its destination rewritten in place, and the handler remembers it by URL. A completion event
 * takes that entry back, then either marks, records and announces the saved file or announces a
 * failure. The first fixture goes through the installed window handler with files on the real
 * disk. The second calls the event function directly over an in-memory file tree, to show that
 * names and permissions are handled through the file port.
 */
#include "downloads/download_handler.hpp"

#include <fstream>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "downloads/completed_downloads.hpp"
#include "platform/memory/memory_platform.hpp"
#include "platform/memory/zone_mark_memory.hpp"
#include "support/memory_file_ops.hpp"
#include "support/temp_dir.hpp"
#include "util/atomic_file.hpp"

namespace quelt::downloads {
namespace {

namespace fs = std::filesystem;
using platform::DownloadEvent;

class DownloadHandlerTest : public ::testing::Test {
 protected:
  DownloadHandlerTest() {
    memory_.folders.local = tmp_.path();
    memory_.folders.downloads_folder = downloads();
    shell::AppBuilder builder(ports_, data_);
    // The handler records finished downloads in this managed object, and completed() reads the
    // same one back. It has to be registered before the app is built.
    builder.manage(std::make_shared<CompletedDownloads>());
    app_ = *builder.build(context::Context{});
    install_download_handler(handlers_, app_, zone_);
  }

  fs::path downloads() const { return tmp_.path() / "Downloads"; }

  // A request as the web view sends it; answers the destination the handler chose.
  fs::path request(const std::string& url, fs::path proposal) {
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::kRequested;
    event.url = url;
    event.destination = std::move(proposal);
    // The handler answers by changing event.destination, so the chosen path is read from the event
    // after the call.
    EXPECT_TRUE(handlers_.on_download(event));
    return *event.destination;
  }
  // A completion; with `save` the web view has written the file first.
  void finish(const std::string& url, std::optional<fs::path> path, bool success,
              bool save = true) {
    // The file is written only for a success with a known path. This must come before the path is
    // moved into the event below.
    if (path && success && save) {
      fs::create_directories(path->parent_path());
      std::ofstream(*path) << "content";
    }
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::kFinished;
    event.url = url;
    event.destination = std::move(path);
    event.success = success;
    EXPECT_TRUE(handlers_.on_download(event));
  }
  // Returns the parsed payloads of one event name in the order they were emitted, so an index or
  // back() picks a particular completion. It also checks that each was sent with an empty target.
  std::vector<nlohmann::json> events(std::string_view name) const {
    std::vector<nlohmann::json> found;
    for (const auto& e : memory_.shell.emitted) {
      if (e.event == name) {
        EXPECT_EQ(e.target, "");
        found.push_back(nlohmann::json::parse(e.payload));
      }
    }
    return found;
  }
  // Needs a live app_, so it cannot be used once a test has reset the handle.
  CompletedDownloads& completed() { return *app_->state<CompletedDownloads>(); }

  quelt::testing::TempDir tmp_;
  platform::memory::MemoryPlatform memory_;
  // ports_ and data_ are built from memory_, and members are initialised in the order they are
  // declared, so memory_ must stay above them.
  platform::Platform ports_ = memory_.ports();
  boot_guard::DataFolder data_{memory_.folders, memory_.clock, "com.queltmail.desk"};
  platform::memory::MemoryZoneMark zone_;
  shell::AppHandle app_;
  platform::WindowHandlers handlers_;
};

TEST_F(DownloadHandlerTest, ASavedDownloadIsMarkedRecordedAndAnnounced) {
  const auto chosen = request("blob:quelt-app://localhost/1", "report.pdf");
  EXPECT_EQ(chosen, downloads() / "report.pdf");
  finish("blob:quelt-app://localhost/1", chosen, true);

  const std::string mark = "[ZoneTransfer]\r\nZoneId=3\r\n";
  ASSERT_EQ(zone_.marks.size(), 1U);
  EXPECT_EQ(zone_.marks[chosen], std::vector<std::uint8_t>(mark.begin(), mark.end()));
  // The first line is 14 characters and the second 8, each followed by CR and LF: 16 + 10 = 26
  // bytes, with no terminating zero.
  EXPECT_EQ(mark.size(), 26U);

  ASSERT_EQ(memory_.shell.emitted.size(), 1U);
  const auto& raw = memory_.shell.emitted[0].payload;
  const auto finished = nlohmann::json::parse(raw);
  const std::string id = finished["id"];
  // The pattern is a lower-case version 4 UUID: the third group starts with 4 and the fourth with
  // 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  // Comparing the raw text also fixes the key order and the absence of spaces, which a comparison
  // of parsed JSON would not notice. The id is new each time, so it is spliced in.
  EXPECT_EQ(raw, R"({"id":")" + id + R"(","file_name":"report.pdf","can_open":true})");
  EXPECT_EQ(completed().find(id), chosen);
}

TEST_F(DownloadHandlerTest, AnExistingMarkStaysAndAFailedMarkStillRecords) {
  const auto kept = downloads() / "kept.txt";
  zone_.marks[kept] = {'o', 'l', 'd'};
  finish("u1", kept, true);
  EXPECT_EQ(zone_.marks[kept], (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  // The mark that was already there is not even rewritten with the same bytes: no write happens at
  // all.
  EXPECT_EQ(zone_.writes, 0);

  // A refused mark is not a failed download. setup.exe is still announced as finished, and
  // can_open is false because of its type.
  zone_.refuse_write = "Operation not supported (os error 95)";
  finish("u2", downloads() / "setup.exe", true);
  const auto finished = events(kDownloadFinishedEvent);
  ASSERT_EQ(finished.size(), 2U);
  EXPECT_EQ(finished[1]["file_name"], "setup.exe");
  EXPECT_EQ(finished[1]["can_open"], false);
}

TEST_F(DownloadHandlerTest, AFileTheSystemTakesForCodeCannotBeOpened) {
  const auto file = downloads() / "notes.dat";
  // Only notes.dat is declared to be code, so the second download shows that the verdict belongs
  // to one file and does not carry over.
  memory_.opener.treat_as_code(file);
  finish("u1", file, true);
  finish("u2", downloads() / "notes.pdf", true);
  const auto finished = events(kDownloadFinishedEvent);
  ASSERT_EQ(finished.size(), 2U);
  EXPECT_EQ(finished[0]["can_open"], false);
  EXPECT_EQ(finished[1]["can_open"], true);
}

TEST_F(DownloadHandlerTest, ASavedFileLosesAnyExecutableBit) {
  const auto file = downloads() / "tool.bin";
  fs::create_directories(downloads());
  std::ofstream(file) << "#!/bin/sh\n";
  // The file starts as 0711. All three executable bits must go while the owner's read bit stays.
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // The file is already in place with its permissions, so finish is told not to write it again.
  finish("u", file, true, false);
  const auto perms = fs::status(file).permissions();
  EXPECT_EQ(perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
            fs::perms::none);
  EXPECT_NE(perms & fs::perms::owner_read, fs::perms::none);
}

TEST_F(DownloadHandlerTest, FailuresNameTheKnownPathOrNothing) {
  // Success without any path, for a URL never requested.
  finish("never-requested", std::nullopt, true);
  // A failure without its own path uses the destination recorded at the request.
  const auto chosen = request("u1", "la\xE2\x80\xAEst.pdf");
  finish("u1", std::nullopt, false);
  // A failure with its own path.
  finish("u2", downloads() / "own.zip", false);
  const auto failed = events(kDownloadFailedEvent);
  ASSERT_EQ(failed.size(), 3U);
  // Success without a path counts as a failure, because there is no file to record. The payload
  // still carries file_name, as an empty string.
  EXPECT_EQ(memory_.shell.emitted[0].payload, R"({"file_name":""})");
  EXPECT_EQ(failed[1]["file_name"], "last.pdf");
  EXPECT_EQ(failed[2]["file_name"], "own.zip");
  EXPECT_TRUE(events(kDownloadFinishedEvent).empty());
  EXPECT_TRUE(zone_.marks.empty());
  (void)chosen;
}

TEST_F(DownloadHandlerTest, TheCompletionsOwnPathWinsAndEntriesAreTakenOnce) {
  request("same", "first.txt");
  request("same", "second.txt");  // replaces the first entry
  // The entry is looked up by URL alone. The first completion takes it out of the map, so the
  // second one for the same URL finds nothing.
  finish("same", std::nullopt, false);
  finish("same", std::nullopt, false);  // nothing left: no path known
  const auto failed = events(kDownloadFailedEvent);
  ASSERT_EQ(failed.size(), 2U);
  EXPECT_EQ(failed[0]["file_name"], "second.txt");
  EXPECT_EQ(failed[1]["file_name"], "");

  request("other", "entry.txt");
  // The completion names a different file from the one chosen at the request, and the completion's
  // path is the one announced.
  finish("other", downloads() / "actual.txt", true);
  EXPECT_EQ(events(kDownloadFinishedEvent).at(0)["file_name"], "actual.txt");
}

TEST_F(DownloadHandlerTest, DownloadsInProgressKeepTheirNamesFromEachOther) {
  EXPECT_EQ(request("a", "same.txt"), downloads() / "same.txt");
  // finish has not yet written same.txt when b asks, so the name is held by the download still in
  // progress.
  EXPECT_EQ(request("b", "same.txt"), downloads() / "same (1).txt");
  finish("a", downloads() / "same.txt", true);
  finish("b", downloads() / "same (1).txt", true);
  // Both downloads are over by now. The two names are taken by the files they left in the folder,
  // so c gets the next number.
  EXPECT_EQ(request("c", "same.txt"), downloads() / "same (2).txt");
}

TEST_F(DownloadHandlerTest, TheSixtyFifthDownloadPushesOutTheOldest) {
  std::vector<std::string> ids;
  for (int i = 0; i < 65; ++i) {
    finish("u" + std::to_string(i), downloads() / ("f" + std::to_string(i) + ".txt"), true);
    ids.push_back(events(kDownloadFinishedEvent).back()["id"]);
  }
  // The list keeps 64 entries. Adding u64 as the 65th drops u0, while u1 is still found.
  EXPECT_FALSE(completed().find(ids[0]));
  EXPECT_EQ(completed().find(ids[1]), downloads() / "f1.txt");
  EXPECT_EQ(completed().find(ids[64]), downloads() / "f64.txt");
  // unique only finds equal neighbours, so the ids are sorted first. This destroys their order and
  // must come after the lookups by index.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

TEST_F(DownloadHandlerTest, PoisonedLocksLoseTheirEntryButNotTheDownload) {
  completed().entries.poison_for_testing();
  finish("u", downloads() / "lost.txt", true);
  EXPECT_TRUE(memory_.shell.emitted.empty());  // neither finished nor failed

  // On a poisoned map, insert stores nothing and take returns nothing; neither throws.
  ActiveDownloads active;
  active.entries_for_testing().poison_for_testing();
  active.insert("u", "x");
  EXPECT_FALSE(active.take("u"));
}

TEST_F(DownloadHandlerTest, APoisonedActiveMapLeavesOnlyTheCompletionsOwnPath) {
  ActiveDownloads active;
  active.entries_for_testing().poison_for_testing();
  DownloadEvent requested{DownloadEvent::Kind::kRequested, "u", fs::path("p.txt"), false};
  EXPECT_TRUE(on_download_event(*app_, active, zone_, requested));
  // The destination is still moved into the Downloads folder. Only remembering it fails, so the
  // completion below, which has no path of its own, is announced without a name.
  EXPECT_EQ(*requested.destination, downloads() / "p.txt");
  DownloadEvent ended{DownloadEvent::Kind::kFinished, "u", std::nullopt, false};
  EXPECT_TRUE(on_download_event(*app_, active, zone_, ended));
  EXPECT_EQ(events(kDownloadFailedEvent).at(0)["file_name"], "");
}

TEST_F(DownloadHandlerTest, FileNamesReachThePageClean) {
  const std::string name = std::string(300, 'n') + ".pdf";
  // With U+202E in place the name would be displayed as if it ended in "exe.pdf". The cleaned name
  // shows the real .exe ending, and can_open is false.
  finish("u1",
         downloads() /
             "in\xE2\x80\x8Fvoice\xE2\x80\xAE"
             "fdp.exe",
         true);
  // The name has 304 characters, more than common file systems accept, so no file is written. The
  // announced name is cut to 255, which loses the extension.
  finish("u2", downloads() / name, true, false);
  const auto finished = events(kDownloadFinishedEvent);
  ASSERT_EQ(finished.size(), 2U);
  EXPECT_EQ(finished[0]["file_name"], "invoicefdp.exe");
  EXPECT_EQ(finished[0]["can_open"], false);
  EXPECT_EQ(finished[1]["file_name"], std::string(255, 'n'));
}

TEST_F(DownloadHandlerTest, TheHandlerDoesNotKeepTheApplicationAlive) {
  std::weak_ptr<shell::App> weak = app_;
  app_.reset();
  // Holds only if the installed handler keeps no owning reference to the app.
  EXPECT_TRUE(weak.expired());
  DownloadEvent event{DownloadEvent::Kind::kRequested, "u", fs::path("x.txt"), false};
  EXPECT_TRUE(handlers_.on_download(event));
  // Without an app the handler still returns true but leaves the proposal as it was.
  EXPECT_EQ(*event.destination, "x.txt");
}

// An app whose data folder works over a memory backend, its Downloads folder in the memory tree.
class DownloadHandlerOverThePort : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_.folders.local = tmp_.path();
    memory_.folders.downloads_folder = folder_;
    // Creates the data folder in the memory tree too, since the real temporary folder is not
    // visible there.
    ASSERT_TRUE(create_private_folder(tmp_.path(), files_));
  }
  // Each test calls this after SetUp has set the folders, and must keep the returned handle while
  // it sends events.
  shell::AppHandle app() {
    shell::AppBuilder builder(ports_, data_);
    builder.manage(std::make_shared<CompletedDownloads>());
    return *builder.build(context::Context{});
  }

  quelt::testing::TempDir tmp_;
  quelt::testing::MemoryFileOps files_;
  platform::memory::MemoryPlatform memory_;
  const fs::path folder_ = tmp_.path() / "home" / "Downloads";
  platform::Platform ports_ = memory_.ports();
  // data_ is given files_, which is why files_ is declared above it. The app reaches the memory
  // tree through this object.
  boot_guard::DataFolder data_{memory_.folders, memory_.clock, "com.queltmail.desk", files_};
  platform::memory::MemoryZoneMark zone_;
  ActiveDownloads active_;
};

// Free names and executable bits are found and changed through the data folder's file port:
// "report.pdf" is taken and the saved file has executable bits in the memory tree, while the
// real disk has no Downloads folder at all.
TEST_F(DownloadHandlerOverThePort, NamesAndPermissionsAreTheFilePortsOnes) {
  ASSERT_TRUE(quelt::testing::put_file(files_, folder_ / "report.pdf", "old"));
  ASSERT_TRUE(quelt::testing::put_file(files_, folder_ / "tool.bin", "#!/bin/sh\n", 0755));
  auto handle = app();

  DownloadEvent requested{DownloadEvent::Kind::kRequested, "u1", fs::path("report.pdf"), false};
  EXPECT_TRUE(on_download_event(*handle, active_, zone_, requested));
  EXPECT_EQ(*requested.destination, folder_ / "report (1).pdf");

  // This URL was never requested, so the path comes from the completion alone.
  DownloadEvent saved{DownloadEvent::Kind::kFinished, "u2", folder_ / "tool.bin", true};
  EXPECT_TRUE(on_download_event(*handle, active_, zone_, saved));
  const auto status = files_.status(folder_ / "tool.bin");
  ASSERT_TRUE(status);
  // 0755 without its three executable bits is 0644; the read and write bits are untouched.
  EXPECT_EQ(status->mode, 0644U);
  EXPECT_FALSE(fs::exists(folder_));
}

// A missing Downloads folder is made through the port too, with the mode a user's folders get.
TEST_F(DownloadHandlerOverThePort, AMissingDownloadsFolderIsMadeThroughThePort) {
  auto handle = app();
  DownloadEvent requested{DownloadEvent::Kind::kRequested, "u1", fs::path("report.pdf"), false};
  EXPECT_TRUE(on_download_event(*handle, active_, zone_, requested));
  EXPECT_EQ(*requested.destination, folder_ / "report.pdf");
  // Neither level exists beforehand, so both "home" and "Downloads" must have been made, each with
  // mode 0755.
  for (const auto& made : {folder_.parent_path(), folder_}) {
    const auto status = files_.status(made);
    ASSERT_TRUE(status) << made;
    EXPECT_EQ(status->type, FileType::kFolder);
    EXPECT_EQ(status->mode, 0755U);
  }
  EXPECT_FALSE(fs::exists(folder_.parent_path()));
}

}  // namespace
}  // namespace quelt::downloads
