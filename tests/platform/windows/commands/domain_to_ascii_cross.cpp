// The cross build has no UTS #46 library (ICU), so its URL parser serves plain ASCII host
// names as the program does (lower-cased, then held to the forbidden code points) and refuses
// every name that needs international processing ("xn--" labels included) with a text that
// says so. Command tables mark their rows with such hosts; the Windows program skips them.

#include <string>

#include "url/host.hpp"
#include "url/idna.hpp"

namespace quelt::url {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool needs_international_processing(std::string_view domain) {
  std::size_t label_start = 0;
  for (std::size_t i = 0; i <= domain.size(); ++i) {
    if (i == domain.size() || domain[i] == '.') {
      const auto label = domain.substr(label_start, i - label_start);
      if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
          label[2] == '-' && label[3] == '-') {
        return true;
      }
      label_start = i + 1;
    } else if (static_cast<unsigned char>(domain[i]) >= 0x80) {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  if (needs_international_processing(domain)) {
    return fail("international domain names are not processed in the cross build");
  }
  std::string ascii;
  ascii.reserve(domain.size());
  for (char c : domain) ascii.push_back(ascii_lower(c));
  if (ascii.empty()) {
    return fail("empty host");
  }
  for (char c : ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return fail("invalid domain character");
    }
  }
  return ascii;
}

}  // namespace quelt::url
