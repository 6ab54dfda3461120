#include "url/idna.hpp"

#include <idn2.h>

#include "url/host.hpp"

namespace quelt::url {
namespace {

constexpr std::string_view kInvalidIdn = "invalid international domain name";

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Code points that the two processing modes map differently (sharp s, capital sharp s, final
// sigma, zero-width non-joiner and joiner), as UTF-8.
constexpr std::string_view kDeviations[] = {"\u00DF", "\u1E9E", "\u03C2", "\u200C", "\u200D"};

bool has_deviation(std::string_view domain) {
  for (auto deviation : kDeviations) {
    if (domain.find(deviation) != std::string_view::npos) return true;
  }
  return false;
}

// libidn2's non-transitional mode adds the IDNA2008 repertoire test, which refuses symbols that
// compatibility processing accepts ("\u2603"). Its transitional mode validates against the
// compatibility tables instead; without deviation characters both modes map alike, so a domain
// refused only for that reason is run again in transitional mode.
int lookup(const std::string& domain, std::string& out) {
  uint8_t* output = nullptr;
  const auto* input = reinterpret_cast<const uint8_t*>(domain.c_str());
  int rc = idn2_lookup_u8(input, &output, IDN2_NONTRANSITIONAL);
  if (rc == IDN2_DISALLOWED && !has_deviation(domain)) {
    rc = idn2_lookup_u8(input, &output, IDN2_TRANSITIONAL);
  }
  if (rc == IDN2_OK) {
    out = reinterpret_cast<const char*>(output);
  }
  idn2_free(output);
  return rc;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool has_punycode_label(std::string_view domain) {
  std::size_t start = 0;
  while (start <= domain.size()) {
    const auto dot = domain.find('.', start);
    const auto label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string ascii;
  if (is_ascii(domain) && !has_punycode_label(domain)) {
    ascii.reserve(domain.size());
    for (char c : domain) ascii.push_back(ascii_lower(c));
  } else {
    if (domain.find('\0') != std::string_view::npos || lookup(std::string(domain), ascii) != IDN2_OK) {
      return fail(std::string(kInvalidIdn));
    }
  }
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
