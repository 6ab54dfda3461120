#include "url/idna.hpp"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "url/code_points.hpp"
#include "url/host.hpp"

namespace quelt::url {
namespace {

constexpr std::string_view kInvalidIdn = "invalid international domain name";

constexpr std::uint32_t kOptions = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE;

// Hyphen placement and DNS lengths (empty labels among them) do not make a URL host invalid.
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                         UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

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

struct Converted {
  std::string text;
  std::uint32_t errors = 0;
};

// Runs one of ICU's UTF-8 conversions. Processing errors land in `errors`; nothing is answered
// when ICU cannot run at all (input too long for its lengths, out of memory).
std::optional<Converted> convert(Uts46Call call, std::string_view input) {
  if (input.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4)) {
    return std::nullopt;
  }
  Converted out;
  out.text.resize(input.size() + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info{};
    info.size = static_cast<std::int16_t>(sizeof info);
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        call(uts46(), input.data(), static_cast<std::int32_t>(input.size()), out.text.data(),
             static_cast<std::int32_t>(out.text.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
      out.text.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || length < 0) {
      return std::nullopt;
    }
    out.text.resize(static_cast<std::size_t>(length));
    out.errors = info.errors;
    return out;
  }
  return std::nullopt;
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

bool is_letter_digit_hyphen(std::string_view label) {
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool has_right_to_left(std::string_view label) {
  for (char32_t c : decode_code_points(label)) {
    const auto direction = u_charDirection(static_cast<UChar32>(c));
    if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC ||
        direction == U_ARABIC_NUMBER) {
      return true;
    }
  }
  return false;
}

// ICU holds every label of a name with right-to-left text to the Bidi rule, plain ASCII ones
// included, so "1.\u064A" fails there. URLs accept a letter-digit-hyphen label in such a name
// unless it starts with a digit and follows a right-to-left label, the condition under which
// such labels cannot change how the name displays. `ascii` failed in ICU on the Bidi rule
// alone; it passes when that condition holds and its other labels pass the rule without them.
bool passes_bidi_rule_for_urls(std::string_view ascii) {
  const auto unicode = convert(uidna_nameToUnicodeUTF8, ascii);
  if (!unicode) {
    return false;
  }
  std::string other_labels;
  bool after_right_to_left = false;
  const bool ordered = each_label(unicode->text, [&](std::string_view label) {
    if (is_letter_digit_hyphen(label)) {
      return !(after_right_to_left && !label.empty() && label[0] >= '0' && label[0] <= '9');
    }
    after_right_to_left = after_right_to_left || has_right_to_left(label);
    if (!other_labels.empty()) other_labels.push_back('.');
    other_labels += label;
    return true;
  });
  if (!ordered) {
    return false;
  }
  const auto rest = convert(uidna_nameToASCII_UTF8, other_labels);
  return rest && (rest->errors & ~kIgnoredErrors) == 0;
}

// A Punycode label must not decode to a label that itself starts with "xn--". ICU reports that
// only as a hyphen in the third and fourth place, which URLs ignore.
bool decodes_to_ace_label(std::string_view ascii) {
  if (each_label(ascii, [](std::string_view label) { return !starts_with_ace_prefix(label); })) {
    return false;
  }
  const auto unicode = convert(uidna_nameToUnicodeUTF8, ascii);
  return !unicode ||
         !each_label(unicode->text, [](std::string_view label) { return !starts_with_ace_prefix(label); });
}

// Whether ICU's verdict on a name leaves it a valid URL host.
bool acceptable(const Converted& name) {
  const std::uint32_t errors = name.errors & ~kIgnoredErrors;
  if (errors != 0 && !(errors == UIDNA_ERROR_BIDI && passes_bidi_rule_for_urls(name.text))) {
    return false;
  }
  return (name.errors & UIDNA_ERROR_HYPHEN_3_4) == 0 || !decodes_to_ace_label(name.text);
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string ascii;
  if (is_plain_ascii(domain)) {
    ascii.reserve(domain.size());
    for (char c : domain) ascii.push_back(ascii_lower(c));
  } else {
    auto converted = convert(uidna_nameToASCII_UTF8, domain);
    if (!converted || !acceptable(*converted)) {
      return fail(std::string(kInvalidIdn));
    }
    ascii = std::move(converted->text);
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
