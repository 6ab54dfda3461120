#pragma once
// A real Secret Service for tests: gnome-keyring-daemon on a private D-Bus session bus, with its
// keyring files in a temporary home and the login keyring unlocked with a known password.
//
// The private bus has no service activation, so no unlock prompter can ever appear: an unlock
// that would need the user fails at once, as a dismissed prompt does.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace quelt::testing {

// Runs this program again inside a private session bus (dbus-run-session with a bus that
// activates nothing), with `marker` set in its environment, and does not return. Returns (with
// the reason) only when no session can be started here; returns nothing when this process
// already runs inside one (the marker is set).
std::optional<std::string> reenter_in_private_bus(int argc, char** argv, const char* marker);

class TestKeyring {
 public:
  // Starts the daemon on the current session bus and waits until it serves the default
  // collection, unlocked.
  static Result<std::unique_ptr<TestKeyring>> start(const std::filesystem::path& home,
                                                    std::string password);
  ~TestKeyring();
  TestKeyring(const TestKeyring&) = delete;
  TestKeyring& operator=(const TestKeyring&) = delete;

  // Locks the default collection, as the desktop does after a timeout or on request.
  Status lock();
  // Unlocks it with the password, without a prompt.
  Status unlock();

 private:
  TestKeyring(pid_t pid, std::string password) : pid_(pid), password_(std::move(password)) {}

  pid_t pid_;
  std::string password_;
};

// The same operations on whatever keyring daemon serves the session bus (for scripts that
// start the daemon themselves).
Status lock_default_collection();
Status unlock_default_collection(const std::string& password);
// Whether the default collection is locked now.
Result<bool> default_collection_locked();
// Waits until a Secret Service serves an unlocked default collection on the bus.
Status wait_for_unlocked_keyring(std::chrono::seconds limit);

}  // namespace quelt::testing
