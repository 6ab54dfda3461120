#pragma once
// The process port's contract, written once and run on every backend: the memory fake (set up
// to mirror this process), the Linux one and the Win32 one under wine. A backend comes with
// the means to set an environment variable the way its system does, so that reading is tested
// against what the system holds, not against the backend itself.
//
// What is held: the argument list starts with the program; a variable reads back as the bytes
// it was set to (non-ASCII text and an empty value included) and is gone after removal; the
// process id is this process's; the executable's path is absolute and names this program, so
// that launch at login can confirm it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "launch_at_login/app_location.hpp"
#include "platform/process_env.hpp"

namespace quelt::testing {

struct ProcessEnvBackend {
  const char* name;
  platform::ProcessEnv& (*backend)();
  // Sets a variable in what the backend reads (its system's environment), or removes it.
  void (*set_variable)(const std::string& name, const std::string* value);
  // This process's id and executable as the system tells them another way.
  std::uint32_t (*pid)();
  std::filesystem::path (*program)();
};

inline std::string process_env_backend_name(
    const ::testing::TestParamInfo<ProcessEnvBackend>& param) {
  return param.param.name;
}

class ProcessEnvContract : public ::testing::TestWithParam<ProcessEnvBackend> {
 protected:
  platform::ProcessEnv& process() { return GetParam().backend(); }
  void set(const std::string& name, const std::string& value) {
    GetParam().set_variable(name, &value);
  }
  void unset(const std::string& name) { GetParam().set_variable(name, nullptr); }
};

TEST_P(ProcessEnvContract, TheArgumentsStartWithTheProgram) {
  const auto args = process().args();
  ASSERT_FALSE(args.empty());
  const auto program = GetParam().program();
  // The first argument names the program as it was started: a path or its bare name.
  const std::filesystem::path first(args.front());
  EXPECT_EQ(first.stem(), program.stem()) << args.front();
}

TEST_P(ProcessEnvContract, VariablesReadBackAsSetAndAreGoneWhenRemoved) {
  struct Case {
    std::string name;
    std::string value;
  };
  const Case cases[] = {
      {"QUELT_CONTRACT_PLAIN", "12345"},
      {"QUELT_CONTRACT_TEXT", "caf\xC3\xA9 \xF0\x9F\x98\x80 = ;x"},
      {"QUELT_CONTRACT_EMPTY", ""},
      {"QUELT_CONTRACT_LONG", std::string(5000, 'v')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unset(c.name);
    EXPECT_EQ(process().env_var(c.name), std::nullopt);
    set(c.name, c.value);
    EXPECT_EQ(process().env_var(c.name), c.value);
    process().remove_env_var(c.name);
    EXPECT_EQ(process().env_var(c.name), std::nullopt);
    process().remove_env_var(c.name);  // already gone: nothing happens
  }
}

TEST_P(ProcessEnvContract, TheIdIsThisProcesssOwn) {
  EXPECT_EQ(process().current_pid(), GetParam().pid());
}

TEST_P(ProcessEnvContract, TheExecutableIsThisProgramAndCanBeConfirmed) {
  auto path = process().executable_path();
  ASSERT_TRUE(path) << path.error().text;
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::equivalent(*path, GetParam().program(), ec)) << *path;
  auto confirmed = launch_at_login::confirmed_app_location(process());
  ASSERT_TRUE(confirmed) << confirmed.error().text;
  EXPECT_EQ(*confirmed, *path);
  auto line = launch_at_login::login_command_line(process());
  ASSERT_TRUE(line) << line.error().text;
  EXPECT_TRUE(line->ends_with("\" --autostart")) << *line;
}

}  // namespace quelt::testing
