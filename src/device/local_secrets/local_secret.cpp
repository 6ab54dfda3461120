/*
 * Converts a base64 secret into a sealed base64 record and back. Both directions decode the
 * argument first, then fetch the wrap key, then check the size, and only then seal or open; the
 * first failure ends the call with its own error. The device_ functions put the page guard in
 * front of the same bodies, so a refused caller reaches neither the decoder nor the wrap key.
 */
#include "device/local_secrets/local_secret.hpp"

#include "device/crypto/b64_arg.hpp"
#include "device/crypto/sealed_record.hpp"
#include "device/page_guard/page_guard.hpp"
#include "device/storage/wrap_key.hpp"
#include "util/base64.hpp"

namespace quelt::device {
namespace {

constexpr std::string_view kInvalidLocalSecret = "invalid local secret";

}  // namespace

Result<std::string> local_secret_seal(DeviceContext& device, const SecretString& value_b64) {
  auto value = decode_b64_arg(value_b64.view());
  if (!value) {
    return fail(std::move(value.error()));
  }
  auto key = load_or_create_wrap_key(device);
  if (!key) {
    return fail(std::move(key.error()));
  }
  // The limit counts decoded bytes, not base64 characters: 4,096 bytes pass and 4,097 fail.
  if (value->empty() || value->size() > kLocalSecretMaxBytes) {
    return fail(std::string(kInvalidLocalSecret));
  }
  auto sealed = seal_record(device.random, key->bytes(), kLocalSecretRecordHeader, value->bytes());
  if (!sealed) {
    return fail(std::move(sealed.error()));
  }
  return base64::encode_url_safe_unpadded(*sealed);
}

Result<std::optional<SecretString>> local_secret_open(DeviceContext& device,
                                                      std::string_view sealed_b64) {
  auto record = decode_b64_arg(sealed_b64);
  if (!record) {
    return fail(std::move(record.error()));
  }
  auto key = load_wrap_key(device);
  if (!key) {
    return fail(std::move(key.error()));
  }
  // The Result reports a failed key lookup, the optional inside it a lookup that found no key, so
  // both layers must be tested before the key is used.
  if (!*key) {
    return std::optional<SecretString>();
  }
  // The largest value grows by the record's overhead when sealed, 4,096 + 48 = 4,144 bytes, so the
  // bound has to include it or the biggest permitted secrets could not be opened again.
  if (record->size() > kLocalSecretMaxBytes + SealedRecord::kOverhead) {
    return fail(std::string(kInvalidLocalSecret));
  }
  auto value = open_sealed_record((*key)->bytes(), kLocalSecretRecordHeader, record->bytes());
  if (!value) {
    return fail(failure_to_open(**key, std::move(value.error())));
  }
  return std::optional<SecretString>(encode_b64_secret(value->bytes()));
}

Result<std::string> device_seal_local_secret(DeviceContext& device, platform::Window& caller,
                                             const SecretString& value_b64) {
  if (auto allowed = require_main_app_page(caller); !allowed) {
    return fail(std::move(allowed.error()));
  }
  return local_secret_seal(device, value_b64);
}

Result<std::optional<SecretString>> device_open_local_secret(DeviceContext& device,
                                                             platform::Window& caller,
                                                             std::string_view sealed_b64) {
  if (auto allowed = require_main_app_page(caller); !allowed) {
    return fail(std::move(allowed.error()));
  }
  return local_secret_open(device, sealed_b64);
}

}  // namespace quelt::device
