#pragma once
// What the loopback test service knows and how its API answers: pairing codes, paired devices,
// challenges, issued tokens, the faults a test asked for, and a log of every request received.
// No sockets here: the servers hand each request in and write the reply out, so the rules can
// be tested without a network.
//
// Everything is bounded (codes, challenges, tokens, the request log and its bodies), so that a
// hostile or endless client cannot grow it. Single-threaded: the service's one thread calls it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/test_service/crypto_seams.hpp"
#include "util/result.hpp"

namespace quelt::test_service {

inline constexpr std::size_t kMaxReceived = 512;
inline constexpr std::size_t kMaxLoggedBody = 64 * 1024;
inline constexpr std::size_t kMaxCodes = 64;
inline constexpr std::size_t kMaxChallenges = 256;
inline constexpr std::size_t kMaxTokens = 256;
inline constexpr std::size_t kMaxFaults = 32;

// The value of `name` in a query ("a=1&b=2"), or "" when it has none.
std::string query_value(std::string_view query, std::string_view name);

struct ReceivedRequest {
  std::string method;
  std::string target;                                        // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names lowered, in order
  std::string body;
};

struct ApiReply {
  unsigned status = 200;
  std::string body;  // JSON text
  // Answer nothing: the connection is held silent (a stalled server).
  bool stall = false;
};

struct ServiceOptions {
  std::chrono::seconds code_lifetime{600};
  std::chrono::seconds challenge_lifetime{60};
  std::string passphrase = "correct horse battery staple";
  std::string account_id = "acc-loopback-1";
  std::string email = "tester@quelt.invalid";
  // What the connection info names as the relay (a host the test PKI's certificate covers).
  std::string relay_origin = "https://relay.mail.quelt.invalid";
};

// A fault a test asked for: the next `count` API requests whose path (after "/api") starts with
// `path_prefix` answer `status` with {"error":"forced"}, or stall when `status` is 0.
struct ForcedFault {
  unsigned status = 0;
  int count = 1;
  std::string path_prefix;
};

class ServiceState {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  ServiceState(ServiceOptions options, std::unique_ptr<EnvelopeSealer> sealer,
               std::unique_ptr<ChallengeVerifier> verifier, Clock clock = {});

  // One request to the HTTPS side (target beginning "/api"); logged first, then answered.
  ApiReply handle_api(ReceivedRequest request);

  // Control: a code (with or without dashes) confirmed by "another device": the envelope is
  // sealed to its keys and the next status poll answers "confirmed". Failures: unknown or
  // expired code, already confirmed, the sealer's own failure (the code stays pending).
  Result<nlohmann::json> confirm(std::string_view code);
  // Control: the code answers "expired" from now on.
  Status expire(std::string_view code);
  // Control: the vault of later logins is sealed under `passphrase` (empty: the account's own),
  // so that the passphrase a pairing carries does not open it.
  void set_vault_passphrase(std::string passphrase) { vault_passphrase_ = std::move(passphrase); }
  // Control: queue a fault (status 0: stall; 401, 429, 500 or 503 otherwise).
  Status force(ForcedFault fault);

  // Sync socket: whether `token` is an access token this service issued.
  bool knows_access_token(std::string_view token) const;
  // Sync socket: what arrived on a socket, logged like a request ("WS" and the text).
  void log_socket_text(std::string_view text);

  // Control: every request received, oldest first ({method, target, headers:[[name,value]],
  // body, body_truncated}).
  nlohmann::json received() const;
  void clear_received() { received_.clear(); }
  // Control: codes, devices, pending faults.
  nlohmann::json snapshot() const;

 private:
  struct PairingCode {
    std::string shown;  // with its dash
    DevicePublicKeys keys;
    std::string machine_name;
    std::chrono::steady_clock::time_point expires_at;
    bool expired_by_control = false;
    std::string device_id;  // set once confirmed
    std::string envelope;
  };
  struct Challenge {
    std::string device_id;
    std::string nonce;
    std::chrono::steady_clock::time_point expires_at;
  };

  void log(const ReceivedRequest& request);
  std::optional<ApiReply> take_fault(std::string_view path);
  ApiReply new_code(const nlohmann::json& body);
  ApiReply code_status(std::string_view query);
  ApiReply new_challenge(const nlohmann::json& body);
  ApiReply login(const nlohmann::json& body);
  ApiReply revoke(const ReceivedRequest& request, const nlohmann::json& body);
  bool code_expired(const PairingCode& code) const;
  std::string random_token(std::size_t bytes) const;
  std::string fresh_code() const;

  ServiceOptions options_;
  std::unique_ptr<EnvelopeSealer> sealer_;
  std::unique_ptr<ChallengeVerifier> verifier_;
  Clock clock_;
  std::deque<nlohmann::json> received_;
  std::deque<ForcedFault> faults_;
  std::map<std::string, PairingCode, std::less<>> codes_;  // by the code without dashes
  std::deque<std::string> code_order_;
  std::map<std::string, std::string, std::less<>> devices_;  // device id -> Ed25519 key
  std::map<std::string, Challenge, std::less<>> challenges_;
  std::deque<std::string> challenge_order_;
  std::set<std::string, std::less<>> access_tokens_;
  std::deque<std::string> revoked_;
  std::string vault_passphrase_;
  std::deque<std::string> token_order_;
};

// The code without its dashes.
std::string bare_code(std::string_view code);

}  // namespace quelt::test_service
