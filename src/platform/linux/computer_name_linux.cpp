#include "platform/linux/computer_name_linux.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <iterator>

namespace quelt::platform::linux_adapter {
namespace {

// A host name is at most 64 bytes; a configuration file far longer is not one.
constexpr std::streamsize kStaticNameLimit = 4096;

}  // namespace

std::vector<std::string> LinuxComputerName::candidate_names() {
  std::vector<std::string> names;
  struct utsname system {};
  if (::uname(&system) == 0) {
    names.emplace_back(system.nodename);
  }
  std::ifstream file("/etc/hostname", std::ios::binary);
  if (file) {
    std::string text(static_cast<std::size_t>(kStaticNameLimit), '\0');
    file.read(text.data(), kStaticNameLimit);
    text.resize(static_cast<std::size_t>(file.gcount()));
    names.push_back(std::move(text));
  }
  return names;
}

}  // namespace quelt::platform::linux_adapter
