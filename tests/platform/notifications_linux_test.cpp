// The session-bus notification backend against a notification daemon mock on a private session
// bus (the test runs under dbus-run-session). The mock records every call; the test reads them
// back and makes the mock send the server's signals.

#include "platform/linux/notifications_linux.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/gobject_ptr_linux.hpp"
#include "support/hang_bound.hpp"

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the children this
// process's environment, including the session bus address, so the mock joins the same bus as the
// test.
extern char** environ;

namespace quelt::platform::linux_adapter {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Gives back the one reference its owner holds. It fits values returned with a full reference,
// such as call replies and `g_variant_get_child_value`.
struct VariantUnref {
  void operator()(GVariant* value) const noexcept {
    if (value != nullptr) g_variant_unref(value);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Runs a program to its end and returns its exit code, or -1 if it could not be started or was
// ended by a signal. posix_spawn does not search PATH, so the first argument must be a path. The
// arguments are taken by value because argv needs writable pointers into strings that outlive the
// call.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The connection is made on the first call and kept for the whole process. A failure is kept as
// well: the static stays null and is not tried again.
GDBusConnection* session() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// Asks the bus itself instead of the service, so the question works whether or not a server runs.
// A call that fails counts as not owned.
bool name_owned() {
  VariantPtr reply(g_dbus_connection_call_sync(
      session(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, nullptr));
  // The "b" format writes a gboolean, which is an int, so a C++ bool would be too small here.
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned != FALSE;
}

// Runs the default main context until `done` or the hang bound has passed.
template <class F>
bool pump_until(F done) {
  const auto deadline = std::chrono::steady_clock::now() + testing::kHangBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Handles everything that is ready without blocking, then sleeps briefly before `done` is
    // asked again. The deadline is only looked at between these rounds.
    while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Runs the default main context for a while, so that signals already sent have arrived.
void pump_for(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  // The condition is the clock alone, so the result can be ignored. A duration longer than the
  // hang bound would be cut short by it.
  pump_until([&] { return std::chrono::steady_clock::now() > until; });
}

// The notification daemon mock of python-dbusmock, started and stopped per test.
class MockDaemon {
 public:
  // Starts the mock and returns once its name is on the bus or the hang bound has passed. Failure
  // is not reported here, so a test should check `running()` before relying on the mock. Without
  // capabilities the template's own set applies.
  explicit MockDaemon(const std::string& capabilities = {}) {
    std::vector<std::string> args{kPython, "-m", "dbusmock", "--template", "notification_daemon"};
    if (!capabilities.empty()) {
      args.push_back("--parameters");
      // For "body" the argument becomes {"capabilities": "body"}. The text is inserted unescaped,
      // so it must not contain quotes or backslashes.
      args.push_back(R"({"capabilities": ")" + capabilities + R"("})");
    }
    // The pointers are collected only after the last push_back, since growing `args` would move
    // its strings and leave earlier pointers dangling.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The mock logs every call on its standard output: kept out of the test's report.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    // A pid of 0 marks a mock that never started; the wait below, the destructor and `running()`
    // all test for it.
    if (::posix_spawn(&pid_, kPython, &quiet, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&quiet);
    const auto deadline = std::chrono::steady_clock::now() + testing::kHangBound;
    while (pid_ != 0 && !name_owned() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
  }
  ~MockDaemon() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // The process is already reaped, but the bus may take a moment to drop its name. Without this
    // wait the next mock, or the test that needs no server at all, could still find the old owner.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (name_owned() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
  }
  MockDaemon(const MockDaemon&) = delete;
  MockDaemon& operator=(const MockDaemon&) = delete;

  bool running() const { return pid_ != 0 && name_owned(); }

  // The arguments of every call of `method` so far, oldest first.
  std::vector<VariantPtr> calls(const char* method) {
    VariantPtr reply(mock_call("GetMethodCalls", g_variant_new("(s)", method)));
    std::vector<VariantPtr> found;
    if (!reply) return found;
    // The reply is a tuple whose first child is the list of calls. A failed call has already been
    // recorded by `mock_call` and gives an empty vector.
    VariantPtr list(g_variant_get_child_value(reply.get(), 0));
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
      VariantPtr call(g_variant_get_child_value(list.get(), i));
      found.emplace_back(g_variant_get_child_value(call.get(), 1));  // (t av): the arguments
    }
    return found;
  }
  // Makes the mock answer GetServerInformation with `name`.
  void name_itself(const std::string& name) {
    // This is Python code that the mock runs for each call; `ret` must be four strings to match
    // the "ssss" signature. The name goes between single quotes as it is, so it must not contain
    // one.
    const std::string code = "ret = ('" + name + "', 'test vendor', '1.0', '1.2')";
    VariantPtr done(mock_call("AddMethod", g_variant_new("(sssss)", kName, "GetServerInformation",
                                                         "", "ssss", code.c_str())));
    EXPECT_TRUE(done);
  }
  // The mock wants the signal's arguments as an array of variants, so the tuple is unpacked and
  // each value boxed: (7, 'default') becomes [<7>, <'default'>].
  void emit(const char* signal, const char* signature, GVariant* args_tuple) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    for (gsize i = 0; i < g_variant_n_children(args_tuple); ++i) {
      g_variant_builder_add(&args, "v", g_variant_get_child_value(args_tuple, i));
    }
    // A tuple fresh from `g_variant_new` has only a floating reference. Sinking and then dropping
    // it releases the tuple, so callers hand it over and must not use it afterwards.
    g_variant_unref(g_variant_ref_sink(args_tuple));
    VariantPtr done(
        mock_call("EmitSignal", g_variant_new("(sssav)", kName, signal, signature, &args)));
    EXPECT_TRUE(done) << signal;
  }

 private:
  // The caller owns the reply. An error, including no answer within 5000 ms, is recorded as a test
  // failure with its text and returned as null, so callers must allow for null.
  GVariant* mock_call(const char* method, GVariant* parameters) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        session(), kName, kPath, "org.freedesktop.DBus.Mock", method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
    GErrorPtr error(raw);
    EXPECT_NE(reply, nullptr) << method << ": " << error_text(error.get(), "");
    return reply;
  }

  pid_t pid_ = 0;
};

// Each argument sits in a variant box that must be opened first. Strings come back as they are,
// everything else in GVariant's printed form without type annotations, which is why the tests
// compare with texts such as "-1" or "['default', 'Open']".
std::string text_at(GVariant* args, gsize index) {
  VariantPtr boxed(g_variant_get_child_value(args, index));
  VariantPtr value(g_variant_get_variant(boxed.get()));
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
    return g_variant_get_string(value.get(), nullptr);
  }
  GCharPtr printed(g_variant_print(value.get(), FALSE));
  return printed.get();
}

class NotificationsLinuxTest : public ::testing::Test {
 protected:
  // Runs once for the suite and only notes what is missing; `SetUp` turns the note into a result
  // for each test. The bus is checked first, so Python is not started in vain.
  static void SetUpTestSuite() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr || session() == nullptr) {
      missing_ = "no session bus (run under dbus-run-session)";
    } else if (run({kPython, "-c", "import dbusmock"}) != 0) {
      missing_ = "python3-dbusmock is not installed";
    }
  }
  void SetUp() override {
    if (!missing_.empty()) {
      // A skipped test is easily overlooked on a build server, so there a missing prerequisite
      // counts as a failure. Both macros return from here, and the test body is then not run.
      if (std::getenv("CI") != nullptr) FAIL() << missing_;
      GTEST_SKIP() << missing_;
    }
    notifications_.set_activation_handler(
        [this](std::string activation) { clicked_.push_back(std::move(activation)); });
  }

  // Without an activation the request is a plain notification, one that is sent with no action.
  NotificationRequest request(std::string title, std::string body,
                              std::optional<std::string> activation = std::nullopt,
                              std::string identity = "com.queltmail.desk") {
    return NotificationRequest{std::move(identity), std::move(title), std::move(body),
                               std::move(activation)};
  }
  // Takes the number of Notify calls as the newest id. That holds because the mock numbers
  // notifications from 1 and each test starts a new mock.
  std::uint32_t last_id(MockDaemon& daemon) {
    return static_cast<std::uint32_t>(daemon.calls("Notify").size());
  }

  static inline std::string missing_;
  DbusNotifications notifications_{"Quelt Mail"};
  std::vector<std::string> clicked_;
};

TEST_F(NotificationsLinuxTest, SummaryAsWrittenBodyEscapedForAMarkupServer) {
  MockDaemon daemon;
  ASSERT_TRUE(daemon.running());
  EXPECT_TRUE(notifications_.server_available());
  ASSERT_TRUE(notifications_.show(
      request("<b>Ann</b> & Bob", "<i>hi</i> & \"bye\"\nnext", "quelt://notification/open?id=m1")));
  auto calls = daemon.calls("Notify");
  ASSERT_EQ(calls.size(), 1U);
  GVariant* args = calls[0].get();
  // The positions follow the Notify call: application name, id to replace, icon, summary, body,
  // actions, hints and timeout. A replaced id of 0 asks for a new notification, and a timeout of
  // -1 leaves the duration to the server.
  EXPECT_EQ(text_at(args, 0), "Quelt Mail");
  EXPECT_EQ(text_at(args, 1), "0");
  EXPECT_EQ(text_at(args, 2), "");
  EXPECT_EQ(text_at(args, 3), "<b>Ann</b> & Bob");
  // Only the body may hold markup, so only the body is escaped; the same characters in the summary
  // above arrive untouched.
  EXPECT_EQ(text_at(args, 4), "&lt;i&gt;hi&lt;/i&gt; &amp; &quot;bye&quot;\nnext");
  EXPECT_EQ(text_at(args, 5), "['default', 'Open']");
  EXPECT_EQ(text_at(args, 6), "{'desktop-entry': <'com.queltmail.desk'>}");
  EXPECT_EQ(text_at(args, 7), "-1");
}

TEST_F(NotificationsLinuxTest, AServerWithoutMarkupGetsTheBodyAsWrittenAndPlainOnesNoAction) {
  // This list lacks "body-markup", so escaping would show the user literal entities.
  MockDaemon daemon("body");
  ASSERT_TRUE(daemon.running());
  ASSERT_TRUE(notifications_.show(request("t", "<i>hi</i> & more")));
  auto calls = daemon.calls("Notify");
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(text_at(calls[0].get(), 4), "<i>hi</i> & more");
  EXPECT_EQ(text_at(calls[0].get(), 5), "[]");
}

TEST_F(NotificationsLinuxTest, TheDefaultActionOfAShownNotificationReachesTheHandler) {
  MockDaemon daemon;
  ASSERT_TRUE(daemon.running());
  ASSERT_TRUE(notifications_.show(request("t", "b", "quelt://notification/open?id=first")));
  const auto first = last_id(daemon);
  ASSERT_TRUE(notifications_.show(request("t", "b")));
  const auto plain = last_id(daemon);
  // Other actions, unknown ids and plain notifications do nothing.
  daemon.emit("ActionInvoked", "us", g_variant_new("(us)", first, "reply"));
  daemon.emit("ActionInvoked", "us", g_variant_new("(us)", 999U, "default"));
  daemon.emit("ActionInvoked", "us", g_variant_new("(us)", plain, "default"));
  // The one signal that counts is sent last. Signals from one sender arrive in order, so once it
  // is handled the three before it have had their chance to add a click.
  daemon.emit("ActionInvoked", "us", g_variant_new("(us)", first, "default"));
  ASSERT_TRUE(pump_until([&] { return !clicked_.empty(); }));
  pump_for(300ms);  // let any stray signal arrive
  EXPECT_EQ(clicked_, std::vector<std::string>{"quelt://notification/open?id=first"});
}

TEST_F(NotificationsLinuxTest, ClearClosesOnlyThisIdentitysOpenNotificationsOnce) {
  MockDaemon daemon;
  ASSERT_TRUE(daemon.running());
  ASSERT_TRUE(notifications_.show(request("a", "1", "quelt://notification/open")));
  const auto a = last_id(daemon);
  ASSERT_TRUE(notifications_.show(request("b", "2", std::nullopt, "other.identity")));
  ASSERT_TRUE(notifications_.show(request("c", "3")));
  const auto c = last_id(daemon);
  ASSERT_TRUE(notifications_.show(request("d", "4", "quelt://notification/open")));
  const auto dismissed = last_id(daemon);
  // The user dismissed one: the server says so, and it is neither closed nor clickable later.
  daemon.emit("NotificationClosed", "uu", g_variant_new("(uu)", dismissed, 2U));
  // The closing signal has to be handled before `close_all` runs; otherwise the dismissed
  // notification would still count as open and be closed too.
  pump_for(300ms);
  daemon.emit("ActionInvoked", "us", g_variant_new("(us)", dismissed, "default"));

  ASSERT_TRUE(notifications_.close_all("com.queltmail.desk"));
  std::set<std::string> closed;
  for (const auto& call : daemon.calls("CloseNotification")) closed.insert(text_at(call.get(), 0));
  // The ids are 1 to 4 in the order shown: 2 belongs to the other identity and 4 was dismissed,
  // which leaves 1 and 3. The set would hide a repeated close, but the count of 2 below would not.
  EXPECT_EQ(closed, (std::set<std::string>{std::to_string(a), std::to_string(c)}));
  ASSERT_TRUE(notifications_.close_all("com.queltmail.desk"));
  EXPECT_EQ(daemon.calls("CloseNotification").size(), 2U);
  pump_for(300ms);
  EXPECT_TRUE(clicked_.empty());
}

// Only a server that names itself as one known to start a notification's entry after the
// program ended may keep the program's notifications; anything else, no answer included, does
// not.
TEST_F(NotificationsLinuxTest, OnlyANamedEntryStartingServerKeepsNotificationsAfterExit) {
  struct Case {
    std::vector<std::string> known;
    std::optional<std::string> server_name;  // none: the template's own answer
    bool keeps;
  };
  // The name must match an entry exactly, case included, and may stand anywhere in the list. With
  // an empty list no server qualifies.
  const Case cases[] = {
      {{}, std::nullopt, false},
      {{}, "entry-starter", false},
      {{"entry-starter"}, std::nullopt, false},
      {{"entry-starter"}, "entry-starter", true},
      {{"entry-starter"}, "Entry-Starter", false},
      {{"other", "entry-starter"}, "entry-starter", true},
  };
  for (const auto& c : cases) {
    MockDaemon daemon;
    ASSERT_TRUE(daemon.running());
    if (c.server_name) daemon.name_itself(*c.server_name);
    DbusNotifications notifications("Quelt Mail", c.known);
    // Nothing shown yet: there is nothing to keep, and the server is not asked.
    EXPECT_FALSE(notifications.server_activates_entries());
    ASSERT_TRUE(notifications.show(request("a", "1", "quelt://notification/open?id=a")));
    EXPECT_EQ(notifications.server_activates_entries(), c.keeps)
        << c.server_name.value_or("(template)");
  }
  // A server that has gone gives no answer.
  DbusNotifications notifications("Quelt Mail", {"entry-starter"});
  {
    MockDaemon daemon;
    daemon.name_itself("entry-starter");
    ASSERT_TRUE(notifications.show(request("a", "1", "quelt://notification/open?id=a")));
    ASSERT_TRUE(notifications.server_activates_entries());
  }
  EXPECT_FALSE(notifications.server_activates_entries());
}

TEST_F(NotificationsLinuxTest, WithoutAServerNothingIsShownAndTheFailureIsNamed) {
  EXPECT_FALSE(notifications_.server_available());
  auto shown = notifications_.show(request("t", "b"));
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().text.find("org.freedesktop.Notifications"), std::string::npos)
      << shown.error().text;
  EXPECT_TRUE(notifications_.close_all("com.queltmail.desk"));  // nothing was shown
}

TEST_F(NotificationsLinuxTest, ManyNotificationsFromSeveralThreads) {
  MockDaemon daemon("body");
  ASSERT_TRUE(daemon.running());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // All threads share one backend object. Failures are counted instead of asserted, since an
    // ASSERT here would leave only the lambda.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) {
        auto shown = notifications_.show(
            request("t" + std::to_string(t), std::string(static_cast<std::size_t>(i), '<'),
                    "quelt://notification/open?id=n" + std::to_string(i)));
        if (!shown) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Four threads with 250 calls each make 1000. The same number of closes further down shows that
  // no id was lost while the threads recorded them side by side.
  EXPECT_EQ(daemon.calls("Notify").size(), 1000U);
  ASSERT_TRUE(notifications_.close_all("com.queltmail.desk"));
  EXPECT_EQ(daemon.calls("CloseNotification").size(), 1000U);
}

}  // namespace
}  // namespace quelt::platform::linux_adapter
