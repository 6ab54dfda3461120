#pragma once
// The file port's contract, written once and run on every backend: the atomic write, the
// device's key files, the boot log and the markers, each with faults injected into the
// backend's calls. A suite instantiates it with a function that answers the backend:
//
//   INSTANTIATE_TEST_SUITE_P(System, FileOpsContract,
//                            ::testing::Values(FileOpsBackend{"linux", &system_file_ops}),
//                            backend_name);
//
// Built by the main build and by the Windows cross build (run under wine), so it uses nothing
// but the port, the core code under test and the standard library. Files are set up and looked
// at through the backend under test, so that a backend without a disk (the memory one) shows
// the same; only the final removal goes to the disk, where there is nothing for such a backend.

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "boot_guard/data_folder.hpp"
#include "device/storage/device_context.hpp"
#include "device/storage/key_files.hpp"
#include "support/faulty_file_ops.hpp"
#include "util/atomic_file.hpp"
#include "util/file_ops.hpp"

namespace quelt::testing {

struct FileOpsBackend {
  const char* name;
  FileOps& (*backend)();
};

inline std::string backend_name(const ::testing::TestParamInfo<FileOpsBackend>& param) {
  return param.param.name;
}

class FileOpsContract : public ::testing::TestWithParam<FileOpsBackend> {
 protected:
  // The fakes a device and a data folder need besides files.
  class Folders final : public platform::KnownFolders {
   public:
    explicit Folders(std::filesystem::path local) : local_(std::move(local)) {}
    std::optional<std::filesystem::path> local_app_data() override { return local_; }
    std::optional<std::filesystem::path> roaming_app_data() override { return local_; }
    std::optional<std::filesystem::path> downloads() override { return local_; }

   private:
    std::filesystem::path local_;
  };
  class FixedClock final : public platform::Clock {
   public:
    std::chrono::system_clock::time_point wall_now() override {
      return std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'000));
    }
    std::chrono::steady_clock::time_point steady_now() override { return {}; }
    void sleep_for(std::chrono::milliseconds) override {}
  };
  class CountingRandom final : public platform::RandomSource {
   public:
    void fill(std::span<std::uint8_t> out) override {
      for (auto& byte : out) byte = static_cast<std::uint8_t>(++state_ | 1U);
    }

   private:
    std::uint8_t state_ = 0;
  };
  class NoCredentials final : public platform::CredentialStore {
   public:
    Result<std::optional<SecretString>> read(std::string_view, std::string_view) override {
      return fail("no store", ErrorKind::kUnavailable);
    }
    Status write(std::string_view, std::string_view, std::string_view,
                 const SecretString&) override {
      return fail("no store", ErrorKind::kUnavailable);
    }
    Result<bool> remove(std::string_view, std::string_view) override {
      return fail("no store", ErrorKind::kUnavailable);
    }
  };

  FileOps& backend() { return GetParam().backend(); }

  // A fresh folder under the system's temporary one, made through the backend with every
  // folder missing on its way. The local data folder inside it is left to the code under test.
  void SetUp() override {
    std::vector<std::filesystem::path> missing;
    for (auto at = base_; at != at.parent_path(); at = at.parent_path()) {
      auto info = backend().status(at);
      if (info || !is_not_found(info.error())) break;
      missing.push_back(at);
    }
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
      auto made = backend().create_folder(*at, 0700);
      ASSERT_TRUE(made) << at->string() << ": " << made.error().text;
    }
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

  std::filesystem::path local() const { return base_ / "local"; }
  std::filesystem::path folder() const { return local() / "com.queltmail.desk"; }
  std::filesystem::path file(const std::string& name) const { return folder() / name; }
  void make_folder(const std::filesystem::path& path) {
    auto made = backend().create_folder(path, 0700);
    ASSERT_TRUE(made) << made.error().text;
  }
  void put(const std::string& name, const std::string& content) {
    make_folder(local());
    make_folder(folder());
    auto opened = backend().open(file(name), kOpenWrite | kOpenCreate | kOpenTruncate, 0600);
    ASSERT_TRUE(opened) << name << ": " << opened.error().text;
    auto written = backend().write_all(*opened, bytes_of(content));
    ASSERT_TRUE(written) << name << ": " << written.error().text;
    auto closed = backend().close(*opened);
    ASSERT_TRUE(closed) << name << ": " << closed.error().text;
  }
  // The whole content; empty when the file cannot be read.
  std::string read(const std::string& name) {
    auto opened = backend().open(file(name), kOpenRead, 0);
    if (!opened) return {};
    std::string content;
    std::array<std::uint8_t, 4096> chunk{};
    for (;;) {
      auto got = backend().read(*opened, chunk);
      if (!got || *got == 0) break;
      content.append(reinterpret_cast<const char*>(chunk.data()), *got);
    }
    return content;
  }
  // The names in the data folder, sorted; none when it cannot be listed.
  std::vector<std::string> listing() {
    std::vector<std::string> names;
    if (auto listed = backend().list(folder())) {
      for (const auto& name : *listed) names.push_back(name.string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }

  static std::filesystem::path fresh_base() {
    std::random_device seed;
    return std::filesystem::temp_directory_path() /
           ("quelt-contract-" + std::to_string(seed()) + std::to_string(seed()));
  }

  std::filesystem::path base_ = fresh_base();
  Folders folders_{local()};
  FixedClock clock_;
  CountingRandom random_;
  NoCredentials store_;
};

using Op = FaultyFileOps::Op;

// A settings file replaced in one step; a failure of any step before the rename leaves the old
// content and no temporary file, and a folder that cannot be flushed afterwards does not undo
// the write.
TEST_P(FileOpsContract, AnAtomicWriteReplacesAllOrNothing) {
  put("settings.json", "old");
  {
    FaultyFileOps files(backend());
    ASSERT_TRUE(
        write_file_atomically(file("settings.json"), "new", file("settings.json.tmp"), files));
    EXPECT_EQ(read("settings.json"), "new");
    EXPECT_EQ(listing(), std::vector<std::string>{"settings.json"});
  }
  for (const Op op : {Op::kOpen, Op::kWrite, Op::kFsync, Op::kRename}) {
    put("settings.json", "old");
    FaultyFileOps files(backend());
    files.fail_nth(op, 1, EIO);
    auto status =
        write_file_atomically(file("settings.json"), "new", file("settings.json.tmp"), files);
    ASSERT_FALSE(status) << static_cast<int>(op);
    EXPECT_EQ(read("settings.json"), "old") << static_cast<int>(op);
    EXPECT_EQ(listing(), std::vector<std::string>{"settings.json"}) << static_cast<int>(op);
  }
  FaultyFileOps files(backend());
  files.fail_nth(Op::kFsync, 2);  // the folder's
  ASSERT_TRUE(
      write_file_atomically(file("settings.json"), "after", file("settings.json.tmp"), files));
  EXPECT_EQ(read("settings.json"), "after");
  // A leftover temporary makes the exclusive create fail; it is removed with the failure.
  put("settings.json.tmp", "leftover");
  EXPECT_FALSE(write_file_atomically(file("settings.json"), "x", file("settings.json.tmp"), files));
  EXPECT_EQ(listing(), std::vector<std::string>{"settings.json"});
}

// The key files: replaced with the old content shredded through its second name, read back
// within the size bound, removed securely; a failing step leaves the earlier content and no
// temporary or old name behind.
TEST_P(FileOpsContract, KeyFilesAreReplacedReadAndRemoved) {
  FaultyFileOps files(backend());
  boot_guard::DataFolder data(folders_, clock_, "com.queltmail.desk", files);
  device::DeviceContext device{store_, "com.queltmail.desk", data, random_, files};
  const auto target = file("device_identity.bin");

  put("device_identity.bin", "earlier");
  ASSERT_TRUE(device::write_file_atomically(device, target, bytes_of("later")));
  EXPECT_EQ(read("device_identity.bin"), "later");
  EXPECT_EQ(listing(), std::vector<std::string>{"device_identity.bin"});
  // The old content was overwritten through the link before the link went.
  EXPECT_GE(files.count(Op::kWrite), 3);

  for (const Op op : {Op::kOpen, Op::kWrite, Op::kFsync, Op::kRename}) {
    files.fail_nth(op, 1, EIO);
    auto status = device::write_file_atomically(device, target, bytes_of("lost"));
    ASSERT_FALSE(status) << static_cast<int>(op);
    EXPECT_EQ(read("device_identity.bin"), "later") << static_cast<int>(op);
    EXPECT_EQ(listing(), std::vector<std::string>{"device_identity.bin"}) << static_cast<int>(op);
  }

  auto content = device::read_key_file(target, files);
  ASSERT_TRUE(content) << content.error().text;
  ASSERT_TRUE(content->has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>((*content)->data()), (*content)->size()),
            "later");
  auto absent = device::read_key_file(file("missing.bin"), files);
  ASSERT_TRUE(absent) << absent.error().text;
  EXPECT_FALSE(absent->has_value());
  put("giant.bin", std::string(device::kKeyFileReadLimit + 1, 'x'));
  auto giant = device::read_key_file(file("giant.bin"), files);
  ASSERT_FALSE(giant);
  EXPECT_EQ(giant.error().text, "key file too large: giant.bin");
  make_folder(file("folder.bin"));
  auto a_folder = device::read_key_file(file("folder.bin"), files);
  ASSERT_FALSE(a_folder);
  EXPECT_EQ(a_folder.error().kind, ErrorKind::kIo);

  put("device_passphrase.bin", "one");
  put("device_passphrase_00112233445566778899aabbccddeeff.bin", "two");
  put("device_passphrase.txt", "kept");
  EXPECT_TRUE(device::remove_passphrase_files(device));
  EXPECT_TRUE(device::remove_file_securely(device, target));
  EXPECT_TRUE(device::remove_file_securely(device, file("giant.bin")));
  EXPECT_EQ(listing(), (std::vector<std::string>{"device_passphrase.txt", "folder.bin"}));
}

// A temporary file that the restriction cannot restrict is removed and its reason reported.
TEST_P(FileOpsContract, ARestrictionThatFailsAbandonsTheWrite) {
  class RefusingRestriction final : public ForwardingFileOps {
   public:
    using ForwardingFileOps::ForwardingFileOps;
    Status restrict_to_owner(File&, const std::filesystem::path&) override {
      return fail("refused here", ErrorKind::kIo);
    }
  };
  RefusingRestriction files(backend());
  boot_guard::DataFolder data(folders_, clock_, "com.queltmail.desk", files);
  device::DeviceContext device{store_, "com.queltmail.desk", data, random_, files};
  put("device_wrap.key", "earlier");
  auto status = device::write_file_atomically(device, file("device_wrap.key"), bytes_of("later"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text, "could not restrict " + file("device_wrap.tmp").string() +
                                     " to the current account: refused here");
  EXPECT_EQ(read("device_wrap.key"), "earlier");
  EXPECT_EQ(listing(), std::vector<std::string>{"device_wrap.key"});

  // The real restriction of the backend accepts this user's file.
  EXPECT_TRUE(device::restrict_file_to_current_account(file("device_wrap.key"), backend()));
}

// The boot log takes lines, starts afresh past its limit; markers are created, seen, removed;
// a failing write loses the line and nothing else.
TEST_P(FileOpsContract, TheBootLogAndTheMarkers) {
  FaultyFileOps files(backend());
  boot_guard::DataFolder data(folders_, clock_, "com.queltmail.desk", files);
  data.append_boot_log("first");
  data.append_boot_log("second");
  EXPECT_EQ(read("boot.log"), "1765000000 first\n1765000000 second\n");
  files.fail_nth(Op::kWrite, 1);
  data.append_boot_log("lost");
  data.append_boot_log("third");
  EXPECT_EQ(read("boot.log"), "1765000000 first\n1765000000 second\n1765000000 third\n");

  put("boot.log", std::string(boot_guard::kBootLogLimitBytes + 1, 'x'));
  data.append_boot_log("afresh");
  EXPECT_EQ(read("boot.log"), "1765000000 afresh\n");

  EXPECT_FALSE(data.marker_exists(boot_guard::kMarkerCompatMode));
  data.create_marker(boot_guard::kMarkerCompatMode);
  EXPECT_TRUE(data.marker_exists(boot_guard::kMarkerCompatMode));
  EXPECT_EQ(read("compat_mode"), "1");
  data.create_marker(boot_guard::kMarkerCompatMode);
  EXPECT_EQ(read("compat_mode"), "1");
  data.remove_marker(boot_guard::kMarkerCompatMode);
  EXPECT_FALSE(data.marker_exists(boot_guard::kMarkerCompatMode));

  files.fail_always(Op::kOpen);
  data.create_marker(boot_guard::kMarkerStalled);
  EXPECT_FALSE(data.marker_exists(boot_guard::kMarkerStalled));
  EXPECT_EQ(listing(), std::vector<std::string>{"boot.log"});
}

// Only an empty folder is removed by itself; remove_tree takes a folder with what is in it.
TEST_P(FileOpsContract, FoldersAreRemovedEmptyOrAsAWholeTree) {
  put("kept.txt", "x");
  make_folder(file("cache"));
  make_folder(file("cache/inner"));
  put("cache/inner/data", "x");
  make_folder(file("empty"));

  EXPECT_FALSE(backend().remove_folder(file("cache")));
  EXPECT_FALSE(backend().remove_folder(file("kept.txt")));
  auto missing = backend().remove_folder(file("missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found(missing.error())) << missing.error().text;
  EXPECT_TRUE(backend().remove_folder(file("empty")));

  auto removed = remove_tree(backend(), file("cache"));
  EXPECT_TRUE(removed) << removed.error().text;
  EXPECT_TRUE(remove_tree(backend(), file("cache")));
  EXPECT_EQ(listing(), std::vector<std::string>{"kept.txt"});
}

}  // namespace quelt::testing
