/*
 * Pins the exact JSON text of command replies, so a change in spacing, escaping, number form or
 * member order shows up as a failed string comparison. Scalars and strings are checked first, then
 * the arrays, records and enum texts that contain them. Secret values have a writer of their own,
 * which is held to the same output as plain text and to a buffer sized in advance. The tests share
 * no fixture or state.
 */
#include "commands/replies.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launch_at_login/launch_at_login.hpp"

namespace quelt::commands {
namespace {

TEST(RepliesTest, NumbersUseTheShortestRoundTripForm) {
  EXPECT_EQ(write_number(2.0), "2");
  EXPECT_EQ(write_number(1.25), "1.25");
  EXPECT_EQ(write_number(0.1), "0.1");
  // Sixteen digits are the fewest that read back as this same double, while 0.1 needs just one.
  EXPECT_EQ(write_number(1.0 / 3.0), "0.3333333333333333");
  EXPECT_EQ(write_number(-0.8), "-0.8");
  EXPECT_EQ(write_number(1e21), "1e+21");
  // JSON has no spelling for NaN or infinity, so both become null instead of text a parser would
  // refuse.
  EXPECT_EQ(write_number(std::nan("")), "null");
  EXPECT_EQ(write_number(std::numeric_limits<double>::infinity()), "null");
  // Socket ids are exact beyond the range of a double.
  EXPECT_EQ(write_id(18446744073709551615ULL), "18446744073709551615");
}

TEST(RepliesTest, ScalarsStringsAndArraysAreCompact) {
  EXPECT_EQ(write_null(), "null");
  EXPECT_EQ(write_bool(false), "false");
  EXPECT_EQ(write_string("say \"hi\"\n\x01"), R"("say \"hi\"\n\u0001")");
  EXPECT_EQ(write_string_or_null(std::nullopt), "null");
  EXPECT_EQ(write_string_or_null(std::string("m-1")), R"("m-1")");
  const std::vector<std::string> links = {"mailto:a@b.invalid", "mailto:c@d.invalid?subject=\"x\""};
  EXPECT_EQ(write_string_array(links),
            R"(["mailto:a@b.invalid","mailto:c@d.invalid?subject=\"x\""])");
  EXPECT_EQ(write_string_array({}), "[]");
  const std::vector<std::uint8_t> bytes = {0, 1, 127, 255};
  EXPECT_EQ(write_byte_array(bytes), "[0,1,127,255]");
  EXPECT_EQ(write_byte_array(std::span<const std::uint8_t>()), "[]");
  EXPECT_EQ(write_byte_array(SecretBytes(std::span<const std::uint8_t>(bytes))), "[0,1,127,255]");
}

TEST(RepliesTest, SecretTextIsWrittenLikeTextIntoOneReservedBuffer) {
  const SecretString token("say \"hi\"\n\x01");
  EXPECT_EQ(write_secret_string(token), write_string(token.view()));
  EXPECT_EQ(reply_json(token), R"("say \"hi\"\n\u0001")");
  EXPECT_EQ(reply_json(std::optional<SecretString>()), "null");
  EXPECT_EQ(reply_json(std::optional<SecretString>(SecretString("t"))), R"("t")");
  // Every character escaped at worst: the reserved buffer never has to grow.
  const SecretString controls(std::string(40, '\x01'));
  const std::string written = write_secret_string(controls);
  // Each 0x01 grows to six characters, so 40 of them and the two quotes make 242. The upper bound
  // of 257 leaves 15 for a library that rounds capacity up.
  EXPECT_EQ(written.size(), 2 + 6 * 40U);
  EXPECT_GE(written.capacity(), written.size());
  EXPECT_LE(written.capacity(), 2 + 6 * 40U + 15);
}

TEST(RepliesTest, RecordsKeepTheirDeclaredMemberOrder) {
  EXPECT_EQ(write_record(launch_at_login::LaunchAtLoginStatus{
                .enabled = true, .start_minimized = false, .needs_install = false}),
            R"({"enabled":true,"start_minimized":false,"needs_install":false})");
  // A default SandboxStatus is already a full reply, and its unset detail is written as null
  // rather than left out.
  EXPECT_EQ(write_record(SandboxStatus{}),
            R"({"enabled":true,"reason":"platform_default","detail":null})");
  EXPECT_EQ(write_record(SandboxStatus{
                .enabled = false, .reason = SandboxReason::kBwrapTimedOut, .detail = "slow"}),
            R"({"enabled":false,"reason":"bwrap_timed_out","detail":"slow"})");
  EXPECT_EQ(write_record(DefaultMailStatus{.supported = true, .is_default = true}),
            R"({"supported":true,"is_default":true})");
  // The headers are given as x-b, content-type and are expected in name order.
  EXPECT_EQ(write_record(DeviceHttpResponse{
                .status = 404, .body = "aGk=", .headers = {{"x-b", "2"}, {"content-type", "a/b"}}}),
            R"({"status":404,"body":"aGk=","headers":{"content-type":"a/b","x-b":"2"}})");
  EXPECT_EQ(write_record(DeviceHttpResponse{.status = 204, .body = "", .headers = {}}),
            R"({"status":204,"body":"","headers":{}})");
  EXPECT_EQ(
      write_record(DevicePublicKeys{.device_id = std::nullopt,
                                    .ed25519_pk = "ed",
                                    .mlkem_pk = "ml",
                                    .x25519_pk = "x",
                                    .machine_name = "Desk \"1\""}),
      R"({"device_id":null,"ed25519_pk":"ed","mlkem_pk":"ml","x25519_pk":"x","machine_name":"Desk \"1\""})");
  EXPECT_EQ(write_enum(DefaultMailOutcome::kApplied), R"("applied")");
  EXPECT_EQ(write_enum(DefaultMailOutcome::kNeedsConfirmation), R"("needs_confirmation")");
}

TEST(RepliesTest, SandboxReasonsHaveTheirTexts) {
  const std::vector<std::string_view> texts = {
      "platform_default", "forced_on",      "forced_off",   "disabled_by_environment",
      "startup_failures", "flatpak_portal", "probe_passed", "bwrap_missing",
      "bwrap_failed",     "bwrap_timed_out"};
  // The index is cast to the enum value, so the list must follow the enumerators' order: inserting
  // one in the middle shifts the texts after it. One added at the end is reached once its text is
  // added here.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(sandbox_reason_text(static_cast<SandboxReason>(i)), texts[i]);
  }
}

}  // namespace
}  // namespace quelt::commands
