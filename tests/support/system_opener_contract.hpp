#pragma once
// The system opener's contract on the real backends (Linux: GIO; Windows: the shell under
// wine). Only inputs that no handler takes are used, so nothing is ever started. (The memory
// fake only records what it was given and is held to no handler.)
//
// What is held: a text with a NUL is refused before the system sees it, with the same words on
// every system; a file that is not there and a link of a scheme that nobody handles fail with
// the system's own text.

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/system_opener.hpp"

namespace quelt::testing {

struct SystemOpenerBackend {
  const char* name;
  platform::SystemOpener& (*backend)();
  // A folder that does not exist on this system.
  std::filesystem::path (*missing_folder)();
};

inline std::string system_opener_backend_name(
    const ::testing::TestParamInfo<SystemOpenerBackend>& param) {
  return param.param.name;
}

class SystemOpenerContract : public ::testing::TestWithParam<SystemOpenerBackend> {
 protected:
  platform::SystemOpener& opener() { return GetParam().backend(); }
};

TEST_P(SystemOpenerContract, ATextWithANulIsRefusedBeforeTheSystemSeesIt) {
  auto link = opener().open_url(std::string_view("https://a.invalid/\0x", 20));
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text, "the link contains a NUL character");
  auto native = (GetParam().missing_folder() / "a").native();
  native.push_back(0);
  native.push_back('b');
  auto path = opener().open_path(std::filesystem::path(native));
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().text, "the path contains a NUL character");
}

TEST_P(SystemOpenerContract, WhatNobodyCanOpenFailsWithTheSystemsText) {
  auto missing = opener().open_path(GetParam().missing_folder() / "missing.pdf");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().text.empty());
  auto unhandled = opener().open_url("x-quelt-test-no-handler:example");
  ASSERT_FALSE(unhandled);
  EXPECT_FALSE(unhandled.error().text.empty());
}

}  // namespace quelt::testing
