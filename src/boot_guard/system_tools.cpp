/*
 * Answers questions about the web-view engine by composing reg and PowerShell command lines,
 * running them through `processes_` and parsing the text they print. The free functions build or
 * parse strings and start nothing, while the ToolSystemTools methods join them to a run. A run
 * that gives no output and output that doesn't parse both become an empty optional. Callers
 * therefore see "unknown" rather than a wrong value.
 */
#include "boot_guard/system_tools.hpp"

#include <array>
#include <charconv>
#include <vector>

#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace quelt::boot_guard {
namespace {

// Searched in this order, and the first root that yields a version wins, so the machine-wide keys
// take precedence over the per-user one.
constexpr std::array<std::string_view, 3> kRegistryRoots = {"HKLM\\SOFTWARE\\WOW6432Node",
                                                            "HKLM\\SOFTWARE", "HKCU\\SOFTWARE"};
constexpr std::string_view kRuntimeClientKey =
    "\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Decodes one code point of valid UTF-8 at `text[i]`, advancing `i`.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  // The lead byte's range gives the number of continuation bytes, each adding six bits. For E2 82
  // AC, `extra` is 2 and cp goes 0x2, 0x82, 0x20AC.
  const auto lead = static_cast<unsigned char>(text[i]);
  int extra = 0;
  char32_t cp = lead;
  if (lead >= 0xF0) {
    extra = 3;
    cp = lead & 0x07U;
  } else if (lead >= 0xE0) {
    extra = 2;
    cp = lead & 0x0FU;
  } else if (lead >= 0xC0) {
    extra = 1;
    cp = lead & 0x1FU;
  }
  ++i;
  // There is no bounds check here, so a truncated sequence would read past the end. Callers must
  // validate or lossily decode the text first.
  for (int k = 0; k < extra; ++k, ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3FU);
  }
  return cp;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t n =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  // One or two bytes can remain, and padding fills the group to four characters. The single byte
  // 0x41 gives "QQ==", and the pair 41 00 gives "QQA=".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// White space as the version split sees it: ASCII and the Unicode White_Space characters.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string read_webview2_runtime_version(platform::SystemTools& tools) {
  auto version = tools.webview_runtime_version();
  return version ? std::move(*version) : std::string(kVersionNotDetected);
}

std::optional<std::uint32_t> stop_leftover_webview_processes(platform::SystemTools& tools,
                                                             bool stop) {
  return tools.webview_processes(stop);
}

std::string encode_powershell_command(std::string_view script) {
  // Replacing ill-formed sequences first meets the precondition of next_code_point.
  const std::string text = utf8::decode_lossy(script);
  std::vector<std::uint8_t> bytes;
  // An upper bound: a one-byte character becomes two bytes, and longer ones at most double too.
  bytes.reserve(text.size() * 2);
  auto unit = [&bytes](char32_t u) {
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFFU));
    bytes.push_back(static_cast<std::uint8_t>((u >> 8) & 0xFFU));
  };
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = next_code_point(text, i);
    // Code points above the 16-bit range need a surrogate pair. U+1F600 gives v = 0xF600, hence
    // D83D and DE00, stored as the bytes 3D D8 00 DE.
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return base64(bytes);
}

std::string webview_cleanup_script(std::string_view identifier, bool stop) {
  // The @( ) wrapper keeps $found an array even for no match or a single one, so $found.Count at
  // the end is a plain number.
  std::string script = "$found = @(Get-CimInstance Win32_Process -Filter ";
  script += '"';
  script += "Name = 'msedgewebview2.exe'";
  script += '"';
  script += " | Where-Object { $_.CommandLine -like '*";
  script += '\\';
  script += identifier;
  script += "\\EBWebView*' }); ";
  // $found is filled before anything is stopped, so the printed count is the processes found, not
  // those successfully stopped.
  if (stop) {
    script +=
        "$found | ForEach-Object { Stop-Process -Id $_.ProcessId -Force -ErrorAction "
        "SilentlyContinue }; ";
  }
  script += "$found.Count";
  return script;
}

std::optional<std::string> version_from_reg_output(std::string_view output) {
  if (!utf8::is_valid(output)) {
    return std::nullopt;
  }
  // Keeps overwriting `last` with each finished piece, so the final one remains. For "pv REG_SZ
  // 1.2.3" followed by a line break the result is "1.2.3".
  std::string_view last;
  std::size_t piece_start = 0;
  bool in_piece = false;
  for (std::size_t i = 0; i < output.size();) {
    const std::size_t at = i;
    const char32_t cp = next_code_point(output, i);
    if (is_white_space(cp)) {
      // `at` is the offset before the white space was decoded, which keeps that character out of
      // the piece.
      if (in_piece) last = output.substr(piece_start, at - piece_start);
      in_piece = false;
    } else if (!in_piece) {
      in_piece = true;
      piece_start = at;
    }
  }
  // Output that doesn't end in white space leaves its last piece open, so it is closed here.
  if (in_piece) {
    last = output.substr(piece_start);
  }
  // Only the first character is tested. That is enough to reject a type name such as "REG_SZ" left
  // last when the value is empty.
  if (last.empty() || last.front() < '0' || last.front() > '9') {
    return std::nullopt;
  }
  return std::string(last);
}

std::optional<std::uint32_t> parse_process_count(std::string_view output) {
  if (!utf8::is_valid(output)) {
    return std::nullopt;
  }
  std::string_view digits = utf8::trim(output);
  // std::from_chars accepts no plus sign, so one is removed by hand; a second one fails the digit
  // test below.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
    return std::nullopt;
  }
  std::uint32_t count = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  // Rejects both overflow, such as 4294967296, and trailing text, such as "12 3", where parsing
  // stops before the end.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return count;
}

std::optional<std::string> ToolSystemTools::webview_runtime_version() {
  for (auto root : kRegistryRoots) {
    std::string key(root);
    key += kRuntimeClientKey;
    // Each root gets the full `limit_` again, so three slow queries can take about three times
    // that long.
    auto output = processes_.run_with_timeout(
        tools_.reg, {path_bytes(tools_.reg), "query", key, "/v", "pv"}, limit_);
    if (!output) {
      continue;
    }
    if (auto version = version_from_reg_output(*output)) {
      return version;
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> ToolSystemTools::webview_processes(bool stop) {
  // The script contains quotes and backslashes; passing it as Base64 avoids command-line quoting
  // rules. -EncodedCommand expects the UTF-16LE form that encode_powershell_command produces.
  auto output = processes_.run_with_timeout(
      tools_.powershell,
      {path_bytes(tools_.powershell), "-NoProfile", "-NonInteractive", "-EncodedCommand",
       encode_powershell_command(webview_cleanup_script(identifier_, stop))},
      limit_);
  if (!output) {
    return std::nullopt;
  }
  // A count of 0 is a real answer and differs from an empty optional, which means the number isn't
  // known.
  return parse_process_count(*output);
}

Status ToolSystemTools::schedule_webview_cleanup(std::uint32_t pid) {
  // The wait comes first so that `pid` can end before its helpers are stopped. Its errors are
  // silenced, so a process already gone or a timeout still leads on to the clean-up. The wait uses
  // kToolTimeLimit, not `limit_`.
  std::string script = "Wait-Process -Id " + std::to_string(pid) + " -Timeout " +
                       std::to_string(kToolTimeLimit.count()) + " -ErrorAction SilentlyContinue; ";
  script += webview_cleanup_script(identifier_, true);
  return processes_.spawn_detached(tools_.powershell,
                                   {path_bytes(tools_.powershell), "-NoProfile", "-NonInteractive",
                                    "-EncodedCommand", encode_powershell_command(script)},
                                   processes_.environment());
}

}  // namespace quelt::boot_guard
