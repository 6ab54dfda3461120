/*
 * Decides whether a domain name containing right-to-left text may be accepted, using ICU's bidi
 * class of each code point. Names without such text pass at once; otherwise the name is walked
 * label by label from the left, with plain ASCII labels judged by their first character and the
 * rest by the full rule. The walk carries one fact forward: whether a right-to-left label has been
 * seen.
 */
#include "url/bidi_rule.hpp"

#include <unicode/uchar.h>

#include <string>

#include "url/code_points.hpp"

namespace quelt::url {
namespace {

UCharDirection direction(char32_t c) { return u_charDirection(static_cast<UChar32>(c)); }

bool is_right_to_left(UCharDirection d) {
  return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER;
}

// An empty label answers true, so the one after a trailing dot takes the plain-label path in
// satisfies_bidi_rule.
bool is_letter_digit_hyphen(std::u32string_view label) {
  for (char32_t c : label) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The six numbered conditions, for a label of a domain with right-to-left text.
bool label_satisfies_rule(std::u32string_view label) {
  if (label.empty()) {
    return true;
  }
  const UCharDirection first = direction(label.front());
  const bool right_to_left = first == U_RIGHT_TO_LEFT || first == U_RIGHT_TO_LEFT_ARABIC;
  // The first character sets the label's direction, so a label starting with a digit, mark or
  // symbol is refused here.
  if (!right_to_left && first != U_LEFT_TO_RIGHT) {
    return false;
  }
  bool european_number = false;
  bool arabic_number = false;
  UCharDirection last = first;  // the last class that is not a nonspacing mark
  for (char32_t c : label) {
    const UCharDirection d = direction(c);
    switch (d) {
      case U_EUROPEAN_NUMBER_SEPARATOR:
      case U_COMMON_NUMBER_SEPARATOR:
      case U_EUROPEAN_NUMBER_TERMINATOR:
      case U_OTHER_NEUTRAL:
      case U_BOUNDARY_NEUTRAL:
      case U_DIR_NON_SPACING_MARK:
        break;
      case U_EUROPEAN_NUMBER:
        european_number = true;
        break;
      case U_ARABIC_NUMBER:
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
        if (!right_to_left) return false;
        arabic_number = arabic_number || d == U_ARABIC_NUMBER;
        break;
      case U_LEFT_TO_RIGHT:
        if (right_to_left) return false;
        break;
      default:
        return false;
    }
    // Trailing nonspacing marks are skipped, so the ending is judged by the last character before
    // them: a Hebrew letter followed by a vowel point still ends well.
    if (d != U_DIR_NON_SPACING_MARK) {
      last = d;
    }
  }
  if (right_to_left) {
    const bool ends_well = last == U_RIGHT_TO_LEFT || last == U_RIGHT_TO_LEFT_ARABIC ||
                           last == U_EUROPEAN_NUMBER || last == U_ARABIC_NUMBER;
    // European and Arabic digits may each appear in a right-to-left label, but not both together.
    return ends_well && !(european_number && arabic_number);
  }
  return last == U_LEFT_TO_RIGHT || last == U_EUROPEAN_NUMBER;
}

bool has_right_to_left(std::u32string_view text) {
  for (char32_t c : text) {
    if (is_right_to_left(direction(c))) return true;
  }
  return false;
}

}  // namespace

bool satisfies_bidi_rule(std::string_view domain) {
  const std::u32string code_points = decode_code_points(domain);
  const std::u32string_view name(code_points);
  if (!has_right_to_left(name)) {
    return true;
  }
  bool after_right_to_left = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = name.find(U'.', start);
    const std::u32string_view label =
        name.substr(start, dot == std::u32string_view::npos ? dot : dot - start);
    if (is_letter_digit_hyphen(label)) {
      // Such a label cannot reorder the name's display, except for a leading digit that
      // would join the number-like tail of a right-to-left label before it.
      if (after_right_to_left && !label.empty() && label.front() >= '0' && label.front() <= '9') {
        return false;
      }
    } else {
      if (!label_satisfies_rule(label)) {
        return false;
      }
      // Once set, this stays set: with a Hebrew label first, "1a" is refused in any later
      // position, whereas "1a" before the Hebrew label passes.
      after_right_to_left = after_right_to_left || has_right_to_left(label);
    }
    if (dot == std::u32string_view::npos) {
      return true;
    }
    start = dot + 1;
  }
}

}  // namespace quelt::url
