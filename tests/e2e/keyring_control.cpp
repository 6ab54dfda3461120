// Drives the keyring daemon of the current session bus for the end-to-end scripts:
//   keyring_control wait              until an unlocked default collection is served
//   keyring_control lock              lock the default collection
//   keyring_control unlock <password> unlock it without a prompt
// Exits with 0 on success, 1 with the reason on standard error otherwise.

#include <cstdio>
#include <string_view>

#include "platform/test_keyring.hpp"

int main(int argc, char** argv) {
  namespace support = quelt::testing;
  const std::string_view command = argc > 1 ? argv[1] : "";
  quelt::Status status = quelt::fail("usage: keyring_control wait | lock | unlock <password>");
  if (command == "wait" && argc == 2) {
    status = support::wait_for_unlocked_keyring(std::chrono::seconds(20));
  } else if (command == "lock" && argc == 2) {
    status = support::lock_default_collection();
    if (status) {
      auto locked = support::default_collection_locked();
      if (!locked || !*locked) status = quelt::fail("the collection did not lock");
    }
  } else if (command == "unlock" && argc == 3) {
    status = support::unlock_default_collection(argv[2]);
  }
  if (!status) {
    std::fprintf(stderr, "keyring_control: %s\n", status.error().text.c_str());
    return 1;
  }
  return 0;
}
