// quelt-mail-test: the real program plus the test seams (test_build_seams.hpp): the loopback
// test service's port and anchor, and WebDriver automation. The whole command line reaches the
// program as well, so that a restart keeps the test options.

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/test_build/test_build_seams.hpp"
#include "platform/linux/program/desktop_program_linux.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  auto parsed = quelt::test_build::parse_test_build_arguments(arguments);
  auto options =
      parsed ? quelt::test_build::test_build_options(*parsed) : std::unexpected(parsed.error());
  if (!options) {
    std::fprintf(stderr, "quelt-mail-test: %s\n", options.error().text.c_str());
    return 2;
  }
  return quelt::platform::linux_adapter::run_desktop_program(argc, argv, *options);
}
