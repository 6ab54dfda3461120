#pragma once
// The three clearing commands. Each runs every one of its removals whatever the others did,
// and replies a failure when a secret survives, instead of success:
//
//   clear_session   empties both session-token slots and removes every stored passphrase,
//                   then unbinds the identity from its account (its keys stay). Failure texts:
//                   what survived ("auth slots not cleared: ...", "stored passphrases could not
//                   be removed"), then the identity's load or save text, joined by "; ".
//   forget_account  removes the stored passphrase of one device id; when the identity is bound
//                   to that id, also the device-wide legacy passphrase file, and unbinds it.
//                   Failure texts: the UUID parser's (before anything is touched), "stored
//                   passphrase could not be removed", the identity's load or save text.
//   clear_identity  removes the slots, the stored passphrases, the identity file and the one
//                   set aside, the identity's old credential, the legacy wrap key file and the
//                   wrap key credential. Failure texts: "device files could not be removed" (a
//                   slot, a passphrase file or an identity file survived) and "device keys could
//                   not be removed: <what>" (a credential, the session-token ones included,
//                   or the wrap key file survived), joined by "; ".
//
// The refresh-token file is left alone by all three. clear_* / forget_account leave the page
// guard to their command row; the device_* functions run it first.
// Threads: the store's queue, one call at a time.

#include <string>

#include "device/storage/device_context.hpp"
#include "platform/window.hpp"
#include "util/result.hpp"

namespace quelt::device {

Status clear_session(DeviceContext& device);
Status forget_account(DeviceContext& device, std::string_view device_id);
Status clear_identity(DeviceContext& device);

Status device_clear_session(DeviceContext& device, platform::Window& caller);
Status device_forget_account(DeviceContext& device, platform::Window& caller,
                             std::string_view device_id);
Status device_clear_identity(DeviceContext& device, platform::Window& caller);

}  // namespace quelt::device
