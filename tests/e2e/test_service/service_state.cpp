/*
 * Answers the loopback service's API calls in memory. handle_api logs a request, lets a queued
 * fault answer it if one matches, and otherwise routes it by path to a handler that returns status
 * and JSON. A device moves through these handlers in order: new_code, confirm from the control
 * side, new_challenge, login, and later perhaps revoke; each step looks up what the one before
 * stored. Times are compared against the injected clock, so expiry is worked out when a code or
 * challenge is used and no timer runs. There is no locking, so calls must come from one thread.
 */
#include "e2e/test_service/service_state.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "e2e/test_service/device_api.hpp"
#include "e2e/test_service/vault_seal.hpp"
#include "util/base64.hpp"
#include "util/uuid.hpp"

namespace quelt::test_service {

// Returns the first match as raw text: nothing is percent-decoded. For "a=1&b=2" and name "b", the
// first pass drops "a=1&" and the second returns "2". A pair without '=' is skipped, and only the
// first '=' splits, so "a=1=2" gives "1=2". A missing name and an empty value both give "".
std::string query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto end = query.find('&');
    const auto pair = query.substr(0, end);
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      return std::string(pair.substr(equals + 1));
    }
    if (end == std::string_view::npos) break;
    // Safe to add one here: the npos case has already left the loop, and a trailing '&' just
    // leaves an empty query.
    query.remove_prefix(end + 1);
  }
  return {};
}

namespace {

using nlohmann::json;

ApiReply reply(unsigned status, const json& body) { return ApiReply{status, body.dump(), false}; }

ApiReply error_reply(unsigned status, std::string_view text) {
  return reply(status, json{{api::kError, text}});
}

// The pointer refers into `body` and lives only as long as it does. Null covers both a missing
// field and one that is not a string, so callers need one check for either.
const std::string* text_field(const json& body, std::string_view name) {
  const auto found = body.find(name);
  return found != body.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// Evicts by order of issue. `order` must receive each key that goes into `items`; then bounding
// `order` bounds `items` too. A key may already be gone from `items` (login erases spent
// challenges but not their place in `order`), and erasing it again does nothing.
template <class Container>
void trim_oldest(std::deque<std::string>& order, Container& items, std::size_t limit) {
  while (order.size() > limit) {
    items.erase(order.front());
    order.pop_front();
  }
}

std::string random_device_id() {
  Uuid id;
  // RAND_bytes reports success as 1 only. Aborting keeps an id from being built out of bytes that
  // were never filled.
  if (RAND_bytes(id.bytes.data(), static_cast<int>(id.bytes.size())) != 1) std::abort();
  // The mask keeps the low four random bits and the OR sets the version nibble: 0xAB becomes 0x4B.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0FU) | 0x40U);  // version 4
  // Keeps six random bits and sets the top two to binary 10: 0xFF becomes 0xBF.
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3FU) | 0x80U);  // RFC 4122 variant
  return id.hyphenated();
}

}  // namespace

// Map keys have this form, so "ABCD-EFGH" and "ABCDEFGH" name the same code. Letter case is left
// as it is.
std::string bare_code(std::string_view code) {
  std::string out;
  std::copy_if(code.begin(), code.end(), std::back_inserter(out), [](char c) { return c != '-'; });
  return out;
}

// An empty `clock` falls back to steady_clock; a test passes its own to move time by hand.
ServiceState::ServiceState(ServiceOptions options, std::unique_ptr<EnvelopeSealer> sealer,
                           std::unique_ptr<ChallengeVerifier> verifier, Clock clock)
    : options_(std::move(options)),
      sealer_(std::move(sealer)),
      verifier_(std::move(verifier)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

// Headers become an array of [name, value] pairs rather than an object, which keeps their order
// and any repeated names. The body is cut at kMaxLoggedBody bytes, with a flag telling a cut body
// from one that just fits. Past kMaxReceived entries the oldest are dropped.
void ServiceState::log(const ReceivedRequest& request) {
  json headers = json::array();
  for (const auto& [name, value] : request.headers) headers.push_back({name, value});
  const bool truncated = request.body.size() > kMaxLoggedBody;
  received_.push_back(json{{"method", request.method},
                           {"target", request.target},
                           {"headers", std::move(headers)},
                           {"body", request.body.substr(0, kMaxLoggedBody)},
                           {"body_truncated", truncated}});
  while (received_.size() > kMaxReceived) received_.pop_front();
}

// Goes through log, so socket texts share the size limits and the same queue as HTTP requests and
// can push those out.
void ServiceState::log_socket_text(std::string_view text) {
  log(ReceivedRequest{"WS", std::string(api::kSyncSocketPath), {}, std::string(text)});
}

// The earliest queued fault whose prefix fits wins, and one request uses up one count of one
// fault. An empty prefix fits every path. With {401, count 2} queued, the first match leaves count
// 1, the second removes the entry, and the third request gets its real answer.
std::optional<ApiReply> ServiceState::take_fault(std::string_view path) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!path.starts_with(it->path_prefix)) continue;
    // Read before the erase below, which destroys the entry `it` points to.
    const unsigned status = it->status;
    if (--it->count <= 0) faults_.erase(it);
    if (status == 0) return ApiReply{0, {}, true};
    return error_reply(status, "forced");
  }
  return std::nullopt;
}

// `request` is taken by value and must stay alive and unchanged here, because target, path and
// query are views into its target string.
ApiReply ServiceState::handle_api(ReceivedRequest request) {
  // Logged ahead of every check, so refused, faulted and stalled requests show up in received() as
  // well.
  log(request);
  std::string_view target = request.target;
  if (!target.starts_with(api::kApiBase)) return error_reply(404, "not found");
  target.remove_prefix(api::kApiBase.size());
  // After the base is removed, "/test/echo?x=1" splits into path "/test/echo" and query "x=1".
  // Without a '?' the npos length makes path the whole rest.
  const auto question = target.find('?');
  const auto path = target.substr(0, question);
  const auto query =
      question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
  // Faults come before routing, so they can also hit unknown paths or malformed bodies. Targets
  // outside the API base have returned already and use up no fault.
  if (auto fault = take_fault(path)) return std::move(*fault);

  if (path == api::kEchoPath) {
    json headers = json::object();
    // An object holds one value per name, so of repeated headers the last one is echoed; the log
    // keeps them all.
    for (const auto& [name, value] : request.headers) headers[name] = value;
    return reply(200, json{{"method", request.method},
                           {"target", request.target},
                           {"headers", std::move(headers)},
                           {"body", request.body}});
  }
  if (path == api::kCodeStatusPath) {
    if (request.method != "GET") return error_reply(405, "method not allowed");
    return code_status(query);
  }
  if (path == api::kConnectionInfoPath) {
    if (request.method != "GET") return error_reply(405, "method not allowed");
    return reply(200, json{{api::kRelayOrigin, options_.relay_origin}});
  }
  // The path is checked before the method and the method before the body: an unknown path gives
  // 404 whatever its method, and a GET on a known one gives 405 without its body being parsed.
  const bool known = path == api::kPairingCodePath || path == api::kChallengePath ||
                     path == api::kLoginPath || path == api::kRevokePath;
  if (!known) return error_reply(404, "not found");
  if (request.method != "POST") return error_reply(405, "method not allowed");
  // With exceptions turned off, bad JSON yields a discarded value, which the next check turns into
  // a 400.
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return error_reply(400, "body is not a JSON object");
  if (path == api::kPairingCodePath) return new_code(body);
  if (path == api::kChallengePath) return new_challenge(body);
  if (path == api::kRevokePath) return revoke(request, body);
  return login(body);
}

// The session is checked first, so a caller without one learns nothing about which devices exist.
// Erasing the device is what ends its sign-ins: new_challenge no longer finds it, and login looks
// it up again, so a challenge issued earlier fails too.
ApiReply ServiceState::revoke(const ReceivedRequest& request, const json& body) {
  std::string_view bearer;
  for (const auto& [name, value] : request.headers) {
    if (name == "authorization" && std::string_view(value).starts_with("Bearer ")) {
      // Skips the seven characters of "Bearer ". With no such header `bearer` stays empty, which
      // matches no issued token.
      bearer = std::string_view(value).substr(7);
    }
  }
  if (!knows_access_token(bearer)) return error_reply(401, "no session");
  const auto* device = text_field(body, api::kDeviceId);
  if (device == nullptr) return error_reply(400, "device_id missing");
  if (devices_.erase(*device) == 0) return error_reply(404, "unknown device");
  revoked_.push_back(*device);
  while (revoked_.size() > kMaxCodes) revoked_.pop_front();
  return reply(200, json::object());
}

// `bytes` counts random bytes, not characters: 32 give 43 characters of unpadded base64, 16 give
// 22.
std::string ServiceState::random_token(std::size_t bytes) const {
  std::vector<std::uint8_t> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) std::abort();
  return base64::encode_url_safe_unpadded(buffer);
}

std::string ServiceState::fresh_code() const {
  // Letters and digits that cannot be mistaken for each other on screen.
  static constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::array<std::uint8_t, 8> buffer{};
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) std::abort();
  std::string code;
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    if (i == 4) code += '-';
    // The alphabet has 32 characters and 256 divides evenly by 32, so each is equally likely.
    // Another alphabet length that does not divide 256 would favour its first characters.
    code += kAlphabet[buffer[i] % kAlphabet.size()];
  }
  return code;
}

// The end is exclusive: with a 600 second lifetime the code is already expired at exactly 600
// seconds.
bool ServiceState::code_expired(const PairingCode& code) const {
  return code.expired_by_control || clock_() >= code.expires_at;
}

// Stores a pending code with the device's public keys, which confirm later seals to. The keys are
// checked only for being non-empty strings.
ApiReply ServiceState::new_code(const json& body) {
  const auto* ed = text_field(body, api::kEd25519Key);
  const auto* mlkem = text_field(body, api::kMlkemKey);
  const auto* x = text_field(body, api::kX25519Key);
  if (ed == nullptr || mlkem == nullptr || x == nullptr || ed->empty() || mlkem->empty() ||
      x->empty()) {
    return error_reply(400, "public keys missing");
  }
  // Codes stay in the map after they expire or are confirmed, so this counts each code handed out,
  // not just the pending ones.
  if (codes_.size() >= kMaxCodes) return error_reply(429, "too many pairing codes");
  PairingCode code;
  code.keys = DevicePublicKeys{*ed, *mlkem, *x, {}};
  const auto versions = body.find(api::kEnvelopeVersions);
  if (versions != body.end() && versions->is_array()) {
    for (const auto& version : *versions) {
      // Entries that are not integers are skipped rather than refused; without the array the list
      // stays empty.
      if (version.is_number_integer()) code.keys.envelope_versions.push_back(version.get<int>());
    }
  }
  if (const auto* name = text_field(body, api::kMachineName)) code.machine_name = *name;
  code.expires_at = clock_() + options_.code_lifetime;
  code.shown = fresh_code();
  auto key = bare_code(code.shown);
  // Built before `code` is moved into the map below, as is the copy of `key` in code_order_.
  const json answer{{api::kCode, code.shown}, {api::kExpiresIn, options_.code_lifetime.count()}};
  code_order_.push_back(key);
  codes_.insert_or_assign(std::move(key), std::move(code));
  return reply(200, answer);
}

ApiReply ServiceState::code_status(std::string_view query) {
  const auto wanted = query_value(query, api::kCodeQuery);
  // Looked up as sent, without bare_code, so a poll must carry the code without its dash.
  const auto found = codes_.find(wanted);
  if (wanted.empty() || found == codes_.end()) return error_reply(404, "unknown code");
  const auto& code = found->second;
  // A non-empty device_id marks a confirmed code. Testing it before expiry lets a device that
  // polls late still fetch its envelope.
  if (!code.device_id.empty()) {
    return reply(200, json{{api::kStatus, api::kConfirmed},
                           {api::kDeviceId, code.device_id},
                           {api::kSealedEnvelope, code.envelope}});
  }
  return reply(200, json{{api::kStatus, code_expired(code) ? api::kExpired : api::kPending}});
}

Result<json> ServiceState::confirm(std::string_view shown) {
  const auto found = codes_.find(bare_code(shown));
  if (found == codes_.end()) return fail("unknown code", ErrorKind::kNotFound);
  auto& code = found->second;
  if (!code.device_id.empty()) return fail("code already confirmed", ErrorKind::kRefused);
  if (code_expired(code)) return fail("code expired", ErrorKind::kRefused);
  // Sealing comes before any change to the code, so a failure here leaves it pending and confirm
  // can be tried again.
  auto envelope = sealer_->seal(code.keys, options_.passphrase);
  if (!envelope) return fail(envelope.error());
  code.envelope = std::move(*envelope);
  code.device_id = random_device_id();
  // From here new_challenge accepts the device id, and login verifies signatures against this key.
  devices_.insert_or_assign(code.device_id, code.keys.ed25519_pk);
  return json{{api::kCode, code.shown}, {api::kDeviceId, code.device_id}};
}

Status ServiceState::expire(std::string_view shown) {
  const auto found = codes_.find(bare_code(shown));
  if (found == codes_.end()) return fail("unknown code", ErrorKind::kNotFound);
  found->second.expired_by_control = true;
  return {};
}

Status ServiceState::force(ForcedFault fault) {
  static constexpr std::array<unsigned, 5> kAllowed = {0, 401, 429, 500, 503};
  if (std::find(kAllowed.begin(), kAllowed.end(), fault.status) == kAllowed.end()) {
    return fail("status must be 401, 429, 500 or 503 (0: stall)");
  }
  if (fault.count < 1 || fault.count > 100) return fail("count must be 1 to 100");
  // Counts queue entries, not requests: a fault with count 100 takes one place.
  if (faults_.size() >= kMaxFaults) return fail("too many pending faults", ErrorKind::kRefused);
  faults_.push_back(std::move(fault));
  return {};
}

ApiReply ServiceState::new_challenge(const json& body) {
  const auto* device = text_field(body, api::kDeviceId);
  if (device == nullptr) return error_reply(400, "device_id missing");
  if (!devices_.contains(*device)) return error_reply(404, "unknown device");
  // The challenge keeps the device id, so login takes the device from here and not from what the
  // client claims.
  Challenge challenge{*device, random_token(32), clock_() + options_.challenge_lifetime};
  auto id = random_token(16);
  const json answer{{api::kChallengeId, id},
                    {api::kNonce, challenge.nonce},
                    {api::kSignatureVersion, api::kChallengeSignatureVersion}};
  challenge_order_.push_back(id);
  challenges_.insert_or_assign(std::move(id), std::move(challenge));
  // Spent ids still hold a place in challenge_order_, so they count towards the limit; past it the
  // oldest id goes, and a login with it gets "unknown challenge".
  trim_oldest(challenge_order_, challenges_, kMaxChallenges);
  return reply(200, answer);
}

// Checks run from challenge to expiry, device and signature, and nothing is issued until all pass
// and the vault is sealed.
ApiReply ServiceState::login(const json& body) {
  const auto* id = text_field(body, api::kChallengeId);
  const auto* signature = text_field(body, api::kSignature);
  if (id == nullptr || signature == nullptr)
    return error_reply(400, "challenge_id or signature missing");
  const auto found = challenges_.find(*id);
  if (found == challenges_.end()) return error_reply(401, "unknown challenge");
  // A challenge answers one login, right or wrong.
  const Challenge challenge = found->second;
  // `challenge` is a copy because this erase destroys the map entry. Erasing before the checks
  // below is what makes a failed login spend it as well.
  challenges_.erase(found);
  if (clock_() >= challenge.expires_at) return error_reply(401, "challenge expired");
  const auto device = devices_.find(challenge.device_id);
  if (device == devices_.end()) return error_reply(401, "unknown device");
  const auto valid = verifier_->verify(device->second, challenge.nonce, *signature,
                                       api::kChallengeSignatureVersion);
  // An error means the verifier could not decide, hence 503; a plain false is a wrong signature,
  // hence 401.
  if (!valid) return error_reply(503, valid.error().text);
  if (!*valid) return error_reply(401, "bad signature");
  const auto vault = seal_vault(vault_passphrase_.empty() ? options_.passphrase : vault_passphrase_,
                                json{{api::kAccountId, options_.account_id}});
  if (!vault) return error_reply(503, vault.error().text);
  auto access = random_token(32);
  // Only the access token is remembered; the refresh and CSRF tokens in the reply are made up on
  // the spot and not stored. Past kMaxTokens the oldest access token stops being known.
  access_tokens_.insert(access);
  token_order_.push_back(access);
  trim_oldest(token_order_, access_tokens_, kMaxTokens);
  return reply(200, json{{api::kAccountId, options_.account_id},
                         {api::kEmail, options_.email},
                         {api::kDeviceId, challenge.device_id},
                         {api::kAccessToken, access},
                         {api::kRefreshToken, random_token(32)},
                         {api::kCsrfToken, random_token(16)},
                         {api::kVault, *vault}});
}

bool ServiceState::knows_access_token(std::string_view token) const {
  return access_tokens_.find(token) != access_tokens_.end();
}

json ServiceState::received() const {
  json out = json::array();
  for (const auto& entry : received_) out.push_back(entry);
  return out;
}

json ServiceState::snapshot() const {
  json codes = json::array();
  // Walks code_order_ so that codes come out in the order they were made; the map would sort them
  // by key.
  for (const auto& key : code_order_) {
    const auto found = codes_.find(key);
    if (found == codes_.end()) continue;
    const auto& code = found->second;
    // Cut to whole seconds, so 599.9 left shows as 599. Once time has passed the value is
    // negative, and the max below turns it into 0.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(code.expires_at - clock_());
    codes.push_back(json{{api::kCode, code.shown},
                         {api::kMachineName, code.machine_name},
                         {api::kStatus, !code.device_id.empty() ? api::kConfirmed
                                        : code_expired(code)    ? api::kExpired
                                                                : api::kPending},
                         {"seconds_left", std::max<std::int64_t>(0, left.count())}});
  }
  json devices = json::array();
  for (const auto& [id, key] : devices_) devices.push_back(id);
  json faults = json::array();
  for (const auto& fault : faults_) {
    faults.push_back(
        json{{"status", fault.status}, {"count", fault.count}, {"path", fault.path_prefix}});
  }
  json revoked = json::array();
  for (const auto& id : revoked_) revoked.push_back(id);
  return json{{"codes", std::move(codes)},
              {"devices", std::move(devices)},
              {"revoked", std::move(revoked)},
              {"faults", std::move(faults)}};
}

}  // namespace quelt::test_service
