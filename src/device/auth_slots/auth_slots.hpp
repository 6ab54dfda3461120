#pragma once
// The two session-token slots of the web UI ("access_token" and "csrf"). A slot's value lives
// in the credential store; a value the store does not take (it is locked, unreachable, or the
// value is longer than the store's limit) is sealed under the wrap key into the slot's
// fallback file instead. A set removes the other home's copy, and fails when that copy
// survives (a later read could answer it): with the deletion's text when the older credential
// could not be deleted, "<file> could not be removed" when the older file stays. Reads prefer
// the store, and fall back to the file when the store holds nothing or cannot be read.
//
//   slot            credential user name      fallback file
//   "access_token"  "auth-access-token-v1"    auth_access.bin
//   "csrf"          "auth-csrf-v1"            auth_csrf.bin
//
// Failure texts: "invalid auth value" (a value of 0 or more than 8,192 bytes), "unknown auth
// slot" (any other name, compared byte for byte), and the texts of the wrap key, the sealing
// and the key files, passed through. The store's own failures never reach the page: set and
// get turn to the file instead. Clearing reports "auth slots not cleared: <what survived>"
// when a credential could not be deleted or a fallback file is still there.
//
// The device_* functions are the three commands: the page guard first, then the body. The
// bodies without the guard are there for a channel that runs the guard itself.
// Threads: the store's queue, one call at a time.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/storage/device_context.hpp"
#include "platform/window.hpp"
#include "util/result.hpp"
#include "util/secret_bytes.hpp"

namespace quelt::device {

inline constexpr std::size_t kAuthValueMaxBytes = 8192;

struct AuthSlotTarget {
  std::string_view credential_user;
  std::string_view file_name;
};

Result<AuthSlotTarget> auth_slot_target(std::string_view slot);

Status auth_store_set(DeviceContext& device, std::string_view slot, const SecretString& value);
// The value, or nothing when the slot is empty (or its file cannot be opened for lack of a
// wrap key, or does not hold text).
Result<std::optional<SecretString>> auth_store_get(DeviceContext& device, std::string_view slot);
// What survived emptying the slots: a credential the store would not delete (the deletion's
// failure text), or a fallback file ("<file> could not be removed").
struct AuthSlotLeftover {
  bool credential = false;
  std::string what;
};
// Empties both slots, both homes; goes on after a failure. What survived, in the order of the
// steps (each slot's credential, then its file).
std::vector<AuthSlotLeftover> clear_auth_slot_homes(DeviceContext& device);
// The same, with what survived joined into one failure.
Status clear_auth_slots(DeviceContext& device);

Status device_auth_store_set(DeviceContext& device, platform::Window& caller, std::string_view slot,
                             const SecretString& value);
Result<std::optional<SecretString>> device_auth_store_get(DeviceContext& device,
                                                          platform::Window& caller,
                                                          std::string_view slot);
Status device_auth_store_clear(DeviceContext& device, platform::Window& caller);

}  // namespace quelt::device
