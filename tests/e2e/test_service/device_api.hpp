#pragma once
// The service API the page's device flows use, as the loopback test service answers it: every
// path and every field name in one place. Paths are relative to the API base "/api".
//
//   POST /core/v1/auth/device/code       {ed25519_pk, mlkem_pk, x25519_pk, machine_name,
//                                          envelope_versions}        -> {code, expires_in}
//   GET  /core/v1/auth/device/code/status?code=<code without dashes>
//                                         -> {status: "pending" | "expired" | "confirmed",
//                                             device_id?, sealed_envelope?}
//   POST /core/v1/auth/device/challenge  {device_id} -> {challenge_id, nonce, signature_version}
//   POST /core/v1/auth/device/login      {challenge_id, signature}
//                                         -> {account_id, email, access_token, refresh_token,
//                                             csrf_token, vault}
//        vault: the account's vault sealed under its passphrase (vault_seal.hpp, web/README.md)
//   POST /core/v1/auth/device/revoke     {device_id}, with the session's bearer token -> {}
//                                         (the device no longer signs in)
//   GET  /core/v1/connection-info        -> {relay_origin}
//   ANY  /test/echo                       -> what was received: {method, target, headers, body}
//
// The sync socket is "/ws" beside "/api": the client's first text is {"type":"auth","token"},
// answered by {"type":"auth_success"} or {"type":"auth_error"}; {"type":"ping"} is answered by
// {"type":"pong"}; frames pushed through the control interface follow as texts.

#include <string_view>

namespace quelt::test_service::api {

inline constexpr std::string_view kApiBase = "/api";
inline constexpr std::string_view kSyncSocketPath = "/ws";

inline constexpr std::string_view kPairingCodePath = "/core/v1/auth/device/code";
inline constexpr std::string_view kCodeStatusPath = "/core/v1/auth/device/code/status";
inline constexpr std::string_view kChallengePath = "/core/v1/auth/device/challenge";
inline constexpr std::string_view kLoginPath = "/core/v1/auth/device/login";
inline constexpr std::string_view kRevokePath = "/core/v1/auth/device/revoke";
inline constexpr std::string_view kConnectionInfoPath = "/core/v1/connection-info";
inline constexpr std::string_view kEchoPath = "/test/echo";

// Request fields.
inline constexpr std::string_view kEd25519Key = "ed25519_pk";
inline constexpr std::string_view kMlkemKey = "mlkem_pk";
inline constexpr std::string_view kX25519Key = "x25519_pk";
inline constexpr std::string_view kMachineName = "machine_name";
inline constexpr std::string_view kEnvelopeVersions = "envelope_versions";
inline constexpr std::string_view kCodeQuery = "code";
inline constexpr std::string_view kDeviceId = "device_id";
inline constexpr std::string_view kChallengeId = "challenge_id";
inline constexpr std::string_view kSignature = "signature";

// Reply fields.
inline constexpr std::string_view kCode = "code";
inline constexpr std::string_view kExpiresIn = "expires_in";
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kSealedEnvelope = "sealed_envelope";
inline constexpr std::string_view kNonce = "nonce";
inline constexpr std::string_view kSignatureVersion = "signature_version";
inline constexpr std::string_view kAccountId = "account_id";
inline constexpr std::string_view kEmail = "email";
inline constexpr std::string_view kAccessToken = "access_token";
inline constexpr std::string_view kRefreshToken = "refresh_token";
inline constexpr std::string_view kCsrfToken = "csrf_token";
inline constexpr std::string_view kVault = "vault";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kRelayOrigin = "relay_origin";

// Code states.
inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kExpired = "expired";
inline constexpr std::string_view kConfirmed = "confirmed";

// Sync-socket message types.
inline constexpr std::string_view kAuth = "auth";
inline constexpr std::string_view kAuthSuccess = "auth_success";
inline constexpr std::string_view kAuthError = "auth_error";
inline constexpr std::string_view kPing = "ping";
inline constexpr std::string_view kPong = "pong";
inline constexpr std::string_view kToken = "token";

// The signature version the service asks for in its challenges.
inline constexpr int kChallengeSignatureVersion = 2;

}  // namespace quelt::test_service::api
