// Process entry of the Linux desktop program.

#include "platform/linux/program/desktop_program_linux.hpp"

int main(int argc, char** argv) {
  return quelt::platform::linux_adapter::run_desktop_program(argc, argv);
}
