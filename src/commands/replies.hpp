#pragma once
// Reply kinds: the JSON text of a command's success value, and the reply records.
//
// Everything is written compactly (no spaces), records with their members in declaration
// order, numbers in the shortest decimal form that reads back as the same double (NaN and
// infinities as null).

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/result.hpp"
#include "util/secret_bytes.hpp"

namespace quelt::commands {

// Why the web view runs sandboxed, or not. Only kPlatformDefault is produced on this platform.
enum class SandboxReason : std::uint8_t {
  kPlatformDefault,
  kForcedOn,
  kForcedOff,
  kDisabledByEnvironment,
  kStartupFailures,
  kFlatpakPortal,
  kProbePassed,
  kBwrapMissing,
  kBwrapFailed,
  kBwrapTimedOut,
};

struct SandboxStatus {
  bool enabled = true;
  SandboxReason reason = SandboxReason::kPlatformDefault;
  std::optional<std::string> detail;
};

// Reply records of bodies that live in other features; those features fill them and the
// command interface writes them.

enum class DefaultMailOutcome : std::uint8_t { kApplied, kNeedsConfirmation };

struct DefaultMailStatus {
  bool supported = true;
  bool is_default = false;
};

struct DeviceHttpResponse {
  std::uint16_t status = 0;
  std::string body;                            // standard base64 with padding
  std::map<std::string, std::string> headers;  // lower-case name to text value
};

struct DevicePublicKeys {
  std::optional<std::string> device_id;  // hyphenated lower-case UUID; none while unbound
  std::string ed25519_pk;                // unpadded URL-safe base64
  std::string mlkem_pk;
  std::string x25519_pk;
  std::string machine_name;
};

std::string_view sandbox_reason_text(SandboxReason reason);
std::string_view default_mail_outcome_text(DefaultMailOutcome outcome);

std::string write_null();
std::string write_bool(bool value);
std::string write_number(double value);
// An unsigned 64-bit id, written exactly (not through a double).
std::string write_id(std::uint64_t value);
std::string write_string(std::string_view value);
std::string write_string_or_null(const std::optional<std::string>& value);
std::string write_string_array(std::span<const std::string> values);
// [1,2,3]; [] when empty.
std::string write_byte_array(std::span<const std::uint8_t> bytes);
std::string write_byte_array(const std::vector<std::uint8_t>& bytes);
std::string write_byte_array(const SecretBytes& bytes);
// Secret text (a token, a passphrase): written into one buffer reserved up front, so that
// growing leaves no copy behind. Whoever sends the text wipes it once it is handed over.
std::string write_secret_string(const SecretString& value);
std::string write_secret_string_or_null(const std::optional<SecretString>& value);
// A record that writes itself (a reply record of a feature: LaunchAtLoginStatus, ...).
template <class Record>
requires requires(const Record& record) { record.to_json(); }
std::string write_record(const Record& record) { return record.to_json(); }
std::string write_record(const DefaultMailStatus& status);
std::string write_record(const DeviceHttpResponse& response);
std::string write_record(const DevicePublicKeys& keys);
std::string write_record(const SandboxStatus& status);
std::string write_enum(DefaultMailOutcome outcome);

// The raw bytes of a binary reply (fetch_translation_asset): handed to the page as a binary
// body, not as JSON.
struct RawBytes {
  std::vector<std::uint8_t> bytes;
};

// A success value as the JSON text of its reply kind, chosen by its type.
template <class T>
std::string reply_json(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return write_bool(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return write_number(value);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return write_id(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return write_string(value);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return write_string_or_null(value);
  } else if constexpr (std::is_same_v<T, SecretString>) {
    return write_secret_string(value);
  } else if constexpr (std::is_same_v<T, std::optional<SecretString>>) {
    return write_secret_string_or_null(value);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return write_string_array(value);
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>> ||
                       std::is_same_v<T, SecretBytes>) {
    return write_byte_array(value);
  } else if constexpr (std::is_same_v<T, DefaultMailOutcome>) {
    return write_enum(value);
  } else {
    return write_record(value);
  }
}

}  // namespace quelt::commands
