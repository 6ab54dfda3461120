// The wrappers of the device commands. Each reads the calling window first, then its
// arguments; the bodies begin with the page guard.

#include "main/commands/commands.hpp"

namespace quelt::commands {
namespace {

// Having no value is a successful outcome: it becomes JSON null, and the page can tell it from an
// empty string, which is written as `""`.
std::string write_optional(const std::optional<std::string>& value) {
  return write_string_or_null(value);
}

}  // namespace

// Shows the pattern of the wrappers below: read every parameter, check once, then move the values
// into the body. The locals are not used after the move.
void handle_device_get_stored_passphrase(const CommandBodies& bodies, Call& call) {
  auto window = call.window();
  // Read as optional, so a page that sends no id still reaches the body, which has to deal with
  // the missing value.
  auto device_id = call.optional_string("deviceId");
  // The order matters: `available` is asked only when the parameters are good, so a bad argument
  // is reported ahead of a missing body. The bare return relies on the failure having been replied
  // already.
  if (!call.parameters_ok() || !call.available(bodies.device_get_stored_passphrase)) {
    return;
  }
  // `written` runs the writer only on success. A failure from the body skips it and reaches the
  // page unchanged.
  call.reply(written(bodies.device_get_stored_passphrase(std::move(window), std::move(device_id)),
                     write_optional));
}

void handle_device_pin_seal_stored_passphrase(const CommandBodies& bodies, Call& call) {
  auto window = call.window();
  std::string device_id = call.string("deviceId");
  // The record is handed on as text; nothing in this wrapper parses or checks its content.
  std::string record = call.string("record");
  if (!call.parameters_ok() || !call.available(bodies.device_pin_seal_stored_passphrase)) {
    return;
  }
  // The body's `false` is written as a normal success value. Only an error in its result makes the
  // call fail.
  call.reply(written(bodies.device_pin_seal_stored_passphrase(
                         std::move(window), std::move(device_id), std::move(record)),
                     write_bool));
}

void handle_device_pin_restore_stored_passphrase(const CommandBodies& bodies, Call& call) {
  auto window = call.window();
  std::string device_id = call.string("deviceId");
  // Stays base64 text all the way through the wrapper, so any decoding, and the failure of bad
  // base64, belongs to the body.
  std::string passphrase_b64 = call.string("passphraseB64");
  if (!call.parameters_ok() || !call.available(bodies.device_pin_restore_stored_passphrase)) {
    return;
  }
  call.reply(written(bodies.device_pin_restore_stored_passphrase(
                         std::move(window), std::move(device_id), std::move(passphrase_b64)),
                     write_bool));
}

void handle_device_auth_store_get(const CommandBodies& bodies, Call& call) {
  auto window = call.window();
  // The wrapper puts no limit on slot names; an unknown or empty one is passed to the body like
  // any other.
  std::string slot = call.string("slot");
  if (!call.parameters_ok() || !call.available(bodies.device_auth_store_get)) {
    return;
  }
  // No value in the slot gives null, so reading an unset slot need not be an error.
  call.reply(
      written(bodies.device_auth_store_get(std::move(window), std::move(slot)), write_optional));
}

void handle_device_auth_store_set(const CommandBodies& bodies, Call& call) {
  auto window = call.window();
  std::string slot = call.string("slot");
  std::string value = call.string("value");
  if (!call.parameters_ok() || !call.available(bodies.device_auth_store_set)) {
    return;
  }
  // The body's result carries no value, so `written` calls `write_null` without an argument and
  // the page sees null on success.
  call.reply(
      written(bodies.device_auth_store_set(std::move(window), std::move(slot), std::move(value)),
              write_null));
}

// With no arguments of its own, `parameters_ok` here covers just the window.
void handle_device_auth_store_clear(const CommandBodies& bodies, Call& call) {
  auto window = call.window();
  if (!call.parameters_ok() || !call.available(bodies.device_auth_store_clear)) {
    return;
  }
  call.reply(written(bodies.device_auth_store_clear(std::move(window)), write_null));
}

void handle_device_refresh_token_get(const CommandBodies& bodies, Call& call) {
  auto window = call.window();
  // The account id selects the token and must be present; there is no fallback to a current
  // account in this wrapper.
  std::string account_id = call.string("accountId");
  if (!call.parameters_ok() || !call.available(bodies.device_refresh_token_get)) {
    return;
  }
  call.reply(written(bodies.device_refresh_token_get(std::move(window), std::move(account_id)),
                     write_optional));
}

// The value is a required string. Removing a token goes through the remove command, not through a
// missing value here.
void handle_device_refresh_token_set(const CommandBodies& bodies, Call& call) {
  auto window = call.window();
  std::string account_id = call.string("accountId");
  std::string value = call.string("value");
  if (!call.parameters_ok() || !call.available(bodies.device_refresh_token_set)) {
    return;
  }
  call.reply(written(
      bodies.device_refresh_token_set(std::move(window), std::move(account_id), std::move(value)),
      write_null));
}

void handle_device_refresh_token_remove(const CommandBodies& bodies, Call& call) {
  auto window = call.window();
  std::string account_id = call.string("accountId");
  if (!call.parameters_ok() || !call.available(bodies.device_refresh_token_remove)) {
    return;
  }
  // Success is null whatever was stored before, so the reply does not say whether a token existed.
  call.reply(written(bodies.device_refresh_token_remove(std::move(window), std::move(account_id)),
                     write_null));
}

// Names no account, so which tokens are affected is wholly the body's decision.
void handle_device_refresh_token_clear(const CommandBodies& bodies, Call& call) {
  auto window = call.window();
  if (!call.parameters_ok() || !call.available(bodies.device_refresh_token_clear)) {
    return;
  }
  call.reply(written(bodies.device_refresh_token_clear(std::move(window)), write_null));
}

void handle_device_seal_local_secret(const CommandBodies& bodies, Call& call) {
  auto window = call.window();
  std::string value_b64 = call.string("valueB64");
  if (!call.parameters_ok() || !call.available(bodies.device_seal_local_secret)) {
    return;
  }
  // The sealed text is always present on success, so it is written as a plain string and not
  // through `write_optional`.
  call.reply(written(bodies.device_seal_local_secret(std::move(window), std::move(value_b64)),
                     [](const std::string& sealed) { return write_string(sealed); }));
}

void handle_device_open_local_secret(const CommandBodies& bodies, Call& call) {
  auto window = call.window();
  std::string sealed_b64 = call.string("sealedB64");
  if (!call.parameters_ok() || !call.available(bodies.device_open_local_secret)) {
    return;
  }
  // Unlike sealing, opening may succeed without a value. The page must handle null besides the
  // string and the failure.
  call.reply(written(bodies.device_open_local_secret(std::move(window), std::move(sealed_b64)),
                     write_optional));
}

void handle_device_forget_account(const CommandBodies& bodies, Call& call) {
  auto window = call.window();
  std::string device_id = call.string("deviceId");
  if (!call.parameters_ok() || !call.available(bodies.device_forget_account)) {
    return;
  }
  call.reply(
      written(bodies.device_forget_account(std::move(window), std::move(device_id)), write_null));
}

// Takes neither an account nor a device id, as does the identity command below. The two differ
// only in the body they call.
void handle_device_clear_session(const CommandBodies& bodies, Call& call) {
  auto window = call.window();
  if (!call.parameters_ok() || !call.available(bodies.device_clear_session)) {
    return;
  }
  call.reply(written(bodies.device_clear_session(std::move(window)), write_null));
}

void handle_device_clear_identity(const CommandBodies& bodies, Call& call) {
  auto window = call.window();
  if (!call.parameters_ok() || !call.available(bodies.device_clear_identity)) {
    return;
  }
  call.reply(written(bodies.device_clear_identity(std::move(window)), write_null));
}

// Device commands answered inside the dispatcher.

void answer_device_get_pubkeys(const CommandBodies& bodies, Call& call) {
  // There are no parameters to read, so `parameters_ok` is not needed and the missing body is the
  // only early end.
  if (!call.available(bodies.device_get_pubkeys)) {
    return;
  }
  // `write_record` is overloaded, so its bare name cannot be passed as a writer. The lambda fixes
  // the record type.
  call.reply(written(bodies.device_get_pubkeys(),
                     [](const DevicePublicKeys& keys) { return write_record(keys); }));
}

// The window is not read, so unlike most device bodies this one cannot tell which window is
// calling.
void answer_device_set_id(const CommandBodies& bodies, Call& call) {
  std::string device_id = call.string("deviceId");
  if (!call.parameters_ok() || !call.available(bodies.device_set_id)) {
    return;
  }
  call.reply(written(bodies.device_set_id(std::move(device_id)), write_null));
}

void answer_device_unseal_vault_envelope(const CommandBodies& bodies, Call& call) {
  auto window = call.window();
  std::string envelope_b64 = call.string("envelopeB64");
  // Read after the envelope: if both arguments are malformed, the failure replied is the one for
  // `envelopeB64`.
  auto device_id = call.optional_string("deviceId");
  if (!call.parameters_ok() || !call.available(bodies.device_unseal_vault_envelope)) {
    return;
  }
  // The body returns no value on success, so the page learns that unsealing worked but gets none
  // of the content.
  call.reply(written(bodies.device_unseal_vault_envelope(std::move(window), std::move(envelope_b64),
                                                         std::move(device_id)),
                     write_null));
}

void answer_device_sign_challenge(const CommandBodies& bodies, Call& call) {
  auto window = call.window();
  std::string nonce_b64 = call.string("nonceB64");
  // An optional small number, passed on by copy. When the page leaves it out, the body chooses
  // what that means.
  const auto signature_version = call.optional_u8("signatureVersion");
  if (!call.parameters_ok() || !call.available(bodies.device_sign_challenge)) {
    return;
  }
  call.reply(written(
      bodies.device_sign_challenge(std::move(window), std::move(nonce_b64), signature_version),
      [](const std::string& signature) { return write_string(signature); }));
}

}  // namespace quelt::commands
