// The Linux registry: its file store under concurrent writers and damage, and the values that
// are views onto the desktop's own files, checked with the desktop's own tools (GLib's
// desktop-entry parser and launcher, desktop-file-validate, update-desktop-database).

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "launch_at_login/launch_at_login.hpp"
#include "platform/linux/gobject_ptr_linux.hpp"
#include "platform/linux/processes_linux.hpp"
#include "platform/linux/registry_linux.hpp"
#include "platform/registry_values.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

// posix_spawn takes an explicit environment, so the probe processes are handed this array to
// inherit what the test runs with.
extern char** environ;

namespace quelt::platform::linux_adapter {
namespace {

using Access = Registry::Access;

// The value with the empty name under this key is not kept in the store: it is rendered as, and
// parsed back from, the Exec line of the mailto desktop entry.
constexpr std::string_view kCommandKey =
    "Software\\Classes\\QueltMail.Url.mailto\\shell\\open\\command";
// Its ProgId value is computed from whatever handler lookup the registry was built with, so tests
// steer it through the fixture's handler.
constexpr std::string_view kUserChoiceKey =
    "Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\mailto\\UserChoice";
// The value named after the product, "Quelt Mail", stands for the autostart desktop entry.
constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Holds the on/off switch as binary data, where a first byte of 0x03 means off and 0x02 means on.
// It is derived from the autostart entry, so it can exist only while that entry does.
constexpr std::string_view kApprovalKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Decides whether a missing desktop tool fails a test or skips it. Only the variable's presence
// counts, so CI set to an empty string also answers true.
bool in_ci() { return std::getenv("CI") != nullptr; }

// Runs a program by argument vector; its exit code and everything it printed.
struct Outcome {
  // Stays -1 when the program could not be started, and is also -1 when a signal ended it, so 0
  // means a normal and successful exit.
  int code = -1;
  std::string output;
};
// Runs the program to its end without a shell. With the default flags GLib does not search PATH,
// so argv[0] has to be a path. Standard error is appended after standard output, not interleaved
// with it.
Outcome run(const std::vector<std::string>& argv) {
  // Borrowed pointers into argv's strings, closed by the null that ends an argument vector; argv
  // has to stay unchanged until the spawn returns.
  std::vector<gchar*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<gchar*>(a.c_str()));
  raw.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  Outcome outcome;
  if (g_spawn_sync(nullptr, raw.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                   &status, nullptr) != FALSE) {
    // The status is in wait format, so the exit code has to be extracted, and only when the
    // process really exited.
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.output = std::string(out != nullptr ? out : "") + (err != nullptr ? err : "");
  }
  // g_free accepts null, so both calls also hold when the spawn failed and left the pointers
  // unset.
  g_free(out);
  g_free(err);
  return outcome;
}

// desktop-file-validate's verdict on a written entry: empty when it has nothing to say.
std::optional<std::string> validation_problems(const std::filesystem::path& entry) {
  const std::filesystem::path tool = "/usr/bin/desktop-file-validate";
  // No value means the tool is absent, which callers must tell apart from the empty string of a
  // passing entry.
  if (!std::filesystem::exists(tool)) return std::nullopt;
  const auto outcome = run({tool.string(), entry.string()});
  // Output with exit code 0 still counts as a problem, so mere warnings fail the check too.
  if (outcome.code == 0 && outcome.output.empty()) return std::string();
  return "exit " + std::to_string(outcome.code) + ": " + outcome.output;
}

// Gives each test a private tree: config holds the store, the autostart entry and mimeapps.list,
// data holds the user's applications, and system holds installed ones. Tests change files there
// directly and then look through the registry, or the other way round.
class LinuxRegistryTest : public ::testing::Test {
 protected:
  LinuxRegistryTest() {
    // Only the system folder exists beforehand. The config and data folders are left for the
    // registry to create, which some tests check for.
    std::filesystem::create_directories(tmp.path() / "system" / "applications");
    registry = make();
  }

  // Reads the desktops and handler members at the time of the call. A test that changes either has
  // to call make() again before the registry sees it.
  LinuxRegistryOptions options() const {
    LinuxRegistryOptions options;
    options.store_folder = tmp.path() / "config" / "com.queltmail.desk";
    options.places.data_home = tmp.path() / "data";
    options.places.data_dirs = {tmp.path() / "system"};
    options.places.config_home = tmp.path() / "config";
    options.places.desktops = desktops;
    options.places.identifier = "com.queltmail.desk";
    options.places.product_name = "Quelt Mail";
    options.places.mailto_prog_id = "QueltMail.Url.mailto";
    if (handler) {
      // The handler is captured by copy, so reassigning the member does not alter a registry
      // already built. It can express a found handler or none; a failing lookup has to be set on
      // the options directly, as one test does.
      options.places.current_mailto_handler = [handler = handler]() -> HandlerLookup {
        return handler();
      };
    }
    options.update_desktop_database = "/usr/bin/update-desktop-database";
    return options;
  }
  // Builds another instance over the same files. What it knows of earlier writes can only come
  // from disk, which is how tests imitate a restart or a second program.
  std::unique_ptr<LinuxRegistry> make() {
    return std::make_unique<LinuxRegistry>(options(), processes);
  }

  // Creates the key when needed, then sets a text value. Either step's failure is returned, so a
  // refusal can come from the key or from the value.
  Status set_text(std::string_view key_path, std::string_view name, std::string_view text) {
    auto key = registry->create_key(key_path);
    if (!key) return fail(std::move(key.error()));
    return (*key)->set_value(name, RegistryType::kString, registry_text_bytes(text));
  }
  // A missing key and a missing value both come back as nullopt. Tests that must tell them apart
  // call open_key themselves.
  std::optional<std::string> text(std::string_view key_path, std::string_view name) {
    auto key = registry->open_key(key_path, Access::kRead);
    if (!key) return std::nullopt;
    auto value = (*key)->query_value(name);
    return value ? registry_text(*value) : std::nullopt;
  }

  // The name is the identifier plus "-mailto.desktop", and it is also the id by which the
  // desktop's lists refer to this entry.
  std::filesystem::path mailto_entry() const {
    return tmp.path() / "data" / "applications" / "com.queltmail.desk-mailto.desktop";
  }
  std::filesystem::path autostart_entry() const {
    return tmp.path() / "config" / "autostart" / "com.queltmail.desk.desktop";
  }
  std::filesystem::path mimeapps() const { return tmp.path() / "config" / "mimeapps.list"; }
  // Replaces the whole content and creates missing parent folders. The stream is a temporary, so
  // the file is flushed and closed by the end of the statement, before a registry reads it.
  void write(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  // Makes the id count as an installed mail client. The Exec line names a program that exists
  // because GLib rejects an entry whose program it cannot find.
  void install(const std::string& id) {
    write(tmp.path() / "system" / "applications" / id,
          "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\n"
          "MimeType=x-scheme-handler/mailto;\n");
  }

  // Members are destroyed in reverse order, so the registry goes first, then the processes object
  // given to its constructor, and the folder with their files last.
  quelt::testing::TempDir tmp;
  LinuxProcesses processes;
  std::vector<std::string> desktops;
  std::function<std::optional<std::string>()> handler;
  std::unique_ptr<LinuxRegistry> registry;
};

TEST_F(LinuxRegistryTest, TheStoreIsOnePrivateFileThatOutlivesTheInstance) {
  ASSERT_TRUE(set_text("Software\\Quelt Test", "v", "kept"));
  const auto store = tmp.path() / "config" / "com.queltmail.desk" / "registry.json";
  ASSERT_TRUE(std::filesystem::exists(store));
  // An exact comparison with 0600: one extra group or other bit fails it, and so would a missing
  // owner bit.
  EXPECT_EQ(std::filesystem::status(store).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(
      std::filesystem::status(store.parent_path()).permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_all);
  // A fresh instance has nothing in memory, so the value read next has to come from the file.
  registry = make();
  // Written as "Software\\Quelt Test" and "v", read back in other letter case: key paths and value
  // names are matched without regard to case, and this has to hold for a store loaded from disk.
  EXPECT_EQ(text("software\\quelt test", "V"), "kept");
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(store.parent_path())) {
    EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
  }
}

TEST_F(LinuxRegistryTest, ADamagedStoreIsReportedAndNeverOverwritten) {
  ASSERT_TRUE(set_text("Software\\Quelt Test", "v", "x"));
  const auto store = tmp.path() / "config" / "com.queltmail.desk" / "registry.json";
  // Three depths of damage: JSON cut off in the middle, valid JSON of the wrong shape, and the
  // right shape with value data that cannot be decoded. A check of the syntax alone would let the
  // last two through.
  for (const std::string& damage : {std::string("{\"keys\":[{\"path\":"), std::string("[]"),
                                    std::string("{\"keys\":[{\"path\":\"a\",\"values\":[{\"name\":"
                                                "\"v\",\"type\":1,\"data\":\"!!\"}]}]}")}) {
    write(store, damage);
    auto opened = registry->open_key("Software\\Quelt Test", Access::kRead);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text, "The configuration registry database is corrupt. (0x800703F1)");
    // Creating a key is the dangerous path, since saving a store that was taken for empty would
    // wipe out whatever could still be rescued from the file.
    auto created = registry->create_key("Software\\Other");
    ASSERT_FALSE(created);
    // Compared byte for byte after a failed read and a failed write, so neither may repair,
    // truncate or replace the file.
    EXPECT_EQ(quelt::testing::read_file(store), damage);
  }
  // A folder in the store's place cannot be read either.
  std::filesystem::remove(store);
  // The fixture's own store file was removed just before, as a folder cannot be created where a
  // file stands.
  std::filesystem::create_directories(store);
  EXPECT_FALSE(registry->create_key("Software\\Other"));
  EXPECT_TRUE(std::filesystem::is_directory(store));
}

// Planted in the store's place: refused at once as damaged, never waited on or read whole.
TEST_F(LinuxRegistryTest, AFifoALinkOrAGiantInTheStoresPlaceIsDamage) {
  ASSERT_TRUE(set_text("Software\\Quelt Test", "v", "x"));
  const auto store = tmp.path() / "config" / "com.queltmail.desk" / "registry.json";
  // Each plant defeats a plain read in its own way: opening a FIFO waits for a writer, /dev/zero
  // has no end, and the sparse file claims a size no reader should load. The lambdas capture
  // nothing, so they convert to function pointers.
  const std::pair<const char*, void (*)(const std::filesystem::path&)> plants[] = {
      {"fifo", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero",
       [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"64 GiB sparse file",
       [](const std::filesystem::path& p) {
         std::ofstream(p).close();
         // Growing an empty file leaves a hole, so 64 GiB takes up almost no disk space. The cast
         // comes before the shift because 64 << 30 is 2^36, too large for a 32-bit int.
         std::filesystem::resize_file(p, std::uintmax_t{64} << 30);
       }},
  };
  for (const auto& [name, plant] : plants) {
    // Removes the plant of the previous round, or the good store in the first one. For the
    // symbolic link this deletes the link and not its target.
    std::filesystem::remove(store);
    plant(store);
    auto opened = registry->open_key("Software\\Quelt Test", Access::kRead);
    ASSERT_FALSE(opened) << name;
    EXPECT_EQ(opened.error().text, "The configuration registry database is corrupt. (0x800703F1)")
        << name;
  }
}

// A holder of the lock that never lets go (a stuck instance) costs a bounded wait, not a
// frozen caller.
TEST_F(LinuxRegistryTest, TheLockIsWaitedForUntilItsDeadlineOnly) {
  // The first write creates the folder and the lock file, which the open without O_CREAT below
  // depends on.
  ASSERT_TRUE(set_text("Software\\Quelt Test", "v", "x"));
  // The this-> is required: inside its own initializer the bare name would already mean the local
  // variable.
  auto options = this->options();
  // With two calls in the reader, a working deadline costs roughly 400 ms, far below the 30
  // seconds (600 rounds of 50 ms) the test is prepared to wait.
  options.lock_deadline = std::chrono::milliseconds(200);
  LinuxRegistry waiting(std::move(options), processes);
  const auto lock_path = tmp.path() / "config" / "com.queltmail.desk" / "registry.lock";
  // A flock belongs to the open file description, so this separate open conflicts with the
  // registry's own even inside one process, and can play the part of another instance.
  const int holder = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  // Atomic because the reader thread sets it while this thread polls it.
  std::atomic<bool> returned{false};
  std::thread reader([&] {
    EXPECT_FALSE(waiting.open_key("Software\\Quelt Test", Access::kRead));
    EXPECT_FALSE(waiting.create_key("Software\\Other"));
    returned = true;
  });
  // Not a timing check: without a deadline the reader would wait for as long as the lock is
  // held, which is until it has returned.
  for (int i = 0; i < 600 && !returned; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Taken before the lock is released. Read afterwards, it could be true for a reader that had
  // only been set free by the close.
  const bool returned_under_the_lock = returned;
  ::close(holder);
  // Joined only after the lock is free, so that a reader without a deadline can still finish and
  // the test fails instead of hanging.
  reader.join();
  EXPECT_TRUE(returned_under_the_lock);
  // The same instance works again once the lock is free, so running into the deadline leaves it
  // usable.
  EXPECT_TRUE(waiting.open_key("Software\\Quelt Test", Access::kRead));
}

TEST_F(LinuxRegistryTest, WithoutARoamingFolderOnlyTheViewsAreThere) {
  auto options = this->options();
  // An empty store folder means there is no file to keep keys in, and creating any key is then
  // refused.
  options.store_folder.clear();
  LinuxRegistry bare(std::move(options), processes);
  EXPECT_FALSE(bare.create_key("Software\\Quelt Test"));
  EXPECT_FALSE(bare.open_key("Software\\Quelt Test", Access::kRead));
  auto run_key = bare.create_key(kRunKey);  // creating needs the file
  EXPECT_FALSE(run_key);
}

// Writers in several threads, each with an instance of its own, lose nothing.
TEST_F(LinuxRegistryTest, ConcurrentWritersLoseNoWrite) {
  // Six threads with 50 writes each make 300 values that must all be in the one file at the end.
  constexpr int kThreads = 6;
  constexpr int kWrites = 50;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      // An instance per thread keeps the threads from sharing a registry object, so only the lock
      // and the file on disk can order their writes.
      auto own = make();
      auto key = own->create_key("Software\\Quelt Test");
      if (!key) {
        ++failures;
        return;
      }
      for (int i = 0; i < kWrites; ++i) {
        // Thread 2's eighth write is named "2-7". No name is used twice, so a write lost to
        // another thread shows as a missing value and cannot be hidden by a later one.
        const auto name = std::to_string(t) + "-" + std::to_string(i);
        // The key was opened once before the loop while other writers keep changing the file. Each
        // set_value therefore has to build on the current file; saving an older picture of it
        // would drop the others' values.
        if (!(*key)->set_value(name, RegistryType::kString, registry_text_bytes(name))) ++failures;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kWrites; ++i) {
      const auto name = std::to_string(t) + "-" + std::to_string(i);
      // Each value's text equals its name, so a mix-up between values is caught as well as a loss.
      ASSERT_EQ(text("Software\\Quelt Test", name), name);
    }
  }
}

// The same across processes: each probe writes its own values through the real store.
TEST_F(LinuxRegistryTest, ConcurrentProcessesLoseNoWrite) {
  // Four processes with 60 writes each, 240 values in all.
  constexpr int kProcesses = 4;
  constexpr int kWrites = 60;
  const std::string folder = (tmp.path() / "config" / "com.queltmail.desk").string();
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const std::string prefix = "p" + std::to_string(p) + "-";
    const std::string count = std::to_string(kWrites);
    // The probe gets the store folder, a name prefix and a count. The casts only satisfy the
    // signature, and the strings pointed to have to live until posix_spawn returns.
    std::vector<char*> argv = {const_cast<char*>(QUELT_REGISTRY_PROBE),
                               const_cast<char*>(folder.c_str()), const_cast<char*>(prefix.c_str()),
                               const_cast<char*>(count.c_str()), nullptr};
    pid_t child = 0;
    // posix_spawn returns the error number itself, so 0 is the only success. All probes are
    // started before the first is waited for, which makes them overlap.
    ASSERT_EQ(posix_spawn(&child, QUELT_REGISTRY_PROBE, nullptr, nullptr, argv.data(), environ), 0);
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code is meaningful only after WIFEXITED, so a probe ended by a signal counts as a
    // failure too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  registry = make();
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kWrites; ++i) {
      const auto name = "p" + std::to_string(p) + "-" + std::to_string(i);
      // The probes name their values prefix plus index and store that name as the text, for
      // example "p3-59", so the parent can rebuild every expected value.
      ASSERT_EQ(text("Software\\Probe", name), name);
    }
  }
}

TEST_F(LinuxRegistryTest, TheMailClientCommandIsTheMailtoDesktopEntry) {
  // With no entry on disk the key itself is absent, not just its value.
  EXPECT_FALSE(registry->open_key(kCommandKey, Access::kRead));
  // The quoted "%1" of the registry form has to become a bare %u in the Exec line and turn back
  // into "%1" when read. The space in the path is what keeps the program quoted in the entry.
  const std::string command = R"("/opt/quelt mail/quelt-mail" "%1")";
  ASSERT_TRUE(set_text(kCommandKey, "", command));
  EXPECT_EQ(quelt::testing::read_file(mailto_entry()),
            "[Desktop Entry]\nType=Application\nName=Quelt Mail\n"
            "Exec=\"/opt/quelt mail/quelt-mail\" %u\nTerminal=false\nNoDisplay=true\n"
            "MimeType=x-scheme-handler/mailto;\n");
  // Unlike the store with its 0600, the entry is readable by everyone, as a desktop entry is read
  // by other programs.
  EXPECT_EQ(std::filesystem::status(mailto_entry()).permissions() & std::filesystem::perms::all,
            static_cast<std::filesystem::perms>(0644));
  EXPECT_EQ(text(kCommandKey, ""), command);
  // Writing the same again leaves the file alone, as it does the store.
  struct stat entry_before {};
  ::stat(mailto_entry().c_str(), &entry_before);
  // This first write comes before the store is stat'ed, so that the repeat further down is the
  // only store write between the two measurements and changes nothing.
  ASSERT_TRUE(set_text("Software\\Quelt Test", "same", "x"));
  const auto store = tmp.path() / "config" / "com.queltmail.desk" / "registry.json";
  struct stat store_before {};
  ::stat(store.c_str(), &store_before);
  ASSERT_TRUE(set_text(kCommandKey, "", command));
  ASSERT_TRUE(set_text("Software\\Quelt Test", "same", "x"));
  struct stat entry_after {};
  ::stat(mailto_entry().c_str(), &entry_after);
  struct stat store_after {};
  ::stat(store.c_str(), &store_after);
  // A file replaced by renaming a new one over it would show another inode number, so equal
  // numbers mean that neither the entry nor the store was replaced.
  EXPECT_EQ(entry_before.st_ino, entry_after.st_ino);
  EXPECT_EQ(store_before.st_ino, store_after.st_ino);
  // The registration never names a default handler.
  EXPECT_FALSE(std::filesystem::exists(mimeapps()));

  // The entry is the value: removing one removes the other.
  auto key = registry->open_key(kCommandKey, Access::kReadWrite);
  ASSERT_TRUE(key);
  ASSERT_TRUE((*key)->delete_value(""));
  EXPECT_FALSE(std::filesystem::exists(mailto_entry()));
  // The key handle outlives the value: after the deletion it still answers and reports that
  // nothing is there.
  EXPECT_FALSE((*key)->query_value(""));
  // A value of another type cannot be an entry.
  auto refused = (*key)->set_value("", RegistryType::kBinary, std::vector<std::uint8_t>{1});
  ASSERT_FALSE(refused);
  // The refusal carries the Windows wording and code, so callers can treat it like one from the
  // Windows registry.
  EXPECT_EQ(refused.error().text, "The parameter is incorrect. (0x80070057)");
}

TEST_F(LinuxRegistryTest, AnEntryEditedByHandReadsAsItStands) {
  write(mailto_entry(),
        "[Desktop Entry]\nType=Application\nName=X\nExec=/usr/bin/other --flag %U\n");
  // The reading is normalized, not copied: the program gains quotes, the option stays bare, and
  // %U, like %u, is given as "%1".
  EXPECT_EQ(text(kCommandKey, ""), R"("/usr/bin/other" --flag "%1")");
  write(mailto_entry(), "[Desktop Entry]\nType=Application\nName=X\nExec=\"unclosed\n");
  // An Exec line whose quoting cannot be parsed is handed back as it stands, so the reader sees a
  // foreign command and not an absent one.
  EXPECT_EQ(text(kCommandKey, ""), "\"unclosed");
  write(mailto_entry(), "not a desktop entry");
  // Without the [Desktop Entry] group there is no command to show, and the key counts as absent
  // although the file exists.
  EXPECT_FALSE(registry->open_key(kCommandKey, Access::kRead));
}

// The program's quoting of awkward paths survives GLib's own reading and launching of the
// entries, and desktop-file-validate accepts them.
TEST_F(LinuxRegistryTest, AwkwardProgramPathsRoundTripThroughGlib) {
  // Most names hold a character with a meaning in an Exec line or in a desktop file's strings.
  // Quotes, dollars, backticks and backslashes need escaping, a percent sign has to be doubled,
  // and "%u" inside a path must not be taken for the placeholder.
  const std::vector<std::string> names = {
      "plain",       "with space",  "quote\"d",  "dollar$HOME",  "back`tick`",     "per%cent %u",
      "back\\slash", "caf\xC3\xA9", "tab\there", "single'quote", "semi;colon&amp",
  };
  const auto out = tmp.path() / "argv.out";
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // The suffix adds a space, so even the plain name yields a path that must be quoted.
    const auto program = tmp.path() / "bin" / (name + " quelt-mail");
    // The script records its own path and each argument, ended by a zero byte so that no character
    // in them is ambiguous. It writes to a .part file and renames it, so the waiting loop below
    // never sees a half-written record.
    write(program,
          "#!/bin/sh\n"
          "for a in \"$0\" \"$@\"; do printf '%s\\000' \"$a\"; done > \"$QUELT_ARGV_OUT.part\"\n"
          "mv \"$QUELT_ARGV_OUT.part\" \"$QUELT_ARGV_OUT\"\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // The path is wrapped in quotes without any escaping, which is the command form the registry
    // has to take apart. For the name with a double quote this puts a quote in the middle of the
    // quoted program.
    const std::string mail_command = "\"" + program.string() + "\" \"%1\"";
    const std::string login_command = "\"" + program.string() + "\" --autostart";
    ASSERT_TRUE(set_text(kCommandKey, "", mail_command));
    ASSERT_TRUE(set_text(kRunKey, "Quelt Mail", login_command));
    // The round trip through the entry has to restore the command exactly, with every escape added
    // for the desktop file removed again.
    EXPECT_EQ(text(kCommandKey, ""), mail_command);
    EXPECT_EQ(text(kRunKey, "Quelt Mail"), login_command);

    for (const auto& entry : {mailto_entry(), autostart_entry()}) {
      const auto problems = validation_problems(entry);
      // Skips only outside CI; in CI control falls through to the assertion, so a missing tool
      // fails there.
      if (!problems && !in_ci()) GTEST_SKIP() << "desktop-file-validate is not installed";
      ASSERT_TRUE(problems) << "desktop-file-validate is not installed";
      EXPECT_EQ(*problems, "") << quelt::testing::read_file(entry);
    }

    // The percent sign in the address tests that an argument is passed on literally and is not
    // expanded a second time.
    const std::string link = "mailto:someone@example.invalid?subject=a%20b";
    // The link reaches the program by way of the entry's %u, while the autostart entry is launched
    // without a link and has to supply --autostart by itself.
    for (const auto& [entry, expected_argument] :
         {std::pair{mailto_entry(), link},
          std::pair{autostart_entry(), std::string("--autostart")}}) {
      // The record of the previous launch has to go first, or the wait below would end at once on
      // old content.
      std::filesystem::remove(out);
      // GLib returns null for an entry it cannot parse or whose program it cannot find, so this
      // alone already tests the escaping of the path.
      GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(entry.c_str()));
      ASSERT_TRUE(info) << quelt::testing::read_file(entry);
      GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
      // Set on the launch context and not in this process, so only the launched program sees where
      // to write.
      g_app_launch_context_setenv(context.get(), "QUELT_ARGV_OUT", out.c_str());
      GList* uris = nullptr;
      if (entry == mailto_entry()) uris = g_list_append(uris, const_cast<char*>(link.c_str()));
      GError* raw_error = nullptr;
      const bool launched =
          g_app_info_launch_uris(G_APP_INFO(info.get()), uris, context.get(), &raw_error) != FALSE;
      // Takes ownership before the assertion, which would otherwise leave the test without freeing
      // the error.
      GErrorPtr error(raw_error);
      // Frees the list nodes only; the one element borrows the buffer of link.
      g_list_free(uris);
      ASSERT_TRUE(launched) << error_text(error.get(), "?");
      // A launch returns once the program has been started, not when it has finished, so the
      // record has to be waited for, ten seconds at the most.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      const auto seen = quelt::testing::read_file(out);
      // The zero bytes are appended as characters, because a "\0" literal would be taken for an
      // empty string. The match is exact, so an argument too many or a path split at a space fails
      // it.
      EXPECT_EQ(seen, program.string() + '\0' + expected_argument + '\0');
    }
  }
}

TEST_F(LinuxRegistryTest, TheLoginEntryAndTheUsersSwitchAreTheAutostartEntry) {
  namespace login = launch_at_login;
  const auto program = tmp.path() / "bin" / "quelt-mail";
  write(program, "x");
  // The run key has no entry behind it yet, so it is absent and the login state reads as off.
  EXPECT_FALSE(registry->open_key(kRunKey, Access::kRead));
  EXPECT_FALSE(login::is_launch_at_login_enabled(*registry));

  const std::string command = "\"" + program.string() + "\" --autostart";
  ASSERT_TRUE(set_text(kRunKey, "Quelt Mail", command));
  // The path needs no quoting here, so the entry names the program bare although the command had
  // quotes. Hidden and X-GNOME-Autostart-enabled are not written: no switch means on.
  EXPECT_EQ(quelt::testing::read_file(autostart_entry()),
            "[Desktop Entry]\nType=Application\nName=Quelt Mail\nExec=" + program.string() +
                " --autostart\nTerminal=false\n");
  EXPECT_TRUE(login::is_launch_at_login_enabled(*registry));
  EXPECT_FALSE(registry->open_key(kApprovalKey, Access::kRead));  // no switch yet

  // The user switches the entry off on the desktop.
  write(autostart_entry(),
        quelt::testing::read_file(autostart_entry()) + "X-GNOME-Autostart-enabled=false\n");
  // The command is still there, so the answer depends on the switch as well as on the run value.
  EXPECT_FALSE(login::is_launch_at_login_enabled(*registry));
  auto approval = registry->open_key(kApprovalKey, Access::kRead);
  ASSERT_TRUE(approval);
  auto bytes = login::read_run_value(**approval);
  ASSERT_TRUE(bytes);
  // The entry stores only a true or false line, and the registry turns it into the 12 bytes of a
  // Windows approval value whose first byte, 0x03, says off.
  EXPECT_EQ(bytes->size(), 12U);
  EXPECT_EQ((*bytes)[0], 0x03);
  // Rewriting the command keeps the user's switch.
  ASSERT_TRUE(set_text(kRunKey, "Quelt Mail", command));
  // A rewrite therefore has to carry the user's line over from the existing entry; rendering the
  // entry from the command alone would switch the program back on.
  EXPECT_FALSE(login::is_launch_at_login_enabled(*registry));
  // Clearing the switch removes it from the entry.
  login::clear_startup_approval(*registry);
  EXPECT_TRUE(login::is_launch_at_login_enabled(*registry));
  EXPECT_EQ(quelt::testing::read_file(autostart_entry()).find("X-GNOME-Autostart-enabled"),
            std::string::npos);
  write(autostart_entry(), quelt::testing::read_file(autostart_entry()) + "Hidden=true\n");
  // Hidden=true is a second way for the desktop to switch an entry off, and it has to be read as
  // off even without the X-GNOME line.
  EXPECT_FALSE(login::is_launch_at_login_enabled(*registry));
  // Writing the switch through the registry edits the entry too.
  auto writable = registry->open_key(kApprovalKey, Access::kReadWrite);
  ASSERT_TRUE(writable);
  // The first byte, 0x02, says on, and three bytes are enough. The entry still has Hidden=true
  // from the step before, so writing the switch also has to end its effect for the next check to
  // pass.
  ASSERT_TRUE((*writable)->set_value("Quelt Mail", RegistryType::kBinary,
                                     std::vector<std::uint8_t>{0x02, 0, 0}));
  EXPECT_TRUE(login::is_launch_at_login_enabled(*registry));
  EXPECT_NE(quelt::testing::read_file(autostart_entry()).find("X-GNOME-Autostart-enabled=true"),
            std::string::npos);

  // Disabling removes the entry; a second disable finds nothing and succeeds.
  ASSERT_TRUE(login::disable_launch_at_login(*registry));
  EXPECT_FALSE(std::filesystem::exists(autostart_entry()));
  // With the entry gone there is nothing to delete, and disabling still reports success, so
  // callers need not check first.
  EXPECT_TRUE(login::disable_launch_at_login(*registry));
  EXPECT_FALSE(login::is_launch_at_login_enabled(*registry));
  // Without an entry there is no place for a switch.
  auto orphan = registry->create_key(kApprovalKey);
  // Creating the key succeeds even here; it is the write of the value that is refused, since the
  // switch would have to be a line in an entry that does not exist.
  ASSERT_TRUE(orphan);
  EXPECT_FALSE(
      (*orphan)->set_value("Quelt Mail", RegistryType::kBinary, std::vector<std::uint8_t>{3}));
}

// The choice is the handler the desktop resolves, however it came to be the one.
TEST_F(LinuxRegistryTest, TheUserChoiceIsTheHandlerTheDesktopResolves) {
  struct Case {
    std::optional<std::string> handler;
    std::optional<std::string> choice;
  };
  // The program's own entry id is translated to its prog id, and another client's id is passed
  // through unchanged. An empty id is treated like no handler.
  const Case cases[] = {
      {"com.queltmail.desk-mailto.desktop", "QueltMail.Url.mailto"},
      {"other-mail.desktop", "other-mail.desktop"},
      {std::string(), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Captures the case by reference, which holds because the registry built from it is replaced
    // in the next round, or right after the loop, before it is asked again.
    handler = [&c] { return c.handler; };
    registry = make();
    EXPECT_EQ(text(kUserChoiceKey, "ProgId"), c.choice) << c.handler.value_or("none");
    // The key exists exactly when there is a choice, so a caller never finds the key without a
    // ProgId.
    EXPECT_EQ(registry->open_key(kUserChoiceKey, Access::kRead).has_value(), c.choice.has_value());
  }
  handler = [] { return std::optional<std::string>("com.queltmail.desk-mailto.desktop"); };
  registry = make();
  // The choice is the user's: the program cannot write it.
  auto key = registry->open_key(kUserChoiceKey, Access::kReadWrite);
  // Opening for writing is allowed; the refusal comes with the write itself.
  ASSERT_TRUE(key);
  auto refused = (*key)->set_value("ProgId", RegistryType::kString,
                                   registry_text_bytes("QueltMail.Url.mailto"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Access is denied. (0x80070005)");
}

// The program's handler entry must not make it the mail client where the user never chose
// one: a handler the desktop already uses is written down first.
TEST_F(LinuxRegistryTest, TheFirstRegistrationKeepsTheDesktopsCurrentHandler) {
  // Counts the lookups, because registering must ask once at first and not again afterwards.
  int asked = 0;
  handler = [&asked]() -> std::optional<std::string> {
    ++asked;
    return "other-mail.desktop";
  };
  registry = make();
  write(mimeapps(), "[Added Associations]\ntext/html=browser.desktop;\n");
  ASSERT_TRUE(set_text(kCommandKey, "", R"("/q" "%1")"));
  EXPECT_EQ(asked, 1);
  // The group is added after the existing content, which is kept as it was. With the default
  // written down, the new entry cannot win merely by offering itself for mailto.
  EXPECT_EQ(quelt::testing::read_file(mimeapps()),
            "[Added Associations]\ntext/html=browser.desktop;\n"
            "[Default Applications]\nx-scheme-handler/mailto=other-mail.desktop\n");
  // Later registrations find their entry and ask nothing.
  ASSERT_TRUE(set_text(kCommandKey, "", R"("/q" "%1")"));
  // The entry's existence is what marks a registration as a later one. The blocks below therefore
  // delete it before they try another first registration.
  EXPECT_EQ(asked, 1);

  // A choice the user made, which the desktop resolves, is never touched.
  std::filesystem::remove(mailto_entry());
  // The id has to be installed, since a listed default without an entry counts as gone, as the
  // block after this one shows.
  install("mine.desktop");
  handler = [] { return std::optional<std::string>("mine.desktop"); };
  registry = make();
  const std::string chosen = "[Default Applications]\nx-scheme-handler/mailto=mine.desktop\n";
  write(mimeapps(), chosen);
  ASSERT_TRUE(set_text(kCommandKey, "", R"("/q" "%1")"));
  EXPECT_EQ(quelt::testing::read_file(mimeapps()), chosen);

  // A named default that is no longer installed keeps nothing: the handler in use is written
  // ahead of it.
  std::filesystem::remove(mailto_entry());
  handler = [] { return std::optional<std::string>("other-mail.desktop"); };
  registry = make();
  write(mimeapps(), "[Default Applications]\nx-scheme-handler/mailto=gone.desktop;\n");
  ASSERT_TRUE(set_text(kCommandKey, "", R"("/q" "%1")"));
  // The old line had only the uninstalled id. The handler in use goes in front and "gone.desktop"
  // stays behind it, so the user's list loses nothing.
  EXPECT_EQ(quelt::testing::read_file(mimeapps()),
            "[Default Applications]\nx-scheme-handler/mailto=other-mail.desktop;gone.desktop\n");

  // No handler, or the program's own: nothing is written.
  std::filesystem::remove(mailto_entry());
  std::filesystem::remove(mimeapps());
  handler = [] { return std::optional<std::string>("com.queltmail.desk-mailto.desktop"); };
  registry = make();
  ASSERT_TRUE(set_text(kCommandKey, "", R"("/q" "%1")"));
  // Naming the program's own entry as the default would be the very takeover that the registration
  // must avoid, so the list is not even created.
  EXPECT_FALSE(std::filesystem::exists(mimeapps()));

  // A list that cannot be read stops the registration instead of risking the choice.
  std::filesystem::remove(mailto_entry());
  // A folder in place of the list makes it unreadable.
  std::filesystem::create_directories(mimeapps());
  handler = [] { return std::optional<std::string>("other-mail.desktop"); };
  registry = make();
  EXPECT_FALSE(set_text(kCommandKey, "", R"("/q" "%1")"));
  // The list is dealt with before the entry is written, so a failure there leaves no entry behind
  // that could take over the mailto links.
  EXPECT_FALSE(std::filesystem::exists(mailto_entry()));
}

// Both readers of the lists must go on naming the handler the desktop used before the
// program's entry appeared: GIO tries every listed id, xdg-mime only the first id of each list
// (and the first line for the key, where GIO takes the last). Where xdg-mime would not find the
// handler first in a list, it is written first into the user's list.
TEST_F(LinuxRegistryTest, TheFirstRegistrationPinsTheHandlerWhereXdgMimeWouldMissIt) {
  // These two count as installed. The ids starting with "gone" are never installed, so readers of
  // the lists have to pass over them.
  install("other-mail.desktop");
  install("third-mail.desktop");
  const auto user = mimeapps();
  // The name comes from the desktop in lower case plus "-mimeapps.list"; it is looked at because
  // desktops is set to "test" below.
  const auto desktop_list = tmp.path() / "config" / "test-mimeapps.list";
  const auto system_config = tmp.path() / "sysconfig" / "mimeapps.list";
  const auto user_data = tmp.path() / "data" / "applications" / "mimeapps.list";
  const auto system_data = tmp.path() / "system" / "applications" / "mimeapps.list";
  const std::string list = "[Default Applications]\nx-scheme-handler/mailto=";
  struct Case {
    const char* name;
    std::vector<std::pair<std::filesystem::path, std::string>> files;
    std::string handler;
    // True when the handler has to be written into the user's list, false when that list must stay
    // exactly as it was.
    bool pinned;
  };
  // Take "a gone client first": xdg-mime looks at gone-mail only and misses the handler, so it is
  // pinned. In "a later list names it", xdg-mime finds gone-mail in the user's list, goes on, and
  // meets third-mail first in the system's, so nothing is written.
  const Case cases[] = {
      {"the handler first", {{user, list + "other-mail.desktop;\n"}}, "other-mail.desktop", false},
      {"a gone client first",
       {{user, list + "gone-mail.desktop;other-mail.desktop;\n"}},
       "other-mail.desktop",
       true},
      {"the handler first, a gone one after",
       {{user, list + "other-mail.desktop;gone-mail.desktop;\n"}},
       "other-mail.desktop",
       false},
      {"the key twice: xdg-mime reads the first line, GIO the last",
       {{user, list + "gone-mail.desktop\nx-scheme-handler/mailto=other-mail.desktop\n"}},
       "other-mail.desktop",
       true},
      {"an indented header only GIO reads",
       {{user, "  [Default Applications]\nx-scheme-handler/mailto=other-mail.desktop\n"}},
       "other-mail.desktop",
       true},
      {"the desktop's own list, a gone client first",
       {{desktop_list, list + "gone-mail.desktop;other-mail.desktop\n"}},
       "other-mail.desktop",
       true},
      {"the system's configuration names it",
       {{system_config, list + "third-mail.desktop\n"}},
       "third-mail.desktop",
       false},
      {"the system's configuration, a gone client first",
       {{system_config, list + "gone-mail.desktop;third-mail.desktop\n"}},
       "third-mail.desktop",
       true},
      {"the user's applications folder names it",
       {{user_data, list + "other-mail.desktop\n"}},
       "other-mail.desktop",
       false},
      {"the system's applications folder, a gone client first",
       {{system_data, list + "gone-mail.desktop;third-mail.desktop\n"}},
       "third-mail.desktop",
       true},
      {"a later list names it after an earlier gone one",
       {{user, list + "gone-mail.desktop\n"}, {system_config, list + "third-mail.desktop\n"}},
       "third-mail.desktop",
       false},
      {"only an added association",
       {{user, "[Added Associations]\nx-scheme-handler/mailto=third-mail.desktop;\n"}},
       "third-mail.desktop",
       true},
      {"nothing listed", {}, "other-mail.desktop", true},
  };
  desktops = {"test"};
  for (const auto& c : cases) {
    // All five places are emptied each round, because a list left from an earlier case would
    // change which handler is found first.
    for (const auto& file : {user, desktop_list, system_config, user_data, system_data}) {
      std::filesystem::remove(file);
    }
    // Makes every round a first registration; with the entry still there the lists would not be
    // looked at.
    std::filesystem::remove(mailto_entry());
    for (const auto& [file, text] : c.files) write(file, text);
    handler = [&c] { return std::optional<std::string>(c.handler); };
    auto options = this->options();
    // The shared options name no system configuration folder, so the cases that use one need it
    // added here.
    options.places.config_dirs = {tmp.path() / "sysconfig"};
    registry = std::make_unique<LinuxRegistry>(std::move(options), processes);
    const std::string before = std::filesystem::exists(user) ? quelt::testing::read_file(user) : "";

    ASSERT_TRUE(set_text(kCommandKey, "", R"("/q" "%1")")) << c.name;
    ASSERT_TRUE(std::filesystem::exists(mailto_entry())) << c.name;
    const std::string after = std::filesystem::exists(user) ? quelt::testing::read_file(user) : "";
    // Compared in full, and a missing list reads as empty on both sides, so writing an unneeded
    // pin fails here.
    if (!c.pinned) {
      EXPECT_EQ(after, before) << c.name;
      continue;
    }
    // The user's list alone has to satisfy both readers: the first id on the first line for
    // xdg-mime, and the front of the list for GIO. For the case with the key on two lines,
    // correcting only one of them would not do.
    EXPECT_EQ(xdg_mime_first_default(after, kMailtoType), c.handler) << c.name;
    const auto defaults = mimeapps_defaults(after, kMailtoType);
    ASSERT_FALSE(defaults.empty()) << c.name;
    EXPECT_EQ(defaults.front(), c.handler) << c.name;
    // What was listed stays listed, after the handler.
    for (const auto& id : mimeapps_defaults(before, kMailtoType)) {
      // Ids that are not installed have to stay as well.
      EXPECT_NE(std::find(defaults.begin(), defaults.end(), id), defaults.end()) << c.name << id;
    }
  }
}

// Asking the desktop reads other programs' files and may be slow: it never happens while the
// registry lock is held, so no other reader or writer waits for it.
TEST_F(LinuxRegistryTest, TheDesktopIsNeverAskedUnderTheRegistryLock) {
  // Creates the lock file, which the handler below opens without O_CREAT.
  ASSERT_TRUE(set_text("Software\\Quelt Test", "v", "x"));
  const auto lock_path = tmp.path() / "config" / "com.queltmail.desk" / "registry.lock";
  std::vector<bool> free_when_asked;
  // Runs inside the registry's own calls and tests the lock from there. The open is a new one, so
  // a lock held by the registry would make the non-blocking flock fail instead of deadlocking.
  handler = [&]() -> std::optional<std::string> {
    const int probe = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
    const bool free = probe >= 0 && ::flock(probe, LOCK_EX | LOCK_NB) == 0;
    // Closing drops the probe's lock at once, so the registry can take it when the handler
    // returns.
    if (probe >= 0) ::close(probe);
    free_when_asked.push_back(free);
    return "other-mail.desktop";
  };
  registry = make();
  EXPECT_EQ(text(kUserChoiceKey, "ProgId"), "other-mail.desktop");
  // Nothing stored or written so far lies below this key, so whether it exists depends on the
  // user's choice, and opening the parent has to ask the desktop too.
  EXPECT_TRUE(registry->open_key("Software\\Microsoft", Access::kRead));
  ASSERT_TRUE(set_text(kCommandKey, "", R"("/q" "%1")"));
  // Guards the loop below, which would pass without checking anything if the handler had never
  // been asked.
  ASSERT_GE(free_when_asked.size(), 3u);
  for (const bool free : free_when_asked) EXPECT_TRUE(free);

  // And while another process holds the lock, the user's choice still answers at once.
  auto options = this->options();
  // A whole minute, so that a choice that needed the lock would stall and then fail instead of
  // slipping through after a short wait.
  options.lock_deadline = std::chrono::milliseconds(60'000);
  LinuxRegistry waiting(std::move(options), processes);
  const int holder = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  auto key = waiting.open_key(kUserChoiceKey, Access::kRead);
  ASSERT_TRUE(key);
  // Both the opening and the query happen while the lock is held; the checks on the result wait
  // until it is released.
  auto value = (*key)->query_value("ProgId");
  ::close(holder);
  ASSERT_TRUE(value);
  EXPECT_EQ(registry_text(*value), "other-mail.desktop");
}

// A desktop that cannot be asked safely keeps the program's entry away: without knowing the
// handler, its first appearance could make the program the mail client.
TEST_F(LinuxRegistryTest, AHandlerThatCannotBeAskedKeepsTheEntryAway) {
  auto options = this->options();
  // A failed lookup, as distinct from a lookup that found no handler: not knowing has to stop the
  // registration, while knowing there is none does not.
  options.places.current_mailto_handler = []() -> HandlerLookup {
    return fail("the desktop's lists are not regular files", ErrorKind::kIo);
  };
  registry = std::make_unique<LinuxRegistry>(std::move(options), processes);
  EXPECT_FALSE(set_text(kCommandKey, "", R"("/q" "%1")"));
  EXPECT_FALSE(std::filesystem::exists(mailto_entry()));
  EXPECT_FALSE(std::filesystem::exists(mimeapps()));
  auto key = registry->open_key(kUserChoiceKey, Access::kRead);
  // The key may open or not; what matters is that no ProgId is reported when the handler is
  // unknown.
  EXPECT_FALSE(key && (*key)->query_value("ProgId"));
}

// GIO reads the lists, the caches and the entries they name whole, and would wait on a FIFO:
// it is asked only when every one of them is a regular file within the cap, or absent.
TEST_F(LinuxRegistryTest, TheDesktopIsAskedOnlyWhenItsFilesAreSafeToRead) {
  // The same folders the fixture uses, plus a system configuration folder and a desktop named
  // "test", so that every kind of list has a place to be planted in.
  MimeAppsPlaces places{tmp.path() / "config",
                        {tmp.path() / "sysconfig"},
                        tmp.path() / "data",
                        {tmp.path() / "system"},
                        {"test"}};
  // The id "gone" has no .desktop ending on purpose: a file of that bare name is planted below and
  // has to be checked all the same.
  write(mimeapps(), "[Default Applications]\nx-scheme-handler/mailto=gone;other-mail.desktop\n");
  // A dash in an id can stand for a subfolder, so "vendor-mail.desktop" may also be
  // vendor/mail.desktop, the path used by the last plant.
  write(tmp.path() / "system" / "applications" / "mimeinfo.cache",
        "[MIME Cache]\nx-scheme-handler/mailto=vendor-mail.desktop;\n");
  install("other-mail.desktop");
  const auto fifo = [](const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  };
  const auto giant = [](const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p).close();
    std::filesystem::resize_file(p, std::uintmax_t{64} << 30);
  };
  const std::pair<std::filesystem::path, std::function<void(const std::filesystem::path&)>>
      plants[] = {
          {mimeapps(), fifo},
          {tmp.path() / "config" / "test-mimeapps.list", fifo},
          {tmp.path() / "sysconfig" / "mimeapps.list", giant},
          {tmp.path() / "data" / "applications" / "mimeinfo.cache", fifo},
          {tmp.path() / "data" / "applications" / "mimeapps.list", giant},
          {tmp.path() / "system" / "applications" / "defaults.list", fifo},
          // Entries the lists name: as they are, and in a vendor's subfolder.
          {tmp.path() / "data" / "applications" / "gone", fifo},
          {tmp.path() / "system" / "applications" / "vendor" / "mail.desktop", fifo},
      };
  // The untouched tree has to be accepted first, or the refusals below would prove nothing about
  // the plants.
  const auto clean = desktop_mailto_handler(places);
  ASSERT_TRUE(clean) << clean.error().text;
  for (const auto& [where, plant] : plants) {
    // Keeps the real file where a plant takes its place, so that it can be put back and each round
    // tests one plant alone.
    if (std::filesystem::exists(where)) std::filesystem::rename(where, tmp.path() / "aside");
    plant(where);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(desktop_mailto_handler(places)) << where;
    // A refusal has to come from looking at the kind and size of the file; reading 64 GiB first
    // would take longer than this.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << where;
    std::filesystem::remove(where);
    if (std::filesystem::exists(tmp.path() / "aside")) {
      std::filesystem::rename(tmp.path() / "aside", where);
    }
  }
  // With the plants gone the lookup works again, so the refusals came from the files and left
  // nothing behind.
  EXPECT_TRUE(desktop_mailto_handler(places));
}

TEST_F(LinuxRegistryTest, AnnouncingRunsUpdateDesktopDatabaseOnTheApplicationsFolder) {
  if (!std::filesystem::exists("/usr/bin/update-desktop-database")) {
    // In CI the tool is required, so that this test cannot go unrun there without anyone noticing.
    if (in_ci()) FAIL() << "update-desktop-database is not installed";
    GTEST_SKIP() << "update-desktop-database is not installed";
  }
  registry->notify_association_changed();  // no folder yet: nothing to do
  // Announcing must not create the folder just to have something to run the tool on.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "data" / "applications"));
  ASSERT_TRUE(set_text(kCommandKey, "", R"("/opt/q/quelt-mail" "%1")"));
  // The cache is read straight after this call, so it has to return only when the tool has
  // finished.
  registry->notify_association_changed();
  const auto cache =
      quelt::testing::read_file(tmp.path() / "data" / "applications" / "mimeinfo.cache");
  EXPECT_NE(cache.find("x-scheme-handler/mailto=com.queltmail.desk-mailto.desktop;"),
            std::string::npos)
      << cache;
}

TEST_F(LinuxRegistryTest, ThousandsOfCallsLeaveOneConsistentStore) {
  auto key = registry->create_key("Software\\Quelt Stress");
  ASSERT_TRUE(key);
  // Every change is flushed to the disk, so the calls are mostly reads.
  for (int i = 0; i < 3000; ++i) {
    // Only 50 names are used, so values are overwritten and deleted again and again. Writes fall
    // on even i, and therefore only names with an even number ever exist; reads of the odd ones
    // test the missing case.
    const auto name = "v" + std::to_string(i % 50);
    // Of the 3000 rounds 500 write, and 100 of those delete again: at i = 36 "v36" is written and
    // stays, at i = 30 "v30" is written, read back and removed.
    if (i % 6 == 0) {
      ASSERT_TRUE(
          (*key)->set_value(name, RegistryType::kString, registry_text_bytes(std::to_string(i))));
      ASSERT_EQ(registry_text(*(*key)->query_value(name)), std::to_string(i));
      if (i % 30 == 0) {
        ASSERT_TRUE((*key)->delete_value(name));
        ASSERT_FALSE((*key)->query_value(name));
      }
    } else if (auto value = (*key)->query_value(name)) {
      ASSERT_TRUE(registry_text(*value));
    }
  }
  // Counts everything in the store's folder, so a single temporary file left behind by any of the
  // 600 changes would show.
  std::size_t files = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(tmp.path() / "config" / "com.queltmail.desk")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2U);  // registry.json and registry.lock
}

}  // namespace
}  // namespace quelt::platform::linux_adapter
