#pragma once
// Pairing the device with an account: device_get_pubkeys hands the service the identity's
// three public keys and the computer's display name (creating the identity on first use);
// device_set_id stores the account-side device id the service answers. device_get_pubkeys
// hands out public keys only and answers any window and page; device_set_id changes the stored
// identity, so it runs the page guard first, like the other commands that change stored keys.
//
// Failure texts: ensure_device_identity's (device_get_pubkeys also writes it to the boot log,
// after "device keys could not be prepared: "); for device_set_id the UUID parser's,
// load_device_identity's, "no device identity" (it never creates one) and
// save_device_identity's, after the page guard's.
//
// Threads: the store's queue; device_set_id's load, change and save rely on running alone.

#include <string>
#include <string_view>

#include "commands/replies.hpp"
#include "device/identity/keys/device_keys.hpp"
#include "device/storage/device_context.hpp"
#include "platform/computer_name.hpp"
#include "platform/window.hpp"
#include "util/result.hpp"

namespace quelt::device {

inline constexpr std::string_view kNoDeviceIdentity = "no device identity";

// The public record of a set of keys: keys in unpadded URL-safe base64, the id hyphenated.
commands::DevicePublicKeys device_public_keys(const DeviceKeys& keys, std::string machine_name);

Result<commands::DevicePublicKeys> device_get_pubkeys(DeviceContext& device,
                                                      platform::ComputerName& computer);

Status device_set_id(DeviceContext& device, platform::Window& caller, std::string device_id);

}  // namespace quelt::device
