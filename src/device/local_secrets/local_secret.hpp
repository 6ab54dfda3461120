#pragma once
// Local secrets: a small secret of the page (1 to 4,096 bytes) sealed under the device's wrap
// key into a sealed record "QUELTLS" and handed back as unpadded URL-safe base64. The device
// keeps nothing; the page stores the text where it likes, and only this device can open it.
//
// Sealing creates the wrap key when there is none (before the length check); opening never
// creates one and answers nothing while there is none, whatever the text holds. Failure texts:
// "invalid local secret" (a value of 0 or more than 4,096 bytes; a record longer than 4,144
// bytes), the base64 decoder's, the wrap key's and the sealing texts, passed through.
//
// local_secret_* leave the page guard to their command row; device_* run it first.
// Threads: the store's queue.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "device/storage/device_context.hpp"
#include "platform/window.hpp"
#include "util/result.hpp"
#include "util/secret_bytes.hpp"

namespace quelt::device {

inline constexpr std::size_t kLocalSecretMaxBytes = 4096;

// The sealed record as text.
Result<std::string> local_secret_seal(DeviceContext& device, const SecretString& value_b64);
// The opened value as text; nothing when the device has no wrap key.
Result<std::optional<SecretString>> local_secret_open(DeviceContext& device,
                                                      std::string_view sealed_b64);

Result<std::string> device_seal_local_secret(DeviceContext& device, platform::Window& caller,
                                             const SecretString& value_b64);
Result<std::optional<SecretString>> device_open_local_secret(DeviceContext& device,
                                                             platform::Window& caller,
                                                             std::string_view sealed_b64);

}  // namespace quelt::device
