// Feeds arbitrary bytes to the URL parser, alone and against a few bases, and checks what
// every successful parse must satisfy. The same checks run over the generated inputs of 1 MiB
// (url_parse_long_inputs in CMakeLists.txt).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.hpp"

namespace {

// Longer inputs are parsed once, without the bases: for the absolute URLs among them the bases
// change nothing, and one parse of a megabyte takes seconds under the sanitizers.
constexpr std::size_t kLongInput = std::size_t{64} << 10U;

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool is_ascii_printable(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) {
      return false;
    }
  }
  return true;
}

void check(const quelt::Result<quelt::url::Url>& url) {
  if (!url) {
    require(!url.error().text.empty());
    return;
  }
  const std::string& href = url->href();
  // Everything outside printable ASCII is percent-encoded or punycoded on the way in.
  require(is_ascii_printable(href));
  require(href.starts_with(url->protocol()));
  require(url->has_host() || url->hostname().empty());
  (void)url->origin();
  (void)url->port_or_default();
  // The text form parses back to the same URL.
  auto again = quelt::url::parse(href);
  require(again.has_value());
  require(again->href() == href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto kSpecialBase =
      quelt::url::parse("https://user:pw@mail.quelt.invalid:8443/a/b/c?q#f");
  static const auto kFileBase = quelt::url::parse("file:///C:/dir/file.txt");
  static const auto kOpaqueBase = quelt::url::parse("mailto:someone@quelt.invalid");
  static const auto kNonSpecialBase = quelt::url::parse("web+x://h/p/q");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(quelt::url::parse(input));
  if (size > kLongInput) {
    return 0;
  }
  check(quelt::url::parse(input, &*kSpecialBase));
  check(quelt::url::parse(input, &*kFileBase));
  check(quelt::url::parse(input, &*kOpaqueBase));
  check(quelt::url::parse(input, &*kNonSpecialBase));
  return 0;
}
