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

#include "default_mail/default_mail_status.hpp"
#include "launch_at_login/launch_at_login.hpp"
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

using DefaultMailOutcome = default_mail::DefaultMailOutcome;
using DefaultMailStatus = default_mail::DefaultMailStatus;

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
std::string write_record(const launch_at_login::LaunchAtLoginStatus& status);
std::string write_record(const DefaultMailStatus& status);
std::string write_record(const DeviceHttpResponse& response);
std::string write_record(const DevicePublicKeys& keys);
std::string write_record(const SandboxStatus& status);
std::string write_enum(DefaultMailOutcome outcome);

// A body's outcome as reply text: the success value written by `writer`, or the body's
// failure unchanged. For a Status the writer takes no argument (write_null).
template <class T, class Writer>
Result<std::string> written(Result<T> outcome, Writer writer) {
  if (!outcome) {
    return fail(std::move(outcome.error()));
  }
  if constexpr (std::is_void_v<T>) {
    return writer();
  } else {
    return writer(std::move(*outcome));
  }
}

}  // namespace quelt::commands
