/*
 * Runs a real keyring daemon for tests on a D-Bus session of its own and drives it through
 * synchronous D-Bus calls. A test program first re-executes itself inside the private bus, then
 * starts the daemon, which gets its password through a pipe and is polled until its default
 * collection is unlocked. The requests share one cached bus connection, so the move to the private
 * bus has to come before the first of them. The lock, unlock and query functions look up the
 * default collection anew on each call.
 */
#include "platform/test_keyring.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace quelt::testing {
namespace {

constexpr const char* kConfigFolderVariable = "QUELT_PRIVATE_BUS_CONFIG";
constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";

// A session bus that activates no service: nothing is started behind the test's back.
constexpr const char* kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Searches PATH in order, as a shell would. An empty entry means the current folder:
// "/opt/a::/bin" tries /opt/a, then ".", then /bin.
std::optional<std::filesystem::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// Owns one reference to a GVariant and drops it on destruction. Copying is disabled because two
// owners would release the same reference twice.
struct Variant {
  GVariant* value = nullptr;
  explicit Variant(GVariant* v) : value(v) {}
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() {
    if (value != nullptr) g_variant_unref(value);
  }
};

Result<GDBusConnection*> session_bus() {
  // One connection for the life of the test program.
  static GDBusConnection* bus = nullptr;
  // Only a successful connection is kept; after a failure the pointer stays null and the next call
  // tries again.
  if (bus != nullptr) return bus;
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    return fail("no session bus: " + text);
  }
  return bus;
}

// Makes one blocking call with a limit of 10 seconds. Callers pass a fresh g_variant_new value,
// whose floating reference the GDBus call consumes, so they must not unref it. A reply whose type
// differs from reply_type becomes an error, which lets callers unpack without checking; a null
// reply_type accepts any reply.
Result<std::unique_ptr<Variant>> call(const char* destination, const char* path,
                                      const char* interface, const char* method,
                                      GVariant* parameters, const char* reply_type) {
  auto bus = session_bus();
  if (!bus) return fail(std::move(bus.error()));
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(*bus, destination, path, interface, method, parameters,
                                  reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
  if (reply == nullptr) {
    std::string text = std::string(method) + ": " + error->message;
    g_error_free(error);
    return fail(std::move(text));
  }
  return std::make_unique<Variant>(reply);
}

Result<std::string> default_collection_path() {
  auto reply = call(kSecrets, kServicePath, kServiceInterface, "ReadAlias",
                    g_variant_new("(s)", "default"), "(o)");
  if (!reply) return fail(std::move(reply.error()));
  // "&o" lends a pointer into the reply, so the path is copied into a string before the reply is
  // released.
  const gchar* path = nullptr;
  g_variant_get((*reply)->value, "(&o)", &path);
  return std::string(path);
}

bool name_has_owner(const char* name) {
  auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "NameHasOwner", g_variant_new("(s)", name), "(b)");
  // A failed call counts as "no owner", so the polling loops simply try again.
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get((*reply)->value, "(b)", &owned);
  return owned != FALSE;
}

}  // namespace

Result<bool> default_collection_locked();

namespace {

// Goes from cheap to specific: the service name, then the alias, then the lock state. ReadAlias
// answers "/" when no collection has the alias, and that path has no Locked property to ask for.
// An error at any step means not ready yet.
bool serves_unlocked_keyring() {
  if (!name_has_owner(kSecrets)) return false;
  auto path = default_collection_path();
  if (!path || *path == "/") return false;
  auto locked = default_collection_locked();
  return locked && !*locked;
}

}  // namespace

// Runs twice. The first pass writes the bus configuration, sets the marker and replaces the
// process through execv; the second pass, inside the new session, sees the marker and returns
// nothing so that the caller goes on.
std::optional<std::string> reenter_in_private_bus(int argc, char** argv, const char* marker) {
  if (std::getenv(marker) != nullptr) {
    if (const char* folder = std::getenv(kConfigFolderVariable)) {
      std::error_code ignored;
      // The first pass cannot clean up after a successful execv, so the second does. The bus has
      // read its configuration by then, because dbus-run-session starts its command only once the
      // bus is up.
      std::filesystem::remove_all(folder, ignored);
      ::unsetenv(kConfigFolderVariable);
    }
    return std::nullopt;
  }
  const auto runner = find_program("dbus-run-session");
  if (!runner) {
    return "dbus-run-session is not installed, so no private D-Bus session can be started";
  }
  char folder_template[] = "/tmp/quelt-bus-XXXXXX";
  if (::mkdtemp(folder_template) == nullptr) {
    return "no temporary folder for the bus configuration";
  }
  const std::filesystem::path config = std::filesystem::path(folder_template) / "session.conf";
  // The temporary stream is closed at the end of this statement. Text still buffered at execv
  // would be lost.
  std::ofstream(config) << kBusConfig;
  ::setenv(marker, "1", 1);
  ::setenv(kConfigFolderVariable, folder_template, 1);

  std::string config_argument = "--config-file=" + config.string();
  // Ends the options of dbus-run-session, so the arguments that follow reach this program
  // untouched.
  std::string separator = "--";
  // The link is resolved here because after execv /proc/self/exe would name another program.
  // argv[0] would not do, as it may be a bare or relative name.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<char*> args{const_cast<char*>(runner->c_str()), config_argument.data(),
                          separator.data(), self.data()};
  for (int i = 1; i < argc; ++i) {
    args.push_back(argv[i]);
  }
  args.push_back(nullptr);
  ::execv(runner->c_str(), args.data());
  // Reached only when execv failed. The text is built before the cleanup, which could overwrite
  // errno.
  const std::string reason =
      std::string("dbus-run-session could not be started: ") + std::strerror(errno);
  ::unsetenv(marker);
  std::filesystem::remove_all(folder_template);
  return reason;
}

// Starts the daemon and returns only once it serves an unlocked collection. The files below home,
// including keyring.log, are left in place for the caller to remove.
Result<std::unique_ptr<TestKeyring>> TestKeyring::start(const std::filesystem::path& home,
                                                        std::string password) {
  const auto daemon = find_program("gnome-keyring-daemon");
  if (!daemon) {
    return fail("gnome-keyring-daemon is not installed (scripts/bootstrap installs it)");
  }
  // Must come before the spawn: a service already on the bus would answer the polling below in the
  // daemon's place.
  if (name_has_owner(kSecrets)) {
    return fail("a Secret Service already runs on this bus; the test needs a private one");
  }
  std::filesystem::create_directories(home / "data");
  std::filesystem::create_directories(home / "config");
  std::filesystem::create_directories(home / "runtime");
  ::chmod((home / "runtime").c_str(), 0700);

  // The old values are left out instead of appending to them, since a lookup usually takes the
  // first of two equal names. Everything else is passed on, including the bus address that brings
  // the daemon to this session.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("HOME=") || text.starts_with("XDG_DATA_HOME=") ||
        text.starts_with("XDG_CONFIG_HOME=") || text.starts_with("XDG_RUNTIME_DIR=")) {
      continue;
    }
    environment.emplace_back(text);
  }
  environment.push_back("HOME=" + home.string());
  environment.push_back("XDG_DATA_HOME=" + (home / "data").string());
  environment.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  environment.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
  // The pointers are taken only after the last push_back, because growing the vector can move the
  // strings' characters.
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int input[2];
  // With close-on-exec the daemon does not inherit the write end. If it did, it would never see
  // end of file on its own input.
  if (::pipe2(input, O_CLOEXEC) != 0) {
    return fail("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  const std::string log = (home / "keyring.log").string();
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Has to follow the open of standard output, so that both streams end up in the log.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::string program = daemon->string();
  // In the foreground the daemon keeps the spawned pid, which waitpid and the destructor rely on.
  std::string foreground = "--foreground";
  // Makes the daemon read the password from standard input up to end of file, so the write end is
  // closed after writing.
  std::string unlock = "--unlock";
  std::string components = "--components=secrets";
  std::vector<char*> argv{program.data(), foreground.data(), unlock.data(), components.data(),
                          nullptr};
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  if (spawned != 0) {
    ::close(input[1]);
    return fail("gnome-keyring-daemon could not be started");
  }
  // From here on the object owns the process, so each later failure return also stops and reaps
  // the daemon.
  std::unique_ptr<TestKeyring> keyring(new TestKeyring(pid, password));
  (void)!::write(input[1], password.data(), password.size());
  ::close(input[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // waitpid has already reaped the child, so the destructor must not signal a pid that may be
      // reused.
      keyring->pid_ = -1;
      return fail("gnome-keyring-daemon ended at start; see " + log);
    }
    if (serves_unlocked_keyring()) {
      return keyring;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail("gnome-keyring-daemon did not serve an unlocked login keyring in time; see " + log);
}

// The check for a positive pid matters: kill with -1 would signal every process this user may
// signal. Waiting afterwards leaves no zombie and ensures that the daemon is gone.
TestKeyring::~TestKeyring() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

Status TestKeyring::lock() { return lock_default_collection(); }

Status TestKeyring::unlock() { return unlock_default_collection(password_); }

// The limit is tested between attempts, so a slow D-Bus call can overrun it, and a limit of 0
// fails without looking once.
Status wait_for_unlocked_keyring(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (serves_unlocked_keyring()) {
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail("no unlocked keyring appeared on the session bus in time");
}

Status lock_default_collection() {
  auto path = default_collection_path();
  if (!path) return fail(std::move(path.error()));
  const gchar* objects[] = {path->c_str(), nullptr};
  auto reply = call(kSecrets, kServicePath, kServiceInterface, "Lock",
                    g_variant_new("(^ao)", objects), "(aoo)");
  if (!reply) return fail(std::move(reply.error()));
  return {};
}

// Opens a "plain" session, in which secrets travel unencrypted, and packs the password as a Secret
// Service secret: session path, parameters, value and content type.
Status unlock_default_collection(const std::string& password) {
  auto path = default_collection_path();
  if (!path) return fail(std::move(path.error()));
  auto session = call(kSecrets, kServicePath, kServiceInterface, "OpenSession",
                      g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
  if (!session) return fail(std::move(session.error()));
  GVariant* output = nullptr;
  const gchar* session_path = nullptr;
  // "v" hands over a reference that has to be released, while "&o" points into the session reply,
  // which must outlive the building of the secret.
  g_variant_get((*session)->value, "(v&o)", &output, &session_path);
  g_variant_unref(output);
  GVariant* secret = g_variant_new(
      "(o@ay@ays)", session_path, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
      "text/plain");
  // The standard Unlock method may answer with a prompt for the user; this gnome-keyring interface
  // takes the password directly.
  auto reply = call(
      kSecrets, kServicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
      "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", path->c_str(), secret), nullptr);
  if (!reply) return fail(std::move(reply.error()));
  return {};
}

Result<bool> default_collection_locked() {
  auto path = default_collection_path();
  if (!path) return fail(std::move(path.error()));
  auto reply = call(kSecrets, path->c_str(), "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
  if (!reply) return fail(std::move(reply.error()));
  GVariant* inner = nullptr;
  // The property arrives wrapped in a variant. Unpacking gives a new reference, released only
  // after the boolean has been read.
  g_variant_get((*reply)->value, "(v)", &inner);
  const bool locked = g_variant_get_boolean(inner) != FALSE;
  g_variant_unref(inner);
  return locked;
}

}  // namespace quelt::testing
