// The loopback service's rules without sockets: pairing codes through their states, challenges
// answering one login, forced faults and the bounded request log.

#include "e2e/test_service/service_state.hpp"

#include <gtest/gtest.h>

#include "e2e/test_service/device_api.hpp"
#include "e2e/test_service/vault_seal.hpp"

namespace quelt::test_service {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Stands in for real sealing: returns a fixed envelope and records the keys and passphrase it was
// given, so a test can check what confirm passed on.
class FixedSealer final : public EnvelopeSealer {
 public:
  Result<std::string> seal(const DevicePublicKeys& keys, std::string_view text) override {
    sealed_to = keys;
    passphrase = std::string(text);
    return std::string("ENVELOPE");
  }
  DevicePublicKeys sealed_to;
  std::string passphrase;
};

// Accepts just the signature "good" and records its arguments. It returns a verdict and no error,
// so a refused login here is a 401 and not a 503.
class ScriptedVerifier final : public ChallengeVerifier {
 public:
  Result<bool> verify(std::string_view key, std::string_view nonce, std::string_view signature,
                      int version) override {
    seen_key = std::string(key);
    seen_nonce = std::string(nonce);
    seen_version = version;
    return signature == "good";
  }
  std::string seen_key;
  std::string seen_nonce;
  int seen_version = 0;
};

// Runs a ServiceState on a hand-moved clock with both crypto parts replaced. Tests move `now`
// forward to make codes and challenges expire without waiting.
struct Fixture : ::testing::Test {
  Clock::time_point now = Clock::now();
  // Not owned: `state` owns both objects, so these pointers are good only while it lives.
  FixedSealer* sealer = nullptr;
  ScriptedVerifier* verifier = nullptr;
  std::unique_ptr<ServiceState> state;

  void SetUp() override {
    auto owned_sealer = std::make_unique<FixedSealer>();
    auto owned_verifier = std::make_unique<ScriptedVerifier>();
    sealer = owned_sealer.get();
    verifier = owned_verifier.get();
    // The raw pointers are taken above, before ownership moves here. The clock captures `this` and
    // reads `now` on each call, so a change to `now` takes effect at once.
    state = std::make_unique<ServiceState>(ServiceOptions{}, std::move(owned_sealer),
                                           std::move(owned_verifier), [this] { return now; });
  }

  // Adds the "/api" prefix itself, so callers pass the path after it. A null body is sent as empty
  // text, not as the JSON word "null".
  ApiReply call(std::string method, std::string path, const json& body = nullptr) {
    return state->handle_api(ReceivedRequest{std::move(method),
                                             "/api" + std::move(path),
                                             {{"content-type", "application/json"}},
                                             body.is_null() ? std::string() : body.dump()});
  }

  static json body(const ApiReply& reply) { return json::parse(reply.body); }

  // Sends a complete request and returns the code as shown, with its dash.
  std::string new_code() {
    const auto reply = call("POST", std::string(api::kPairingCodePath),
                            json{{"ed25519_pk", "ED"},
                                 {"mlkem_pk", "ML"},
                                 {"x25519_pk", "XK"},
                                 {"machine_name", "box"},
                                 {"envelope_versions", {1, 2}}});
    EXPECT_EQ(reply.status, 200U) << reply.body;
    return body(reply)["code"].get<std::string>();
  }

  // Strips the dash first, since the status lookup takes the code exactly as the query gives it.
  json status_of(const std::string& code) {
    const auto reply = call("GET", std::string(api::kCodeStatusPath) + "?code=" + bare_code(code));
    EXPECT_EQ(reply.status, 200U) << reply.body;
    return body(reply);
  }

  // Pairs a device and returns its id.
  std::string paired_device() {
    const auto code = new_code();
    auto confirmed = state->confirm(code);
    EXPECT_TRUE(confirmed.has_value());
    return (*confirmed)["device_id"].get<std::string>();
  }
};

TEST_F(Fixture, PairingCodeGoesFromPendingToConfirmedWithTheSealedEnvelope) {
  const auto code = new_code();
  // Eight characters plus the dash at index 4.
  ASSERT_EQ(code.size(), 9U);
  EXPECT_EQ(code[4], '-');
  EXPECT_EQ(status_of(code)["status"], "pending");

  auto confirmed = state->confirm(bare_code(code));  // either form of the code is taken
  ASSERT_TRUE(confirmed.has_value()) << confirmed.error().text;
  EXPECT_EQ(sealer->sealed_to.ed25519_pk, "ED");
  // Shows that the versions sent as a JSON array reach the sealer as integers, in order.
  EXPECT_EQ(sealer->sealed_to.envelope_versions, (std::vector<int>{1, 2}));
  EXPECT_EQ(sealer->passphrase, ServiceOptions{}.passphrase);
  const auto status = status_of(code);
  EXPECT_EQ(status["status"], "confirmed");
  EXPECT_EQ(status["sealed_envelope"], "ENVELOPE");
  EXPECT_EQ(status["device_id"], (*confirmed)["device_id"]);
  // Refused because the device id is already set; a second confirm would otherwise pair another
  // device under the same code.
  EXPECT_FALSE(state->confirm(code).has_value()) << "a code is confirmed once";
}

TEST_F(Fixture, CodesExpireByTimeOrByControlAndCannotBeConfirmedThen) {
  const auto timed = new_code();
  const auto controlled = new_code();
  // Only one of the two codes is expired by control, which shows that the flag belongs to a code
  // and not to the service.
  ASSERT_TRUE(state->expire(controlled).has_value());
  EXPECT_EQ(status_of(controlled)["status"], "expired");
  EXPECT_EQ(status_of(timed)["status"], "pending");
  // Lands exactly on the expiry time, so this also pins down that the end of the lifetime counts
  // as expired.
  now += ServiceOptions{}.code_lifetime;
  EXPECT_EQ(status_of(timed)["status"], "expired");
  EXPECT_FALSE(state->confirm(timed).has_value());
  EXPECT_FALSE(state->expire("ZZZZ-ZZZZ").has_value());
  EXPECT_EQ(call("GET", std::string(api::kCodeStatusPath) + "?code=NOPE").status, 404U);
}

TEST_F(Fixture, CodeRequestsAreCheckedAndBounded) {
  // Two of the three required keys are missing.
  EXPECT_EQ(call("POST", std::string(api::kPairingCodePath), json{{"ed25519_pk", "ED"}}).status,
            400U);
  // Calls handle_api directly because call() would turn the body into valid JSON.
  EXPECT_EQ(
      state->handle_api({"POST", "/api" + std::string(api::kPairingCodePath), {}, "{not json"})
          .status,
      400U);
  EXPECT_EQ(call("GET", std::string(api::kPairingCodePath)).status, 405U);
  // The refused requests above stored nothing, so exactly kMaxCodes fit here and the next one is
  // turned away.
  for (std::size_t i = 0; i < kMaxCodes; ++i) new_code();
  EXPECT_EQ(call("POST", std::string(api::kPairingCodePath),
                 json{{"ed25519_pk", "E"}, {"mlkem_pk", "M"}, {"x25519_pk", "X"}})
                .status,
            429U);
}

// Follows one device through three challenges: one spent by a bad signature, one used well, and
// one left until it expires.
TEST_F(Fixture, ALoginNeedsAFreshChallengeSignedByThePairedDevice) {
  const auto device = paired_device();
  EXPECT_EQ(call("POST", std::string(api::kChallengePath), json{{"device_id", "stranger"}}).status,
            404U);

  const auto challenge =
      body(call("POST", std::string(api::kChallengePath), json{{"device_id", device}}));
  EXPECT_EQ(challenge["signature_version"], api::kChallengeSignatureVersion);
  const auto id = challenge["challenge_id"].get<std::string>();
  const auto bad =
      call("POST", std::string(api::kLoginPath), json{{"challenge_id", id}, {"signature", "bad"}});
  EXPECT_EQ(bad.status, 401U);
  // "ED" is the key given at pairing, so this shows that confirm stored it under the device id and
  // login found it again.
  EXPECT_EQ(verifier->seen_key, "ED");
  EXPECT_EQ(verifier->seen_nonce, challenge["nonce"]);
  // The challenge was spent by the failed login.
  EXPECT_EQ(
      call("POST", std::string(api::kLoginPath), json{{"challenge_id", id}, {"signature", "good"}})
          .status,
      401U);

  // A new challenge is needed because the bad signature used up the first.
  const auto second =
      body(call("POST", std::string(api::kChallengePath), json{{"device_id", device}}));
  const auto login = call("POST", std::string(api::kLoginPath),
                          json{{"challenge_id", second["challenge_id"]}, {"signature", "good"}});
  ASSERT_EQ(login.status, 200U) << login.body;
  const auto tokens = body(login);
  EXPECT_EQ(tokens["device_id"], device);
  EXPECT_TRUE(state->knows_access_token(tokens["access_token"].get<std::string>()));
  EXPECT_FALSE(state->knows_access_token("made-up"));

  const auto late =
      body(call("POST", std::string(api::kChallengePath), json{{"device_id", device}}));
  // Moves to exactly the challenge's expiry time. The signature is "good", so the 401 can only
  // come from the challenge being late.
  now += ServiceOptions{}.challenge_lifetime;
  EXPECT_EQ(call("POST", std::string(api::kLoginPath),
                 json{{"challenge_id", late["challenge_id"]}, {"signature", "good"}})
                .status,
            401U);
}

TEST_F(Fixture, TheLoginsVaultOpensWithThePassphraseTheControlCanMakeItAnother) {
  const auto device = paired_device();
  // Runs a whole challenge and login on each call, as a challenge serves one login. The vault is
  // returned by value, so it outlives the parsed reply it is taken from.
  const auto login_vault = [&] {
    const auto challenge =
        body(call("POST", std::string(api::kChallengePath), json{{"device_id", device}}));
    const auto login = call("POST", std::string(api::kLoginPath),
                            json{{"challenge_id", challenge["challenge_id"]}, {"signature", "good"}});
    EXPECT_EQ(login.status, 200U) << login.body;
    return body(login)["vault"];
  };
  const auto vault = login_vault();
  EXPECT_EQ(vault["kdf"], "pbkdf2-sha256");
  auto opened = open_vault(vault, ServiceOptions{}.passphrase);
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  EXPECT_EQ((*opened)["account_id"], ServiceOptions{}.account_id);
  // Without this check, a vault that opened under any passphrase would pass the test.
  EXPECT_FALSE(open_vault(vault, "another passphrase").has_value());

  state->set_vault_passphrase("another passphrase");
  const auto other = login_vault();
  // The passphrase carried by the pairing must fail now, while the one set by control must work.
  EXPECT_FALSE(open_vault(other, ServiceOptions{}.passphrase).has_value());
  EXPECT_TRUE(open_vault(other, "another passphrase").has_value());
  // Empty means going back to the account's own passphrase, not sealing under an empty one.
  state->set_vault_passphrase("");
  EXPECT_TRUE(open_vault(login_vault(), ServiceOptions{}.passphrase).has_value());
}

TEST_F(Fixture, ARevokedDeviceNoLongerSignsInAndOnlyASessionMayRevoke) {
  const auto device = paired_device();
  const auto challenge =
      body(call("POST", std::string(api::kChallengePath), json{{"device_id", device}}));
  const auto tokens = body(call("POST", std::string(api::kLoginPath),
                                json{{"challenge_id", challenge["challenge_id"]}, {"signature", "good"}}));
  // Builds its own request because call() sends no authorization header. The header name is in
  // lower case, the form revoke compares with.
  const auto revoke = [&](const std::string& bearer, const std::string& id) {
    return state->handle_api(ReceivedRequest{"POST",
                                             "/api" + std::string(api::kRevokePath),
                                             {{"authorization", "Bearer " + bearer}},
                                             json{{"device_id", id}}.dump()});
  };
  // The device exists, so the 401 shows that the session is checked before the device. With a
  // valid token, the unknown id then gives 404 and leaves the real device in place for the next
  // line.
  EXPECT_EQ(revoke("made-up", device).status, 401U);
  EXPECT_EQ(revoke(tokens["access_token"].get<std::string>(), "stranger").status, 404U);
  EXPECT_EQ(revoke(tokens["access_token"].get<std::string>(), device).status, 200U);
  // The id has moved from the device list to the revoked list.
  EXPECT_EQ(state->snapshot()["revoked"], json::array({device}));
  EXPECT_EQ(state->snapshot()["devices"], json::array());
  EXPECT_EQ(call("POST", std::string(api::kChallengePath), json{{"device_id", device}}).status,
            404U);
  EXPECT_EQ(body(call("GET", std::string(api::kConnectionInfoPath)))["relay_origin"],
            ServiceOptions{}.relay_origin);
}

TEST_F(Fixture, ForcedFaultsHitTheNextMatchingRequestsOnly) {
  // Queue order matters below: the login fault is first and the match-all stall second. The echo
  // path skips the first and takes the stall, leaving both 401s for the logins.
  ASSERT_TRUE(state->force({401, 2, std::string(api::kLoginPath)}).has_value());
  ASSERT_TRUE(state->force({0, 1, ""}).has_value());
  EXPECT_EQ(call("GET", "/test/echo").stall, true) << "the stall matches any path";
  EXPECT_EQ(call("POST", std::string(api::kLoginPath), json::object()).status, 401U);
  EXPECT_EQ(call("POST", std::string(api::kLoginPath), json::object()).status, 401U);
  // The empty object lacks challenge_id and signature, so 400 is login's own answer and shows that
  // the fault is used up.
  EXPECT_EQ(call("POST", std::string(api::kLoginPath), json::object()).status, 400U)
      << "two faults, then the real answer";
  // 302 is not among the allowed statuses, and a count of 0 is below the minimum. Neither is
  // queued.
  EXPECT_FALSE(state->force({302, 1, ""}).has_value());
  EXPECT_FALSE(state->force({401, 0, ""}).has_value());
  // The queue is empty again by now, since used-up faults are removed, so exactly kMaxFaults fit.
  for (std::size_t i = 0; i < kMaxFaults; ++i)
    ASSERT_TRUE(state->force({429, 1, "/x"}).has_value());
  EXPECT_FALSE(state->force({429, 1, "/x"}).has_value());
}

TEST_F(Fixture, EveryRequestIsLoggedBoundedAndTheEchoSaysWhatArrived) {
  const auto echo = state->handle_api(ReceivedRequest{
      "PUT", "/api/test/echo?x=1", {{"x-quelt-client", "desktop-webview"}}, "hello"});
  const auto echoed = body(echo);
  EXPECT_EQ(echoed["method"], "PUT");
  EXPECT_EQ(echoed["headers"]["x-quelt-client"], "desktop-webview");
  EXPECT_EQ(echoed["body"], "hello");
  // Both requests get 404, one for an unknown path and one for lying outside "/api", yet both must
  // still be logged.
  EXPECT_EQ(call("GET", "/nothing/here").status, 404U);
  EXPECT_EQ(state->handle_api({"GET", "/elsewhere", {}, ""}).status, 404U);

  const auto log = state->received();
  // The echo and the two refused requests, with the oldest at index 0.
  ASSERT_EQ(log.size(), 3U);
  EXPECT_EQ(log[0]["target"], "/api/test/echo?x=1");
  // Headers are logged as [name, value] pairs, so index 1 is the value.
  EXPECT_EQ(log[0]["headers"][0][1], "desktop-webview");

  // Ten bytes over the limit: 65546 go in, 65536 are kept, and the flag tells that some were cut.
  state->handle_api({"POST", "/api/test/echo", {}, std::string(kMaxLoggedBody + 10, 'b')});
  EXPECT_EQ(state->received().back()["body"].get<std::string>().size(), kMaxLoggedBody);
  EXPECT_TRUE(state->received().back()["body_truncated"].get<bool>());
  // Four entries are logged already, so 517 more make 521 and the oldest 9 are dropped to stay at
  // 512.
  for (std::size_t i = 0; i < kMaxReceived + 5; ++i) call("GET", "/test/echo");
  EXPECT_EQ(state->received().size(), kMaxReceived);
}

}  // namespace
}  // namespace quelt::test_service
