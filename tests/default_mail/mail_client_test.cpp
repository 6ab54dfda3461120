#include "default_mail/mail_client.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "default_mail/default_mail_commands.hpp"
#include "platform/memory/memory_platform.hpp"
#include "platform/registry_values.hpp"
#include "support/temp_dir.hpp"
#include "util/diagnostics.hpp"

namespace quelt::default_mail {
namespace {

using platform::RegistryType;
using platform::RegistryValue;

// The registration as the system must see it: every step in order, with its key and value.
struct ExpectedStep {
  std::string key;
  std::optional<std::string> name;  // nothing: the step opens the key
  // The text before it is encoded for the registry. It stays empty for steps that open a key, but
  // an empty text with a name is a real value that must be written.
  std::string data;
};

// The position in this list is the step number used by the tests, so the order is part of the
// expectation. An empty name means the default value of the key, which differs from having no name
// at all.
std::vector<ExpectedStep> expected_steps(const std::string& exe) {
  const std::string icon = exe + ",0";
  const std::string url = "Software\\Classes\\QueltMail.Url.mailto";
  const std::string client = "Software\\Clients\\Mail\\Quelt Mail";
  const std::string caps = client + "\\Capabilities";
  // A key is opened before its values are written. In the command both the path and the %1
  // placeholder are quoted, so a path with spaces stays one argument. The entry under
  // RegisteredApplications comes last, when the capabilities key it points to is complete.
  return {
      {url, std::nullopt, ""},
      {url, "", "Quelt Mail URL"},
      {url, "URL Protocol", ""},
      {url + "\\DefaultIcon", std::nullopt, ""},
      {url + "\\DefaultIcon", "", icon},
      {url + "\\Application", std::nullopt, ""},
      {url + "\\Application", "ApplicationName", "Quelt Mail"},
      {url + "\\Application", "ApplicationIcon", icon},
      {url + "\\Application", "AppUserModelId", "com.queltmail.desk"},
      {url + "\\shell\\open\\command", std::nullopt, ""},
      {url + "\\shell\\open\\command", "", "\"" + exe + "\" \"%1\""},
      {client, std::nullopt, ""},
      {client, "", "Quelt Mail"},
      {client + "\\DefaultIcon", std::nullopt, ""},
      {client + "\\DefaultIcon", "", icon},
      {caps, std::nullopt, ""},
      {caps, "ApplicationName", "Quelt Mail"},
      {caps, "ApplicationDescription", "Private, encrypted email"},
      {caps, "ApplicationIcon", icon},
      {caps + "\\URLAssociations", std::nullopt, ""},
      {caps + "\\URLAssociations", "mailto", "QueltMail.Url.mailto"},
      {"Software\\RegisteredApplications", std::nullopt, ""},
      {"Software\\RegisteredApplications", "Quelt Mail", caps},
  };
}

class MailClientTest : public ::testing::Test {
 protected:
  // The running executable is a real file, where the system says it is.
  MailClientTest() : exe(tmp.path() / "quelt mail" / "quelt-mail") {
    // The folder name contains a space, so the expected command line shows whether the path is
    // quoted. The file has to exist because registration refuses a path without one.
    std::filesystem::create_directories(exe.parent_path());
    std::ofstream(exe) << "program";
    memory.process.executable = exe;
  }

  // Assembled anew for each call from the fixture's members, so a test can change the process or
  // the opener between two calls.
  MailClientPorts ports() {
    return MailClientPorts{memory.registry, memory.process, memory.opener, "com.queltmail.desk"};
  }

  // Writes the choice straight into the in-memory registry, as if the user had picked a program in
  // the settings. A later call replaces the earlier value.
  void choose(std::string_view prog_id, RegistryType type = RegistryType::kString) {
    memory.registry.put_text(kUserChoiceKey, kUserChoiceValue, prog_id, type);
  }

  // Must be declared before exe, whose initialiser asks it for the path; members are initialised
  // in order of declaration.
  quelt::testing::TempDir tmp;
  std::filesystem::path exe;
  platform::memory::MemoryPlatform memory;
};

TEST_F(MailClientTest, TheRegistrationWritesTheTwentyThreeStepsInOrderThenAnnouncesThem) {
  ASSERT_TRUE(register_mail_client(ports()));
  const auto steps = expected_steps(exe.string());
  const auto calls = memory.registry.calls();
  // Fatal, because the loop uses one index for both lists.
  ASSERT_EQ(calls.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    // A step with a name must have been recorded as a value being set, one without as a key being
    // created.
    EXPECT_EQ(calls[i].operation, step.name ? "set" : "create");
    EXPECT_EQ(calls[i].path, step.key);
    if (step.name) {
      EXPECT_EQ(calls[i].name, *step.name);
      const auto value = memory.registry.value(step.key, *step.name);
      ASSERT_TRUE(value);
      EXPECT_EQ(value->type, RegistryType::kString);
      // UTF-16LE with exactly one terminating NUL.
      EXPECT_EQ(value->data, platform::registry_text_bytes(step.data));
      // The texts here are expected to be ASCII, so each character takes two bytes and the NUL two
      // more: "Quelt Mail" with 10 characters gives 22 bytes.
      EXPECT_EQ(value->data.size(), 2 * step.data.size() + 2);
    }
  }
  EXPECT_EQ(memory.registry.notifications(), 1U);
}

// A failure at any step ends the registration there: the earlier steps stay, no later step is
// tried, and nothing is announced.
TEST_F(MailClientTest, AFailureAtEachStepLeavesTheStepsBeforeItAndNothingAfter) {
  const auto steps = expected_steps(exe.string());
  for (std::size_t failing = 1; failing <= steps.size(); ++failing) {
    SCOPED_TRACE("failing step " + std::to_string(failing));
    // A fresh registry for each pass, so nothing written by an earlier pass can be mistaken for a
    // result of this one.
    platform::memory::MemoryRegistry registry;
    // Calls are counted from 1, in line with the step numbers. With failing = 5 the values of
    // steps 2 and 3 exist, the icon value of step 5 does not, and the Application key of step 6
    // was not created.
    registry.fail_call(failing, platform::kErrorAccessDenied);
    MailClientPorts failing_ports{registry, memory.process, memory.opener, "com.queltmail.desk"};
    const auto status = register_mail_client(failing_ports);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text, "Access is denied. (0x80070005)");
    // The failing call is recorded too, so the count equals its number and shows that no further
    // call followed.
    EXPECT_EQ(registry.calls().size(), failing);
    EXPECT_EQ(registry.notifications(), 0U);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const auto& step = steps[i];
      if (step.name) {
        EXPECT_EQ(registry.text(step.key, *step.name).has_value(), i + 1 < failing)
            << "value of step " << i + 1;
      } else if (i + 1 >= failing) {
        // Keys of later steps exist only as parents of earlier ones.
        bool parent_of_earlier = false;
        // Looks at the steps that succeeded, leaving out the failing one. The added backslash
        // makes this a true parent test and not a mere common beginning of two names. In the
        // present order parents are opened before their children, so the later keys are expected
        // to be absent; the search matters if the order changes.
        for (std::size_t j = 0; j + 1 < failing; ++j) {
          parent_of_earlier = parent_of_earlier || steps[j].key.starts_with(step.key + "\\");
        }
        EXPECT_EQ(registry.key_exists(step.key), parent_of_earlier) << "key of step " << i + 1;
      }
    }
  }
}

TEST_F(MailClientTest, AFailingApplicationKeyStopsSetWithItsTextAndWritesNoMore) {
  // Selects the failure by operation and key, not by call number, so this test does not depend on
  // how many steps come before the key.
  memory.registry.fail_when("create", "Software\\Classes\\QueltMail.Url.mailto\\Application",
                            std::nullopt);
  const auto outcome = apply_default_mail_app(ports());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text, "Access is denied. (0x80070005)");
  // What was written before the failure stays in place: nothing is rolled back.
  EXPECT_EQ(memory.registry.text("Software\\Classes\\QueltMail.Url.mailto", ""), "Quelt Mail URL");
  EXPECT_EQ(memory.registry.text("Software\\Classes\\QueltMail.Url.mailto", "URL Protocol"), "");
  EXPECT_TRUE(memory.registry.text("Software\\Classes\\QueltMail.Url.mailto\\DefaultIcon", ""));
  EXPECT_FALSE(memory.registry.key_exists("Software\\Classes\\QueltMail.Url.mailto\\shell"));
  EXPECT_FALSE(memory.registry.key_exists("Software\\Clients\\Mail\\Quelt Mail"));
  EXPECT_EQ(memory.registry.notifications(), 0U);
  // A failed registration neither reads the choice nor opens the settings.
  EXPECT_TRUE(memory.opener.opened_urls().empty());
  // Checks the recorded calls, since a mere read of the user's choice would leave no trace in the
  // registry's contents.
  for (const auto& call : memory.registry.calls()) {
    EXPECT_NE(call.path, std::string(kUserChoiceKey));
  }
}

TEST_F(MailClientTest, TheExecutablePathIsWrittenAsTextWithoutTheVerbatimPrefix) {
  struct Case {
    std::string path;
    std::string text;
  };
  const Case cases[] = {
      {R"(\\?\C:\Program Files\Quelt\quelt.exe)", R"(C:\Program Files\Quelt\quelt.exe)"},
      {R"(\\?\\\?\x)", R"(\\?\x)"},  // removed once only
      {"/opt/caf\xC3\xA9/quelt-mail", "/opt/caf\xC3\xA9/quelt-mail"},
      {"/opt/bad\xFF/quelt-mail", "/opt/bad\xEF\xBF\xBD/quelt-mail"},  // becomes U+FFFD
  };
  for (const auto& c : cases) {
    // These paths need not exist: executable_path_text turns the path into text and leaves the
    // check for a real file to the registration.
    memory.process.executable = std::filesystem::path(c.path);
    EXPECT_EQ(executable_path_text(memory.process), c.text) << c.path;
  }
  // With the prefix in front the name leads to no file on a POSIX system, so a successful
  // registration also shows that the file is looked up without it.
  memory.process.executable = std::filesystem::path("\\\\?\\" + exe.string());
  ASSERT_TRUE(register_mail_client(ports()));
  EXPECT_EQ(
      memory.registry.text("Software\\Classes\\QueltMail.Url.mailto\\shell\\open\\command", ""),
      "\"" + exe.string() + "\" \"%1\"");
  EXPECT_EQ(memory.registry.text("Software\\Clients\\Mail\\Quelt Mail\\DefaultIcon", ""),
            exe.string() + ",0");
}

// A command for a program that is not where the system says it runs from would start nothing:
// a deleted executable (the system then names it with " (deleted)" appended), a folder or a
// relative path is refused before anything is written, as launch at login refuses it.
TEST_F(MailClientTest, AnExecutableThatIsNotThereAnyMoreIsRefused) {
  // Removed before the loop, so the plain path in the list now names a missing file, while its
  // parent folder still exists and stands for the folder case.
  std::filesystem::remove(exe);
  for (const auto& path : {std::filesystem::path(exe.string() + " (deleted)"), exe,
                           exe.parent_path(), std::filesystem::path("quelt-mail")}) {
    memory.process.executable = path;
    const auto status = register_mail_client(ports());
    ASSERT_FALSE(status) << path;
    EXPECT_EQ(status.error().text, "the app's location could not be confirmed");
    // The set operation starts with the same registration and must hand its error on unchanged.
    const auto applied = apply_default_mail_app(ports());
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().text, "the app's location could not be confirmed");
  }
  // Checked once after the loop, so it covers both operations for the four paths.
  EXPECT_TRUE(memory.registry.calls().empty());
  EXPECT_TRUE(memory.opener.opened_urls().empty());
}

TEST_F(MailClientTest, AnExecutablePathThatCannotBeAskedFailsWithTheSystemsText) {
  // An empty optional makes the process port fail to name its executable. That error is passed on
  // as it is, unlike the fixed text used for a path that is known but not usable.
  memory.process.executable.reset();
  const auto status = register_mail_client(ports());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text, "No such file or directory (os error 2)");
  EXPECT_TRUE(memory.registry.calls().empty());
}

TEST_F(MailClientTest, TheUserChoiceNamesTheProgramOnlyForItsOwnProgIdInAnyAsciiCase) {
  struct Case {
    std::string prog_id;
    RegistryType type;
    bool is_default;
  };
  const Case cases[] = {
      {"QueltMail.Url.mailto", RegistryType::kString, true},
      {"queltmail.url.mailto", RegistryType::kString, true},
      {"QUELTMAIL.URL.MAILTO", RegistryType::kString, true},
      {"QueltMail.Url.mailto", RegistryType::kExpandString, true},
      {"QueltMail.Url.mailto ", RegistryType::kString, false},  // 21 bytes
      {"Thunderbolt.Url.mailto", RegistryType::kString, false},
      {"QueltMa\xC4\xB0l.Url.mailto", RegistryType::kString, false},  // no non-ASCII folding
      {"", RegistryType::kString, false},
  };
  // With no value stored the answer is a plain no, not an error.
  EXPECT_FALSE(is_default_mail_client(memory.registry));  // never chose
  for (const auto& c : cases) {
    choose(c.prog_id, c.type);
    EXPECT_EQ(is_default_mail_client(memory.registry), c.is_default) << c.prog_id;
  }
  // Extra NUL units after the text are not part of it.
  auto with_nuls = platform::registry_text_bytes("QueltMail.Url.mailto");
  // Four zero bytes are two more UTF-16 units after the regular terminator; the text is taken to
  // end at the first one.
  with_nuls.insert(with_nuls.end(), {0, 0, 0, 0});
  memory.registry.put(kUserChoiceKey, kUserChoiceValue,
                      RegistryValue{RegistryType::kExpandString, with_nuls});
  EXPECT_TRUE(is_default_mail_client(memory.registry));
  // The bytes are the right text, but the binary type alone is enough for it not to count. The two
  // string types are accepted.
  memory.registry.put(
      kUserChoiceKey, kUserChoiceValue,
      RegistryValue{RegistryType::kBinary, platform::registry_text_bytes("QueltMail.Url.mailto")});
  EXPECT_FALSE(is_default_mail_client(memory.registry));
  // An unpaired surrogate does not decode.
  memory.registry.put(kUserChoiceKey, kUserChoiceValue,
                      RegistryValue{RegistryType::kString, {0x00, 0xD8, 0x41, 0x00, 0, 0}});
  // The stored bytes are the units 0xD800 and 0x0041: a high surrogate followed by the letter A
  // where a low surrogate would have to stand.
  EXPECT_FALSE(is_default_mail_client(memory.registry));
  // A key that cannot be read counts as no choice.
  choose("QueltMail.Url.mailto");
  // The choice was just set back to the matching id, so the negative answer below can come only
  // from the failed open.
  memory.registry.fail_when("open", std::string(kUserChoiceKey), std::nullopt);
  EXPECT_FALSE(is_default_mail_client(memory.registry));
}

TEST_F(MailClientTest, SetAndClearAskTheUserOnlyWhenTheChoiceMustChange) {
  // Never chosen: set registers and opens the settings; clear opens nothing.
  EXPECT_EQ(release_default_mail_app(ports()), DefaultMailOutcome::kApplied);
  EXPECT_TRUE(memory.opener.opened_urls().empty());
  EXPECT_EQ(apply_default_mail_app(ports()), DefaultMailOutcome::kNeedsConfirmation);
  // The query names the entry written under RegisteredApplications, with its space
  // percent-encoded, so the two names have to stay in step.
  EXPECT_EQ(memory.opener.opened_urls(),
            std::vector<std::string>{"ms-settings:defaultapps?registeredAppUser=Quelt%20Mail"});
  EXPECT_EQ(memory.registry.notifications(), 1U);

  // Already the default: set still writes and announces everything, opens nothing.
  choose("QueltMail.Url.mailto");
  // Forgets the recorded calls so that the count below belongs to the second run. Notifications
  // and opened addresses are not reset and keep adding up.
  memory.registry.clear_calls();
  EXPECT_EQ(apply_default_mail_app(ports()), DefaultMailOutcome::kApplied);
  // A lower bound, because reading the user's choice adds calls to the 23 of the registration.
  EXPECT_GE(memory.registry.calls().size(), 23U);
  EXPECT_EQ(memory.registry.notifications(), 2U);
  EXPECT_EQ(memory.opener.opened_urls().size(), 1U);

  // Clear opens the settings and removes nothing.
  memory.registry.clear_calls();
  EXPECT_EQ(release_default_mail_app(ports()), DefaultMailOutcome::kNeedsConfirmation);
  EXPECT_EQ(memory.opener.opened_urls().size(), 2U);
  for (const auto& call : memory.registry.calls()) {
    // Clear may only read the registry: giving up the default is left to the user in the settings.
    EXPECT_TRUE(call.operation == "open" || call.operation == "query") << call.operation;
  }
  EXPECT_TRUE(memory.registry.text("Software\\RegisteredApplications", "Quelt Mail"));
}

TEST_F(MailClientTest, SettingsThatCannotBeOpenedFailSetAfterTheRegistrationAndClear) {
  memory.opener.fail_with("this desktop has no default applications settings to open");
  const auto set = apply_default_mail_app(ports());
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text, "this desktop has no default applications settings to open");
  // The registration had finished before the settings were opened, and their failure does not undo
  // it.
  EXPECT_TRUE(memory.registry.text("Software\\RegisteredApplications", "Quelt Mail"));
  // Needed for the second half: without a matching choice clear has nothing to change, and it
  // would succeed without trying the opener.
  choose("QueltMail.Url.mailto");
  const auto clear = release_default_mail_app(ports());
  ASSERT_FALSE(clear);
  EXPECT_EQ(clear.error().text, "this desktop has no default applications settings to open");
}

TEST_F(MailClientTest, TheStartUpRegistrationOnlyWarnsOnFailure) {
  std::vector<std::string> warnings;
  // The sink holds a reference to the local vector, so it has to be taken out again before the
  // test ends; otherwise a later warning would write into a destroyed object.
  diagnostics::set_sink_for_testing([&](std::string_view message, std::string_view error) {
    warnings.push_back(std::string(message) + ": " + std::string(error));
  });
  register_mail_client_at_startup(ports());
  EXPECT_TRUE(warnings.empty());
  memory.registry.fail_call(5);
  register_mail_client_at_startup(ports());
  diagnostics::set_sink_for_testing({});
  // Comparing the whole list shows that the first run stayed silent and that the failure was
  // reported once.
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "mail client registration failed: Access is denied. (0x80070005)"});
  // The start-up never touches the user's choice.
  EXPECT_FALSE(memory.registry.key_exists(kUserChoiceKey));
  EXPECT_TRUE(memory.opener.opened_urls().empty());
}

TEST(DefaultMailReplies, AreWrittenCompactlyInTheirOrder) {
  EXPECT_EQ(write_default_mail_status_json({.supported = true, .is_default = true}),
            R"({"supported":true,"is_default":true})");
  // The outcome is a bare JSON string with its quotes, not an object like the status.
  EXPECT_EQ(write_default_mail_outcome_json(DefaultMailOutcome::kApplied), R"("applied")");
  EXPECT_EQ(write_default_mail_outcome_json(DefaultMailOutcome::kNeedsConfirmation),
            R"("needs_confirmation")");
}

// The commands run their bodies on the blocking pool; a status body that does not complete
// answers "not supported" instead of failing.
class DefaultMailCommandsTest : public MailClientTest {
 protected:
  // Runs a command to its end from the ordinary test thread. The task is spawned on the runtime,
  // its result goes through a promise, and get() blocks here until it arrives. The task is
  // expected to return its errors as values.
  template <class T>
  T run(runtime::Task<T> task) {
    std::promise<T> done;
    auto answer = done.get_future();
    // The lambda captures nothing on purpose. A coroutine keeps its parameters in its own frame,
    // while captures would stay in the lambda object. The promise is passed by reference and lives
    // in run, which waits for the answer.
    auto wrapper = [](runtime::Task<T> inner, std::promise<T>& out) -> runtime::Task<void> {
      out.set_value(co_await std::move(inner));
    };
    runtime_.spawn(wrapper(std::move(task), done), [](std::string) {});
    return answer.get();
  }

  // Belongs to the derived class, so it is destroyed before the fixture's registry and temporary
  // folder, which the commands use through their ports.
  runtime::Runtime runtime_{runtime::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1}};
};

// Throws where a registry would normally return an error, so a command's body ends with an
// exception and not with a failed Result.
class ThrowingRegistry final : public platform::Registry {
 public:
  Result<std::unique_ptr<platform::RegistryKey>> open_key(std::string_view, Access) override {
    throw std::runtime_error("registry gone");
  }
  Result<std::unique_ptr<platform::RegistryKey>> create_key(std::string_view) override {
    throw std::runtime_error("registry gone");
  }
  void notify_association_changed() override {}
};

TEST_F(DefaultMailCommandsTest, BodiesRunOnTheBlockingPoolAndAnswerTheirOutcome) {
  auto status = run(default_mail_app_status(runtime_, ports()));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->supported);
  EXPECT_FALSE(status->is_default);
  EXPECT_EQ(run(set_default_mail_app(runtime_, ports())), DefaultMailOutcome::kNeedsConfirmation);
  choose("QueltMail.Url.mailto");
  EXPECT_EQ(run(clear_default_mail_app(runtime_, ports())), DefaultMailOutcome::kNeedsConfirmation);

  ThrowingRegistry broken;
  // Process and opener are the working ones, so the executable is accepted and the exception comes
  // from the first registry call.
  MailClientPorts broken_ports{broken, memory.process, memory.opener, "com.queltmail.desk"};
  // For the status the exception is turned into a successful reply that says "not supported", so
  // the caller needs no error handling.
  auto unknown = run(default_mail_app_status(runtime_, broken_ports));
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->supported);
  EXPECT_FALSE(unknown->is_default);
  // Setting has no such neutral answer, so the exception comes back as an error. The middle part
  // of the text is not compared; only the beginning and the ending with the exception's message
  // are fixed.
  auto set = run(set_default_mail_app(runtime_, broken_ports));
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().text.starts_with("task ")) << set.error().text;
  EXPECT_TRUE(set.error().text.ends_with(" panicked with message \"registry gone\""));
}

}  // namespace
}  // namespace quelt::default_mail
