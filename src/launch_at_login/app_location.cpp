/*
 * Turns the running executable's path into the command line that launch at login stores. The path
 * is first checked against the disk, then converted to text and checked for characters that would
 * break the quoting, and last quoted and followed by the switch. A failure at one step is returned
 * at once, so no partial command line comes out.
 */
#include "launch_at_login/app_location.hpp"

#include <system_error>

#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace quelt::launch_at_login {
namespace {

constexpr std::string_view kVerbatimPrefix = "\\\\?\\";

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

Result<std::filesystem::path> confirmed_app_location(platform::ProcessEnv& process) {
  auto path = process.executable_path();
  if (!path) {
    return fail(std::move(path.error()));
  }
  // A verbatim path names the same file, but the standard library does not take it for an
  // absolute one everywhere.
  const auto plain = without_verbatim_prefix(*path);
  std::error_code ec;
  // With the error code these calls do not throw; a file that cannot be examined makes exists()
  // false and is refused.
  if (!plain.is_absolute() || !std::filesystem::exists(plain, ec) ||
      std::filesystem::is_directory(plain, ec)) {
    return fail("the app's location could not be confirmed", ErrorKind::kNotFound);
  }
  // The path goes back with any verbatim prefix still on it, so login_command_line has to strip
  // the prefix itself.
  return std::move(*path);
}

Result<std::string> login_command_line(platform::ProcessEnv& process) {
  auto location = confirmed_app_location(process);
  if (!location) {
    return fail(std::move(location.error()));
  }
  const auto text = path_text(*location);
  if (!text) {
    return fail("the app's location is not valid text", ErrorKind::kInvalidInput);
  }
  std::string_view path = *text;
  if (path.starts_with(kVerbatimPrefix)) {
    path.remove_prefix(kVerbatimPrefix.size());
  }
  // A double quote inside the path would end the quoted part early and turn the rest into
  // arguments.
  bool supported = !path.empty() && path.find('"') == std::string_view::npos;
  for (std::size_t pos = 0; supported && pos < path.size();) {
    // Text that does not decode is read as 0, a control character, and so is refused too.
    supported = !is_control(utf8::next_scalar(path, pos).value_or(0));
  }
  if (!supported) {
    return fail("the app's location is not supported", ErrorKind::kInvalidInput);
  }
  return "\"" + std::string(path) + "\" " + std::string(kAutostartSwitch);
}

}  // namespace quelt::launch_at_login
