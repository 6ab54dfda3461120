/*
 * Turns command results into JSON text. reply_json in the header picks the writer by the value's
 * type; the writers here lean on the json helpers for numbers and strings, and records are put
 * together with json::JsonObject. Absent optional values are written as null, so a record keeps
 * the same members whether or not they are set. The writers share no state and each returns a new
 * string.
 */
#include "commands/replies.hpp"

#include "util/json_write.hpp"

namespace quelt::commands {

// The returned views point at string literals, so they stay valid for the whole run. The page
// receives these texts, so changing one changes the reply format.
std::string_view sandbox_reason_text(SandboxReason reason) {
  switch (reason) {
    case SandboxReason::kPlatformDefault:
      return "platform_default";
    case SandboxReason::kForcedOn:
      return "forced_on";
    case SandboxReason::kForcedOff:
      return "forced_off";
    case SandboxReason::kDisabledByEnvironment:
      return "disabled_by_environment";
    case SandboxReason::kStartupFailures:
      return "startup_failures";
    case SandboxReason::kFlatpakPortal:
      return "flatpak_portal";
    case SandboxReason::kProbePassed:
      return "probe_passed";
    case SandboxReason::kBwrapMissing:
      return "bwrap_missing";
    case SandboxReason::kBwrapFailed:
      return "bwrap_failed";
    case SandboxReason::kBwrapTimedOut:
      return "bwrap_timed_out";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
  // warn when a new enumerator has no text.
  return "platform_default";
}

std::string_view default_mail_outcome_text(DefaultMailOutcome outcome) {
  // Any value other than kApplied reads as "needs_confirmation", including an enumerator added
  // later.
  return outcome == DefaultMailOutcome::kApplied ? "applied" : "needs_confirmation";
}

std::string write_null() { return "null"; }

std::string write_bool(bool value) { return value ? "true" : "false"; }

std::string write_number(double value) { return json::number(value); }

std::string write_id(std::uint64_t value) {
  std::string out;
  // Stays in integers throughout: a double holds whole numbers exactly only up to 2^53, so
  // 9007199254740993 would come out changed.
  json::append_number(out, value);
  return out;
}

std::string write_string(std::string_view value) { return json::string(value); }

std::string write_string_or_null(const std::optional<std::string>& value) {
  return value ? json::string(*value) : write_null();
}

std::string write_string_array(std::span<const std::string> values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The comma goes before each element but the first, so an empty span gives [] and there is no
    // trailing comma.
    if (i != 0) {
      out.push_back(',');
    }
    json::append_string(out, values[i]);
  }
  out.push_back(']');
  return out;
}

std::string write_byte_array(std::span<const std::uint8_t> bytes) {
  return json::byte_array(bytes);
}

std::string write_byte_array(const std::vector<std::uint8_t>& bytes) {
  return json::byte_array(bytes);
}

// json::byte_array reserves its worst case up front: one buffer, nothing left behind.
std::string write_byte_array(const SecretBytes& bytes) { return json::byte_array(bytes.bytes()); }

std::string write_secret_string(const SecretString& value) {
  std::string out;
  out.reserve(2 + 6 * value.size());  // every character escaped as \u00XX at worst
  json::append_string(out, value.view());
  return out;
}

std::string write_secret_string_or_null(const std::optional<SecretString>& value) {
  return value ? write_secret_string(*value) : write_null();
}

std::string write_record(const DefaultMailStatus& status) {
  return json::JsonObject{}
      .field("supported", status.supported)
      .field("is_default", status.is_default)
      .finish();
}

std::string write_record(const DeviceHttpResponse& response) {
  // The headers become an object of their own first. std::map iterates in key order, so the same
  // headers give the same text.
  json::JsonObject headers;
  for (const auto& [name, value] : response.headers) {
    headers.field(name, std::string_view(value));
  }
  // raw_field puts the finished headers text in as JSON; written as a string field it would reach
  // the page quoted and escaped.
  return json::JsonObject{}
      .field("status", static_cast<std::uint64_t>(response.status))
      .field("body", std::string_view(response.body))
      .raw_field("headers", headers.finish())
      .finish();
}

std::string write_record(const DevicePublicKeys& keys) {
  json::JsonObject object;
  // An unbound device still gets the device_id member, as null.
  if (keys.device_id) {
    object.field("device_id", std::string_view(*keys.device_id));
  } else {
    object.null_field("device_id");
  }
  return object.field("ed25519_pk", std::string_view(keys.ed25519_pk))
      .field("mlkem_pk", std::string_view(keys.mlkem_pk))
      .field("x25519_pk", std::string_view(keys.x25519_pk))
      .field("machine_name", std::string_view(keys.machine_name))
      .finish();
}

std::string write_record(const SandboxStatus& status) {
  json::JsonObject object;
  object.field("enabled", status.enabled).field("reason", sandbox_reason_text(status.reason));
  if (status.detail) {
    object.field("detail", std::string_view(*status.detail));
  } else {
    object.null_field("detail");
  }
  return object.finish();
}

std::string write_enum(DefaultMailOutcome outcome) {
  return json::string(default_mail_outcome_text(outcome));
}

}  // namespace quelt::commands
