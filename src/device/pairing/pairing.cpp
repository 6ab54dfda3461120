/*
 * Reads out the device's public identity for pairing and later records the id assigned to it. The
 * first step creates the identity if needed, while the second only changes one that is already
 * stored, so the keys must have been requested before an id can be set. Both go through the
 * identity store and share no other state.
 */
#include "device/pairing/pairing.hpp"

#include "device/identity/store/identity_store.hpp"
#include "device/page_guard/page_guard.hpp"
#include "device/pairing/machine_name.hpp"
#include "util/base64.hpp"
#include "util/diagnostics.hpp"
#include "util/uuid.hpp"

namespace quelt::device {

// The id is left out until device_set_id has stored one, so an unpaired device still yields a full
// set of public keys.
commands::DevicePublicKeys device_public_keys(const DeviceKeys& keys, std::string machine_name) {
  return commands::DevicePublicKeys{
      .device_id = keys.device_id ? std::optional(keys.device_id->hyphenated()) : std::nullopt,
      .ed25519_pk = base64::encode_url_safe_unpadded(keys.ed25519_public),
      .mlkem_pk = base64::encode_url_safe_unpadded(keys.mlkem_pk_bytes),
      .x25519_pk = base64::encode_url_safe_unpadded(keys.x25519_public),
      .machine_name = std::move(machine_name),
  };
}

Result<commands::DevicePublicKeys> device_get_pubkeys(DeviceContext& device,
                                                      platform::ComputerName& computer) {
  auto keys = ensure_device_identity(device);
  if (!keys) {
    // Both log writes read the error text, so they must come before the error is moved into the
    // reply.
    diagnostics::warn("device keys could not be prepared", keys.error().text);
    device.data.append_boot_log("device keys could not be prepared: " + keys.error().text);
    return fail(std::move(keys.error()));
  }
  const auto candidates = computer.candidate_names();
  return device_public_keys(*keys, machine_display_name(candidates));
}

Status device_set_id(DeviceContext& device, platform::Window& caller, std::string device_id) {
  if (auto allowed = require_main_app_page(caller); !allowed) {
    return fail(std::move(allowed.error()));
  }
  auto id = parse_uuid(device_id);
  if (!id) {
    return fail(std::move(id.error()));
  }
  // The whole identity is loaded and saved again with just the id replaced, which carries the
  // existing private keys over unchanged. Parsing came first, so a malformed id never touches the
  // store.
  auto stored = load_device_identity(device);
  if (!stored) {
    return fail(std::move(stored.error()));
  }
  if (!*stored) {
    return fail(std::string(kNoDeviceIdentity), ErrorKind::kNotFound);
  }
  (*stored)->device_id = *id;
  return save_device_identity(device, **stored);
}

}  // namespace quelt::device
