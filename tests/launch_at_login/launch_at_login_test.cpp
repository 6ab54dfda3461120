/*
 * Checks launch at login against an in-memory platform, so no real registry is touched. A test
 * puts a Run value and an approval value in place, sometimes makes a chosen registry operation
 * fail, calls the function under test, and then looks at what the registry holds or which calls it
 * logged. The approval value is the user's own switch, and it can turn the entry off while the Run
 * value stays. The later tests run the asynchronous change on a real runtime and wait for its
 * answer.
 */
#include "launch_at_login/launch_at_login.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "platform/memory/memory_platform.hpp"
#include "platform/registry_values.hpp"
#include "support/temp_dir.hpp"

namespace quelt::launch_at_login {
namespace {

using platform::RegistryType;
using platform::RegistryValue;

// Each test gets a fresh registry without a Run key, and a process whose executable is an existing
// file.
class LaunchAtLoginTest : public ::testing::Test {
 protected:
  LaunchAtLoginTest() {
    // The folder name holds a space, so the expected command line depends on the quotes around the
    // path.
    exe = tmp.path() / "quelt mail" / "quelt-mail";
    std::filesystem::create_directories(exe.parent_path());
    std::ofstream(exe) << "#!/bin/sh\n";
    memory.process.executable = exe;
  }

  // The exact text expected in the Run value: the quoted path, then the flag.
  std::string command() const { return "\"" + exe.string() + "\" --autostart"; }
  void put_run(std::string_view text, RegistryType type = RegistryType::kString) {
    memory.registry.put_text(kRunKey, kValueName, text, type);
  }
  void put_approval(std::vector<std::uint8_t> bytes, RegistryType type = RegistryType::kBinary) {
    memory.registry.put(kApprovalKey, kValueName, RegistryValue{type, std::move(bytes)});
  }
  bool enabled() { return is_launch_at_login_enabled(memory.registry); }

  quelt::testing::TempDir tmp;
  platform::memory::MemoryPlatform memory;
  std::filesystem::path exe;
};

// Builds the state up one piece at a time, so each answer can be put down to the piece just added.
TEST_F(LaunchAtLoginTest, TheEnabledRule) {
  EXPECT_FALSE(enabled());  // no Run key
  memory.registry.create(kRunKey);
  EXPECT_FALSE(enabled());  // no value
  put_run(command());
  EXPECT_TRUE(enabled());  // no approval key
  memory.registry.create(kApprovalKey);
  EXPECT_TRUE(enabled());  // no approval value

  struct Case {
    std::vector<std::uint8_t> bytes;
    RegistryType type;
    bool on;
  };
  // 0x03 and 0x01 have bit 0 set and switch the entry off; 0x02 and 0xFE do not. One byte is
  // enough to decide, and an empty value counts as on. The last case repeats 0x03 under a type
  // that is not binary, and there it is ignored.
  const Case cases[] = {
      {{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, RegistryType::kBinary, false},
      {{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, RegistryType::kBinary, true},
      {{0x01}, RegistryType::kBinary, false},
      {{0xFE, 0xFF}, RegistryType::kBinary, true},  // only bit 0 of the first byte counts
      {{}, RegistryType::kBinary, true},
      {{0x03, 0, 0, 0}, RegistryType::kDword, true},
  };
  for (const auto& c : cases) {
    put_approval(c.bytes, c.type);
    EXPECT_EQ(enabled(), c.on) << ::testing::PrintToString(c.bytes);
  }
  // An approval key that cannot be read counts as on.
  put_approval({0x03});
  // The value just stored has bit 0 set and would read as off, so a true answer has to come from
  // the failed open.
  memory.registry.fail_when("open", std::string(kApprovalKey), std::nullopt);
  EXPECT_TRUE(enabled());
  memory.registry.clear_failures();

  // A Run value that is not text counts as absent.
  put_run(command(), RegistryType::kBinary);
  EXPECT_FALSE(enabled());
  put_run(command(), RegistryType::kExpandString);
  // Removes the switch left over from the step above, which would keep the entry off whatever the
  // Run value's type.
  memory.registry.erase(kApprovalKey, kValueName);
  EXPECT_TRUE(enabled());
  // The type is text and no switch is left, so only the bytes themselves can make this value count
  // as absent.
  memory.registry.put(kRunKey, kValueName,
                      RegistryValue{RegistryType::kString, {0x00, 0xDC, 0x41, 0x00, 0, 0}});
  EXPECT_FALSE(enabled());
}

TEST_F(LaunchAtLoginTest, TheLocationIsRefusedUnlessItIsAnExistingFileWithUsableText) {
  EXPECT_EQ(login_command_line(memory.process), command());

  struct Case {
    std::string path;
    // Set for the cases that must get past the existence check, so that their characters are what
    // is refused.
    bool create;
    std::string error;
  };
  const auto base = tmp.path().string();
  // Three groups, one per error: a path that is not an absolute path to an existing file, a quote
  // or control character in the path, and bytes that are not valid UTF-8. Some literals are split
  // because a hex escape would otherwise take in the following b as another digit.
  const Case cases[] = {
      {"quelt-mail", false, "the app's location could not be confirmed"},  // relative
      {base + "/missing", false, "the app's location could not be confirmed"},
      {base, false, "the app's location could not be confirmed"},  // a folder
      {base + "/a\"b", true, "the app's location is not supported"},
      {base + "/a\tb", true, "the app's location is not supported"},
      {base + "/a\x1F"
              "b",
       true, "the app's location is not supported"},
      {base + "/a\x7F"
              "b",
       true, "the app's location is not supported"},
      {base + "/a\xC2\x85"
              "b",
       true, "the app's location is not supported"},  // U+0085
      {base + "/a\xFF"
              "b",
       true, "the app's location is not valid text"},
      {base + "/a\xED\xA0\x80"
              "b",
       true, "the app's location is not valid text"},  // surrogate
  };
  for (const auto& c : cases) {
    if (c.create) std::ofstream(c.path) << "x";
    memory.process.executable = std::filesystem::path(c.path);
    const auto line = login_command_line(memory.process);
    // Stops the test here, since a path that was accepted has no error to read on the next line.
    ASSERT_FALSE(line) << c.path;
    EXPECT_EQ(line.error().text, c.error) << ::testing::PrintToString(c.path);
    // A refused location never reaches the registry.
    EXPECT_FALSE(enable_launch_at_login(memory.registry, memory.process));
    // Holds over all the cases, since the registry is shared by them and the key would stay once
    // created.
    EXPECT_FALSE(memory.registry.key_exists(kRunKey));
  }
  // Characters that need no quoting on a command line are fine.
  const std::string odd = base + "/a b$c`d%e\\f\xC3\xA9";
  std::ofstream(odd) << "x";
  memory.process.executable = std::filesystem::path(odd);
  EXPECT_EQ(login_command_line(memory.process), "\"" + odd + "\" --autostart");

  // A verbatim prefix is looked through for the checks and left out of the command line.
  memory.process.executable = std::filesystem::path("\\\\?\\" + exe.string());
  EXPECT_EQ(login_command_line(memory.process), command());
  // The confirmed location keeps the prefix; only the command line drops it.
  EXPECT_EQ(memory.process.executable, confirmed_app_location(memory.process).value());

  // With no executable known, the answer is a file-not-found text and not the one for an
  // unconfirmed location.
  memory.process.executable.reset();
  const auto unknown = login_command_line(memory.process);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text, "No such file or directory (os error 2)");
}

// Starts with the switch off and no Run key. Enabling must delete the switch as well as write the
// command, because a remaining 0x03 would keep the entry off.
TEST_F(LaunchAtLoginTest, EnablingCreatesTheKeyAndOverridesTheUsersSwitch) {
  put_approval({0x03, 0, 0});
  ASSERT_TRUE(enable_launch_at_login(memory.registry, memory.process));
  const auto value = memory.registry.value(kRunKey, kValueName);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->type, RegistryType::kString);
  // Compares raw bytes, so the encoding and the ending of the stored text count too.
  EXPECT_EQ(value->data, platform::registry_text_bytes(command()));
  EXPECT_FALSE(memory.registry.value(kApprovalKey, kValueName));
  EXPECT_TRUE(enabled());
}

// The Run value has to be written before the switch is cleared; in the other order a failed write
// would already have lost the user's choice.
TEST_F(LaunchAtLoginTest, AFailedRunWriteLeavesTheSwitchAlone) {
  put_approval({0x03});
  memory.registry.fail_when("set", std::string(kRunKey), std::string(kValueName));
  const auto status = enable_launch_at_login(memory.registry, memory.process);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text, "Access is denied. (0x80070005)");
  // Creating the key comes before the write that fails, so an empty key is left behind.
  EXPECT_TRUE(memory.registry.key_exists(kRunKey));  // nothing is rolled back
  EXPECT_TRUE(memory.registry.value(kApprovalKey, kValueName));
}

TEST_F(LaunchAtLoginTest, DisablingDeletesTextValuesOnlyAndClearsBinarySwitches) {
  // No Run key at all: success, and a binary switch still goes.
  put_approval({0x03});
  // Nothing to delete counts as success.
  ASSERT_TRUE(disable_launch_at_login(memory.registry));
  EXPECT_FALSE(memory.registry.value(kApprovalKey, kValueName));

  // A switch of another type stays.
  put_approval({0x03}, RegistryType::kDword);
  clear_startup_approval(memory.registry);
  EXPECT_TRUE(memory.registry.value(kApprovalKey, kValueName));

  // A binary Run value is not the program's: it stays, and that counts as off.
  put_run(command(), RegistryType::kBinary);
  ASSERT_TRUE(disable_launch_at_login(memory.registry));
  EXPECT_TRUE(memory.registry.value(kRunKey, kValueName));

  // Replaces the binary value with text, which disabling does delete.
  put_run(command());
  ASSERT_TRUE(disable_launch_at_login(memory.registry));
  EXPECT_FALSE(memory.registry.value(kRunKey, kValueName));
  EXPECT_FALSE(enabled());

  // A failed deletion is reported and the switch stays.
  put_run(command());
  put_approval({0x02});
  memory.registry.fail_when("delete", std::string(kRunKey), std::string(kValueName));
  // The deletion comes before the clearing of the switch, so its error ends the call with the
  // switch untouched.
  const auto status = disable_launch_at_login(memory.registry);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text, "Access is denied. (0x80070005)");
  EXPECT_TRUE(memory.registry.value(kApprovalKey, kValueName));
}

TEST_F(LaunchAtLoginTest, TheRefreshFollowsAMovedProgramOnlyWhileLaunchAtLoginIsOn) {
  // Stale path, on: rewritten.
  put_run("\"/old/quelt-mail\" --autostart");
  refresh_launch_at_login(memory.registry, memory.process);
  EXPECT_EQ(memory.registry.text(kRunKey, kValueName), command());

  // Differs only in letter case: rewritten.
  std::string upper = command();
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  put_run(upper);
  refresh_launch_at_login(memory.registry, memory.process);
  EXPECT_EQ(memory.registry.text(kRunKey, kValueName), command());

  // Already current, also as expandable text with extra NULs: nothing is written.
  auto with_nuls = platform::registry_text_bytes(command());
  // Four more zero bytes follow the text; the comparison must look past them.
  with_nuls.insert(with_nuls.end(), {0, 0, 0, 0});
  memory.registry.put(kRunKey, kValueName, RegistryValue{RegistryType::kExpandString, with_nuls});
  // Empties the log, so the loop below sees only the calls of this refresh.
  memory.registry.clear_calls();
  refresh_launch_at_login(memory.registry, memory.process);
  for (const auto& call : memory.registry.calls()) {
    // Opening and querying only read; a create, set or delete in the log fails the test.
    EXPECT_TRUE(call.operation == "open" || call.operation == "query") << call.operation;
  }
  EXPECT_EQ(memory.registry.value(kRunKey, kValueName)->type, RegistryType::kExpandString);

  // Off (switched off by the user, or no value): a stale path stays as it is.
  put_run("\"/old/quelt-mail\" --autostart");
  put_approval({0x03});
  refresh_launch_at_login_at_startup(memory.registry, memory.process);
  EXPECT_EQ(memory.registry.text(kRunKey, kValueName), "\"/old/quelt-mail\" --autostart");
  // With the value gone, the refresh must not put one back.
  memory.registry.erase(kRunKey, kValueName);
  refresh_launch_at_login_at_startup(memory.registry, memory.process);
  EXPECT_FALSE(memory.registry.value(kRunKey, kValueName));
}

// needs_install is not given here, so its default of false is what gets written.
TEST(LaunchAtLoginStatusJson, IsWrittenCompactlyInItsOrder) {
  EXPECT_EQ(write_launch_at_login_status_json({.enabled = true, .start_minimized = false}),
            R"({"enabled":true,"start_minimized":false,"needs_install":false})");
}

// Adds a runtime to the fixture, to run the asynchronous change from start to answer.
class SetLaunchAtLoginTest : public LaunchAtLoginTest {
 protected:
  // Starts the change on the runtime and blocks the test's thread until the result arrives. The
  // spawned task refers to the local promise, so this must not return before the answer is there.
  Result<LaunchAtLoginStatus> set(bool on, std::optional<std::string> reason = std::nullopt) {
    std::promise<Result<LaunchAtLoginStatus>> done;
    auto answer = done.get_future();
    // The callback reads the member when it is called, so a test sets it before calling this
    // helper.
    LaunchAtLoginPorts login_ports{memory.registry, memory.process, [this] { return minimized; }};
    auto wrapper = [](runtime::Task<Result<LaunchAtLoginStatus>> inner,
                      std::promise<Result<LaunchAtLoginStatus>>& out) -> runtime::Task<void> {
      out.set_value(co_await std::move(inner));
    };
    runtime_.spawn(
        wrapper(set_launch_at_login(runtime_, std::move(login_ports), on, std::move(reason)), done),
        [](std::string) {});
    return answer.get();
  }

  bool minimized = false;
  // Declared last and so destroyed first, before the flag and the base fixture's registry and
  // process that the tasks use.
  runtime::Runtime runtime_{runtime::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1}};
};

// The minimized setting comes from the port and stays true in both answers, whichever way the
// entry is switched.
TEST_F(SetLaunchAtLoginTest, TheChangeIsReadBackAndReported) {
  minimized = true;
  const auto on = set(true, "settings");
  ASSERT_TRUE(on);
  EXPECT_EQ(on->to_json(), R"({"enabled":true,"start_minimized":true,"needs_install":false})");
  const auto off = set(false);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->to_json(), R"({"enabled":false,"start_minimized":true,"needs_install":false})");
}

// Disabling alone reports success here; only the read-back in the full change notices that the
// entry is still on.
TEST_F(SetLaunchAtLoginTest, AChangeTheSystemDidNotKeepFails) {
  // The Run key cannot be opened for the change, so nothing is deleted.
  put_run(command());
  // Fails the opening for writing alone; the read-back opens the key for reading and still finds
  // the value.
  memory.registry.fail_when("open-rw", std::string(kRunKey), std::nullopt);
  EXPECT_TRUE(disable_launch_at_login(memory.registry));
  const auto off = set(false);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().text, "the system did not keep the change");
  EXPECT_TRUE(memory.registry.value(kRunKey, kValueName));
}

// The unreadable key makes the entry look off while on was asked for, and that mismatch is the
// failure.
TEST_F(SetLaunchAtLoginTest, AValueGoneBeforeTheReadBackFails) {
  // The write succeeds; the read-back cannot see the value any more.
  memory.registry.fail_when("open", std::string(kRunKey), std::nullopt);
  const auto on = set(true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().text, "the system did not keep the change");
}

// The binary value stays in place but reads as off, which matches the request, so the change
// succeeds.
TEST_F(SetLaunchAtLoginTest, ABinaryRunValueIsOffAfterADisable) {
  put_run(command(), RegistryType::kBinary);
  const auto off = set(false);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled);
}

// The error of the failed step comes through as it is, not replaced by the read-back's message.
TEST_F(SetLaunchAtLoginTest, FailuresOfTheChangeAreReportedWithoutAReadBack) {
  memory.registry.fail_when("create", std::string(kRunKey), std::nullopt);
  const auto on = set(true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().text, "Access is denied. (0x80070005)");
  // Without this the second failure could come from the registry instead of the relative path.
  memory.registry.clear_failures();
  memory.process.executable = std::filesystem::path("relative");
  const auto refused = set(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "the app's location could not be confirmed");
}

}  // namespace
}  // namespace quelt::launch_at_login
