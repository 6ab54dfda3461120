// The ports' contracts on the Win32 backends of the random source, the computer name, the
// process and the single instance, and what only Windows has of them.

#include <windows.h>
#include <winsock2.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "platform/windows/computer_name_windows.hpp"
#include "platform/windows/process_windows.hpp"
#include "platform/windows/random_windows.hpp"
#include "platform/windows/single_instance_windows.hpp"
#include "platform/windows/system_error_windows.hpp"
#include "platform/windows/wine_check.hpp"
#include "support/computer_name_contract.hpp"
#include "support/process_env_contract.hpp"
#include "support/random_contract.hpp"
#include "support/single_instance_contract.hpp"
#include "util/path_text.hpp"

namespace quelt::testing {
namespace {

using platform::windows::WindowsRandom;

platform::RandomSource& default_random() {
  static WindowsRandom random;
  return random;
}
platform::RandomSource& system_preferred_random() {
  static WindowsRandom random(WindowsRandom::Generator::kSystemPreferred);
  return random;
}
platform::RandomSource& rtl_random() {
  static WindowsRandom random(WindowsRandom::Generator::kRtlGenRandom);
  return random;
}

INSTANTIATE_TEST_SUITE_P(Windows, RandomContract,
                         ::testing::Values(RandomBackend{"best", &default_random},
                                           RandomBackend{"bcrypt", &system_preferred_random},
                                           RandomBackend{"rtl", &rtl_random}),
                         random_backend_name);

TEST(WindowsRandomGenerators, TheProcessGeneratorIsUsedWhereTheSystemHasIt) {
  WindowsRandom best;
  if (best.first_generator() != WindowsRandom::Generator::kProcessPrng) {
    ASSERT_EQ(best.first_generator(), WindowsRandom::Generator::kSystemPreferred);
    GTEST_SKIP() << "this system's bcryptprimitives.dll exports no ProcessPrng (wine 8 has no "
                    "such library); the system-preferred generator serves instead";
  }
  std::vector<std::uint8_t> key(32);
  best.fill(key);
  EXPECT_NE(key, std::vector<std::uint8_t>(32));
}

std::uint32_t this_pid() { return ::GetCurrentProcessId(); }
std::filesystem::path this_program() {
  auto path = platform::windows::WindowsProcess().executable_path();
  return path ? *path : std::filesystem::path();
}
platform::ProcessEnv& windows_process() {
  static platform::windows::WindowsProcess process;
  return process;
}
void set_windows_variable(const std::string& name, const std::string* value) {
  const auto wide_name = platform::windows::to_wide(name);
  ASSERT_TRUE(wide_name);
  if (value == nullptr) {
    ::SetEnvironmentVariableW(wide_name->c_str(), nullptr);
    return;
  }
  const auto wide_value = platform::windows::to_wide(*value);
  ASSERT_TRUE(wide_value);
  ASSERT_TRUE(::SetEnvironmentVariableW(wide_name->c_str(), wide_value->c_str()));
}

INSTANTIATE_TEST_SUITE_P(Windows, ProcessEnvContract,
                         ::testing::Values(ProcessEnvBackend{"win32", &windows_process,
                                                             &set_windows_variable, &this_pid,
                                                             &this_program}),
                         process_env_backend_name);

// The executable's path as GetModuleFileNameW gives it: no verbatim prefix is added, and the
// system's own check agrees that it is this process's image.
TEST(WindowsProcess, TheExecutableIsTheModulesFileAndArgumentsKeepEveryUnit) {
  platform::windows::WindowsProcess process;
  auto path = process.executable_path();
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_FALSE(path->native().starts_with(L"\\\\?\\"));
  wchar_t image[MAX_PATH * 4] = {};
  DWORD size = static_cast<DWORD>(std::size(image));
  ASSERT_TRUE(::QueryFullProcessImageNameW(::GetCurrentProcess(), 0, image, &size));
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::equivalent(*path, std::filesystem::path(image), ec));
  // The arguments are the command line as the system splits it.
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  ASSERT_NE(argv, nullptr);
  const auto args = process.args();
  ASSERT_EQ(args.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(args[static_cast<std::size_t>(i)], path_bytes(std::filesystem::path(argv[i])));
  }
  ::LocalFree(static_cast<void*>(argv));
}

// A variable holding an unpaired surrogate reads back as the port's bytes for it, which are not
// text; its name is looked up as the system does (without regard to case).
TEST(WindowsProcess, VariablesKeepAnUnpairedSurrogateAndNamesIgnoreCase) {
  platform::windows::WindowsProcess process;
  const std::wstring value = std::wstring(L"a") + wchar_t(0xD800) + L"b";
  ASSERT_TRUE(::SetEnvironmentVariableW(L"QUELT_SURROGATE", value.c_str()));
  EXPECT_EQ(process.env_var("QUELT_SURROGATE"), path_bytes(std::filesystem::path(value)));
  EXPECT_EQ(process.env_var("quelt_surrogate"), path_bytes(std::filesystem::path(value)));
  process.remove_env_var("Quelt_Surrogate");
  EXPECT_EQ(process.env_var("QUELT_SURROGATE"), std::nullopt);
  EXPECT_EQ(process.env_var(""), std::nullopt);
  EXPECT_EQ(process.env_var(std::string("A\xFF")), std::nullopt);
}

std::string winsock_host_name() {
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return {};
  char name[256] = {};
  const bool named = ::gethostname(name, sizeof name - 1) == 0;
  ::WSACleanup();
  return named ? std::string(name) : std::string();
}
platform::ComputerName& windows_names() {
  static platform::windows::WindowsComputerName names;
  return names;
}

INSTANTIATE_TEST_SUITE_P(Windows, ComputerNameContract,
                         ::testing::Values(ComputerNameBackend{"win32", &windows_names,
                                                               &winsock_host_name}),
                         computer_name_backend_name);

TEST(WindowsComputerName, BothNamesAreReadAndOnlyValidUtf16IsText) {
  const auto names = platform::windows::WindowsComputerName().candidate_names();
  EXPECT_EQ(names.size(), 2U);
  struct Case {
    std::wstring name;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {L"desk-01", "desk-01"},
      {L"", ""},
      {L"B\u00fcro \U0001F600", "B\xC3\xBCro \xF0\x9F\x98\x80"},
      {std::wstring(L"a") + wchar_t(0xD800), std::nullopt},
      {std::wstring(L"a") + wchar_t(0xDC00) + L"b", std::nullopt},
      {std::wstring(L"a") + wchar_t(0xD800) + wchar_t(0xD800) + wchar_t(0xDC00), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::windows::utf16_text(c.name), c.text)
        << platform::windows::from_wide(c.name);
  }
}

// Each test's instances share a name of their own, so that they never meet a running program.
std::string new_instance_name() {
  std::random_device seed;
  return "quelt-test.instance." + std::to_string(seed()) + "-" + std::to_string(seed());
}
std::unique_ptr<platform::SingleInstance> make_pipe_instance(platform::EventLoop& loop,
                                                             const std::string& name) {
  return std::make_unique<platform::windows::PipeSingleInstance>(loop,
                                                                 *platform::windows::to_wide(name));
}

INSTANTIATE_TEST_SUITE_P(Windows, SingleInstanceContract,
                         ::testing::Values(SingleInstanceBackend{"win32", &new_instance_name,
                                                                 &make_pipe_instance}),
                         single_instance_backend_name);

}  // namespace
}  // namespace quelt::testing

namespace quelt::platform::windows {
namespace {

using Role = SingleInstance::Role;

TEST(PipeSingleInstance, TheNameIsPerApplicationAndUser) {
  auto sid = current_user_sid_text();
  ASSERT_TRUE(sid) << sid.error().text;
  EXPECT_TRUE(sid->starts_with(L"S-1-")) << from_wide(*sid);
  auto name = per_user_instance_name("com.queltmail.desk");
  ASSERT_TRUE(name) << name.error().text;
  EXPECT_EQ(*name, L"com.queltmail.desk.instance." + *sid);
  EXPECT_FALSE(per_user_instance_name(""));
  EXPECT_FALSE(per_user_instance_name("a\\b"));
}

TEST(PipeSingleInstance, FramesRoundTripAndMalformedOnesAreRefused) {
  const std::vector<OsString> args{"q.exe", "", std::string("a\0b", 3), "\xED\xA0\x80"};
  auto decoded = decode_instance_frame(encode_instance_frame(args, "C:\\Users\\\xC3\xBC"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->args, args);
  EXPECT_EQ(decoded->cwd, "C:\\Users\\\xC3\xBC");

  const std::string good = encode_instance_frame({"a", "b"}, "c");
  std::string wrong_magic = good;
  wrong_magic[0] = 'X';
  std::string wrong_version = good;
  wrong_version[4] = 2;
  std::string too_many = encode_instance_frame({}, "");
  too_many[9] = static_cast<char>(0xFF);
  too_many[10] = static_cast<char>(0xFF);
  const std::string cases[] = {
      "",
      good.substr(0, 8),
      good.substr(0, good.size() - 1),
      good + "x",
      wrong_magic,
      wrong_version,
      too_many,
      std::string(kMaxLaunchFrameBytes + 1, 'Q'),
  };
  for (const auto& frame : cases) {
    EXPECT_FALSE(decode_instance_frame(frame)) << ::testing::PrintToString(frame.substr(0, 16));
  }
}

// Someone holds the instance's mutex but answers on no pipe (an instance stuck in its start,
// or another program squatting the name): the later launch gives up in bounded time and says
// that it could not hand over, so that it ends instead of running a second instance.
TEST(PipeSingleInstance, AnInstanceThatNeverAnswersIsAFailedHandOver) {
  quelt::testing::ContractLoop loop;
  const std::wstring name = L"quelt-test.instance.silent." + std::to_wstring(::GetTickCount64());
  UniqueFileHandle squatter(::CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str()));
  ASSERT_TRUE(squatter);
  PipeSingleInstance later(loop, name);
  const auto started = std::chrono::steady_clock::now();
  auto role = later.claim_or_forward({"q.exe", "mailto:a@b.c"}, "", [](auto, auto) {});
  ASSERT_TRUE(role) << role.error().text;
  EXPECT_EQ(*role, Role::kHandOverFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// A pipe of the instance's name that another process made first: the running instance cannot
// take the name, and says so.
TEST(PipeSingleInstance, APipeThatIsAlreadyThereKeepsTheClaimFromStarting) {
  quelt::testing::ContractLoop loop;
  const std::wstring name = L"quelt-test.instance.taken." + std::to_wstring(::GetTickCount64());
  UniqueFileHandle taken(::CreateNamedPipeW((L"\\\\.\\pipe\\" + name).c_str(), PIPE_ACCESS_DUPLEX,
                                            PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr));
  ASSERT_TRUE(taken) << os_error_text_of(::GetLastError());
  PipeSingleInstance first(loop, name);
  auto role = first.claim_or_forward({"q.exe"}, "", [](auto, auto) {});
  ASSERT_FALSE(role);
  EXPECT_TRUE(role.error().text.ends_with(")")) << role.error().text;
  // The mutex was not kept: once the pipe is gone, a launch claims the instance.
  taken.reset();
  PipeSingleInstance next(loop, name);
  EXPECT_EQ(next.claim_or_forward({"q.exe"}, "", [](auto, auto) {}), Role::kPrimary);
}

// A client that connects and sends nothing holds the running instance for its deadline only;
// a real launch behind it still arrives.
TEST(PipeSingleInstance, AnIdleClientDoesNotKeepALaunchOut) {
  quelt::testing::ContractLoop loop;
  const std::wstring name = L"quelt-test.instance.idle." + std::to_wstring(::GetTickCount64());
  PipeSingleInstance first(loop, name);
  std::vector<OsString> received;
  ASSERT_EQ(first.claim_or_forward(
                {"q.exe"}, "",
                [&](std::vector<OsString> args, std::string) { received = std::move(args); }),
            Role::kPrimary);
  UniqueFileHandle idle(::CreateFileW((L"\\\\.\\pipe\\" + name).c_str(),
                                      GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
  ASSERT_TRUE(idle) << os_error_text_of(::GetLastError());
  quelt::testing::ContractLoop unused;
  PipeSingleInstance later(unused, name);
  EXPECT_EQ(later.claim_or_forward({"q.exe", "mailto:x@y.z"}, "", [](auto, auto) {}),
            Role::kHandedOver);
  ASSERT_TRUE(loop.run_one());
  EXPECT_EQ(received, (std::vector<OsString>{"q.exe", "mailto:x@y.z"}));
}

}  // namespace
}  // namespace quelt::platform::windows
