#pragma once
// The computer-name port's contract, written once and run on every backend (the memory fake,
// the Linux one, the Win32 one under wine). A backend comes with this computer's network host
// name as the system tells it another way (the sockets library), so that the test compares
// against the system, not against the backend.
//
// What is held: the network host name comes first, unchanged; no candidate is empty or holds a
// NUL; and the display name a pairing shows is that host name, not the fallback.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/pairing/machine_name.hpp"
#include "platform/computer_name.hpp"

namespace quelt::testing {

struct ComputerNameBackend {
  const char* name;
  platform::ComputerName& (*backend)();
  std::string (*host_name)();
};

inline std::string computer_name_backend_name(
    const ::testing::TestParamInfo<ComputerNameBackend>& param) {
  return param.param.name;
}

class ComputerNameContract : public ::testing::TestWithParam<ComputerNameBackend> {};

TEST_P(ComputerNameContract, TheHostNameComesFirstAndNamesTheDevice) {
  const std::string host = GetParam().host_name();
  ASSERT_FALSE(host.empty()) << "this computer has no host name to compare with";
  const auto candidates = GetParam().backend().candidate_names();
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.front(), host);
  for (const auto& candidate : candidates) {
    EXPECT_FALSE(candidate.empty());
    EXPECT_EQ(candidate.find('\0'), std::string::npos) << ::testing::PrintToString(candidate);
  }
  EXPECT_EQ(device::machine_display_name(candidates), device::clean_machine_name(host));
  EXPECT_NE(device::machine_display_name(candidates), device::kFallbackMachineName);
}

}  // namespace quelt::testing
