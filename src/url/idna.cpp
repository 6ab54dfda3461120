#include "url/idna.hpp"

#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "url/bidi_rule.hpp"
#include "url/host.hpp"

namespace quelt::url {
namespace {

constexpr std::string_view kInvalidIdn = "invalid international domain name";

// The Bidi rule is checked on the whole name afterwards (bidi_rule.hpp), not by ICU: ICU holds
// plain ASCII labels to it as well, and it only sees the name piece by piece.
constexpr std::uint32_t kOptions =
    UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;

// Hyphen placement and DNS lengths (empty labels among them) do not make a URL host invalid.
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ICU rewrites the rest of its output for every label it converts, so one call costs time
// quadratic in the number of labels. Long names are converted a piece of whole labels at a
// time instead; pieces end at a label separator, which mapping and normalisation never join
// across, so the result is the same.
constexpr std::size_t kPieceBytes = 1024;

// The converter lives as long as the process and is never closed: threads that are still
// parsing while static objects are destroyed at exit must not find it gone. ICU's UTS #46
// object is immutable and may be shared by any number of threads.
const UIDNA* uts46() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(kOptions, &status);
    if (U_FAILURE(status) || idna == nullptr) {
      // ICU's data is linked into the library; without it no host can be checked at all.
      std::fprintf(stderr, "ICU UTS #46 processing is unavailable: %s\n", u_errorName(status));
      std::abort();
    }
    return idna;
  }();
  return instance;
}

using Uts46Call = std::int32_t (*)(const UIDNA*, const char*, std::int32_t, char*, std::int32_t,
                                   UIDNAInfo*, UErrorCode*);

// Appends the result of one of ICU's UTF-8 conversions of a non-empty `input` to `out`.
// Answers false when the result has an error that makes a URL host invalid, or when ICU
// cannot run at all.
bool convert(Uts46Call call, std::string_view input, std::string& out) {
  if (input.empty()) {
    return true;
  }
  if (input.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4)) {
    return false;
  }
  const std::size_t start = out.size();
  // Punycode rarely needs more than four bytes for each byte of UTF-8.
  std::size_t capacity = input.size() * 4 + 16;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(start + capacity);
    UIDNAInfo info{};
    info.size = static_cast<std::int16_t>(sizeof info);
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        call(uts46(), input.data(), static_cast<std::int32_t>(input.size()), out.data() + start,
             static_cast<std::int32_t>(capacity), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
      capacity = static_cast<std::size_t>(length);
      continue;
    }
    if (U_FAILURE(status) || length < 0 || (info.errors & ~kIgnoredErrors) != 0) {
      return false;
    }
    out.resize(start + static_cast<std::size_t>(length));
    return true;
  }
  return false;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// Calls `visit` with each label of a dotted name, empty ones included; stops when it answers
// false and reports whether every call answered true.
template <typename Visit>
bool each_label(std::string_view name, Visit visit) {
  std::size_t start = 0;
  for (;;) {
    const auto dot = name.find('.', start);
    if (!visit(name.substr(start, dot == std::string_view::npos ? dot : dot - start))) {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    start = dot + 1;
  }
}

// ASCII with no "xn--" label: domain to ASCII is then plain lower-casing.
bool is_plain_ascii(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return each_label(domain, [](std::string_view label) { return !starts_with_ace_prefix(label); });
}

// The length of the label separator at the start of `text`: "." or one of the full stops that
// UTS #46 maps to it (U+3002, U+FF0E, U+FF61); 0 for anything else.
std::size_t separator_length(std::string_view text) {
  if (text.starts_with('.')) return 1;
  if (text.starts_with("\u3002") || text.starts_with("\uFF0E") || text.starts_with("\uFF61"))
    return 3;
  return 0;
}

// The end of the piece that starts at `start`: the first separator at or after kPieceBytes
// into it, or the end of the domain.
std::size_t piece_end(std::string_view domain, std::size_t start) {
  for (std::size_t i = start + kPieceBytes; i < domain.size(); ++i) {
    if (separator_length(domain.substr(i)) != 0) return i;
  }
  return domain.size();
}

// Unicode ToASCII with the URL options. `unicode` receives the processed name in Unicode form.
bool to_ascii(std::string_view domain, std::string& ascii, std::string& unicode) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = piece_end(domain, start);
    const std::size_t ascii_start = ascii.size();
    if (!convert(uidna_nameToASCII_UTF8, domain.substr(start, end - start), ascii)) {
      return false;
    }
    // The Unicode form of the converted piece: Punycode labels decoded, nothing mapped twice.
    if (!convert(uidna_nameToUnicodeUTF8, std::string_view(ascii).substr(ascii_start), unicode)) {
      return false;
    }
    if (end == domain.size()) {
      return true;
    }
    ascii.push_back('.');
    unicode.push_back('.');
    start = end + separator_length(domain.substr(end));
  }
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string ascii;
  if (is_plain_ascii(domain)) {
    ascii.reserve(domain.size());
    for (char c : domain) ascii.push_back(ascii_lower(c));
  } else {
    std::string unicode;
    // A Punycode label must not decode to a label that starts with "xn--" again; ICU counts
    // that only as a hyphen in the third and fourth place, which URLs ignore.
    if (!to_ascii(domain, ascii, unicode) || !satisfies_bidi_rule(unicode) ||
        !each_label(unicode,
                    [](std::string_view label) { return !starts_with_ace_prefix(label); })) {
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
