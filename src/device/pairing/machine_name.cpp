/*
 * Picks a computer name fit for display by cleaning the candidates in order and returning the
 * first that is not empty, with a fixed name as the last resort. Cleaning works on code points,
 * and control characters become spaces first so that the later white-space pass can fold them.
 */
#include "device/pairing/machine_name.hpp"

#include "util/utf8.hpp"

namespace quelt::device {
namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string sanitize_device_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : utf8::scalars(text)) {
    utf8::append_scalar(out, is_control(c) ? U' ' : c);
  }
  return out;
}

std::string clean_machine_name(std::string_view candidate) {
  if (!utf8::is_valid(candidate)) {
    return {};
  }
  const std::string sanitized = sanitize_device_name(candidate);
  // Words joined by single spaces, cut after the 64th character.
  std::u32string joined;
  bool pending_space = false;
  // White space only sets a flag; the space is written when the next word begins, so leading and
  // trailing runs vanish.
  for (const char32_t c : utf8::scalars(sanitized)) {
    if (utf8::is_white_space(c)) {
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) {
      joined.push_back(U' ');
      pending_space = false;
    }
    joined.push_back(c);
  }
  // The cut can fall just after a joining space: 63 letters, a space and another word leave 64
  // characters, and the final trim makes that 63.
  if (joined.size() > kMachineNameMaxChars) {
    joined.resize(kMachineNameMaxChars);
  }
  std::string out;
  for (const char32_t c : joined) {
    utf8::append_scalar(out, c);
  }
  return std::string(utf8::trim(out));
}

std::string machine_display_name(std::span<const std::string> candidates) {
  for (const auto& candidate : candidates) {
    if (auto name = clean_machine_name(candidate); !name.empty()) {
      return name;
    }
  }
  return std::string(kFallbackMachineName);
}

}  // namespace quelt::device
