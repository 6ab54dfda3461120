/*
 * Fixes which names count as service hosts: the domain itself and names that end in a dot plus the
 * domain, compared byte for byte. The check alone refuses capitals and a trailing dot, so the last
 * expectation chains it after normalise_host.
 */
#include "net/service_host.hpp"

#include <gtest/gtest.h>

namespace quelt::net {
namespace {

TEST(ServiceHostTest, DomainAndItsSubdomainsOnly) {
  struct Case {
    const char* host;
    bool service;
  };
  // "quelt.invalid" has 13 bytes. "xquelt.invalid" has 14, as many as ".quelt.invalid", so length
  // alone cannot tell them apart; the byte before the domain must be a dot.
  const Case cases[] = {
      {"quelt.invalid", true},      {".quelt.invalid", true},  // 14 bytes: "." and the domain
      {"mail.quelt.invalid", true}, {"a.b.quelt.invalid", true},   {"", false},
      {"uelt.invalid", false},                                  // 12 bytes
      {"invalid", false},           {"quelt.invalid.", false},  // callers remove trailing dots
                                                                // first
      {"QUELT.invalid", false},                                 // callers lower the letters first
      {"evilquelt.invalid", false}, {"mail-quelt.invalid", false}, {"quelt.invalid.example", false},
      {"xquelt.invalid", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_service_host(c.host), c.service) << c.host;
  }
}

TEST(ServiceHostTest, NormaliseLowersAsciiAndDropsEveryTrailingDot) {
  EXPECT_EQ(normalise_host("API.Mail.QUELT.invalid..."), "api.mail.quelt.invalid");
  // Dots alone shrink to the empty string, which the table above lists as no service host.
  EXPECT_EQ(normalise_host("..."), "");
  EXPECT_EQ(normalise_host("a.b"), "a.b");
  // Only ASCII letters change.
  EXPECT_EQ(normalise_host("\xC3\x84.quelt.invalid"), "\xC3\x84.quelt.invalid");
  EXPECT_TRUE(is_service_host(normalise_host("SYNC.MAIL.QUELT.INVALID.")));
}

}  // namespace
}  // namespace quelt::net
