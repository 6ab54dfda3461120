#pragma once
// IdnaTestV2.json cases that fail only because the system's ICU carries an IDNA mapping table
// older than Unicode 15.1. That version changed how the code points below are mapped; ICU 72
// (Debian 12) implements Unicode 15.0. The test checks each listed case against the newer
// mapping, so that no other difference hides behind this list, and holds the list to the
// system's ICU: on ICU with Unicode 15.1 or later every case must pass.

#include <string_view>

namespace quelt::url {

// The Unicode version whose IDNA mapping table made the changes below.
struct UnicodeVersion {
  int major = 0;
  int minor = 0;
  friend auto operator<=>(const UnicodeVersion&, const UnicodeVersion&) = default;
};
inline constexpr UnicodeVersion kChangedIn{15, 1};

// What the newer table does with a code point that the older one treated otherwise.
struct Change {
  enum Kind {
    kGeorgianCapital,         // Asomtavruli capital: disallowed before, now its small letter
    kCapitalSharpS,           // U+1E9E: "ss" before, now U+00DF
    kCaseMapped,              // disallowed before, now its lower-case letter
    kIgnored,                 // disallowed before, now dropped like other fillers
    kCorrectedDecomposition,  // disallowed before, now its corrected canonical decomposition
  };
  char32_t code_point;
  std::u32string_view newer;  // what the code point maps to from kChangedIn on
  Kind kind;
};

inline constexpr Change kChanges[] = {
    {0x04C0, U"\u04CF", Change::kCaseMapped},               // CYRILLIC LETTER PALOCHKA
    {0x10A0, U"\u2D00", Change::kGeorgianCapital},          // GEORGIAN CAPITAL LETTER AN
    {0x10A1, U"\u2D01", Change::kGeorgianCapital},          // GEORGIAN CAPITAL LETTER BAN
    {0x10A3, U"\u2D03", Change::kGeorgianCapital},          // GEORGIAN CAPITAL LETTER DON
    {0x10A9, U"\u2D09", Change::kGeorgianCapital},          // GEORGIAN CAPITAL LETTER KAN
    {0x10AB, U"\u2D0B", Change::kGeorgianCapital},          // GEORGIAN CAPITAL LETTER MAN
    {0x10AC, U"\u2D0C", Change::kGeorgianCapital},          // GEORGIAN CAPITAL LETTER NAR
    {0x10AE, U"\u2D0E", Change::kGeorgianCapital},          // GEORGIAN CAPITAL LETTER PAR
    {0x10B1, U"\u2D11", Change::kGeorgianCapital},          // GEORGIAN CAPITAL LETTER SAN
    {0x10B5, U"\u2D15", Change::kGeorgianCapital},          // GEORGIAN CAPITAL LETTER KHAR
    {0x10B6, U"\u2D16", Change::kGeorgianCapital},          // GEORGIAN CAPITAL LETTER GHAN
    {0x10B8, U"\u2D18", Change::kGeorgianCapital},          // GEORGIAN CAPITAL LETTER SHIN
    {0x10BA, U"\u2D1A", Change::kGeorgianCapital},          // GEORGIAN CAPITAL LETTER CAN
    {0x10C1, U"\u2D21", Change::kGeorgianCapital},          // GEORGIAN CAPITAL LETTER HE
    {0x10C5, U"\u2D25", Change::kGeorgianCapital},          // GEORGIAN CAPITAL LETTER HOE
    {0x115F, U"", Change::kIgnored},                        // HANGUL CHOSEONG FILLER
    {0x1160, U"", Change::kIgnored},                        // HANGUL JUNGSEONG FILLER
    {0x17B4, U"", Change::kIgnored},                        // KHMER VOWEL INHERENT AQ
    {0x1E9E, U"\u00DF", Change::kCapitalSharpS},            // LATIN CAPITAL LETTER SHARP S
    {0x2132, U"\u214E", Change::kCaseMapped},               // TURNED CAPITAL F
    {0x2183, U"\u2184", Change::kCaseMapped},               // ROMAN NUMERAL REVERSED ONE HUNDRED
    {0xFFA0, U"", Change::kIgnored},                        // HALFWIDTH HANGUL FILLER
    {0x1D175, U"", Change::kIgnored},                       // MUSICAL SYMBOL BEGIN TIE
    {0x2F868, U"\u36FC", Change::kCorrectedDecomposition},  // CJK COMPATIBILITY IDEOGRAPH-2F868
    {0x2F874, U"\u5F53", Change::kCorrectedDecomposition},  // CJK COMPATIBILITY IDEOGRAPH-2F874
    {0x2F91F, U"\U000243AB", Change::kCorrectedDecomposition},  // CJK COMPATIBILITY IDEOGRAPH-2F91F
    {0x2F95F, U"\u7AEE", Change::kCorrectedDecomposition},      // CJK COMPATIBILITY IDEOGRAPH-2F95F
    {0x2F9BF, U"\u45D7", Change::kCorrectedDecomposition},      // CJK COMPATIBILITY IDEOGRAPH-2F9BF
};

inline constexpr std::string_view describe(Change::Kind kind) {
  switch (kind) {
    case Change::kGeorgianCapital:
      return "Georgian capital letter, disallowed before Unicode 15.1 and mapped to its small "
             "letter since";
    case Change::kCapitalSharpS:
      return "capital sharp s, mapped to \"ss\" before Unicode 15.1 and to U+00DF since";
    case Change::kCaseMapped:
      return "disallowed before Unicode 15.1 and mapped to its lower-case letter since";
    case Change::kIgnored:
      return "disallowed before Unicode 15.1 and ignored since";
    case Change::kCorrectedDecomposition:
      return "disallowed before Unicode 15.1 and mapped to its canonical decomposition since";
  }
  return {};
}

// One excused case: the input as in the data, and the changed code points it holds.
struct VersionException {
  std::string_view input;
  std::u32string_view changed;
};

inline constexpr VersionException kIdnaTestV2Exceptions[] = {
    {"FA\u1E9E.de", U"\u1E9E"},
    {"FA\u1E9E.DE", U"\u1E9E"},
    {"\uF951\U0002F868\U0002F874\U0002F91F\U0002F95F\U0002F9BF",
     U"\U0002F868\U0002F874\U0002F91F\U0002F95F\U0002F9BF"},
    {"=\u0338\u1899>\u0338.\u1109\u1169\u11BE-\u1874\u10A0", U"\u10A0"},
    {"\u2260\u1899\u226F.\uC1A3-\u1874\u10A0", U"\u10A0"},
    {"\U0001E925\U000E016E\uFF0E\u1844\u10AE", U"\u10AE"},
    {"\U0001E925\U000E016E.\u1844\u10AE", U"\u10AE"},
    {"\U0001E903\U000E016E.\u1844\u10AE", U"\u10AE"},
    {"\U0001E903.\u1844\u10AE", U"\u10AE"},
    {"\U0001E903\U000E016E\uFF0E\u1844\u10AE", U"\u10AE"},
    {"\U0001E925.\u1844\u10AE", U"\u10AE"},
    {"\u00DF\uFF61\U000102F3\u10AC\u0FB8", U"\u10AC"},
    {"\u00DF\u3002\U000102F3\u10AC\u0FB8", U"\u10AC"},
    {"SS\u3002\U000102F3\u10AC\u0FB8", U"\u10AC"},
    {"Ss\u3002\U000102F3\u10AC\u0FB8", U"\u10AC"},
    {"SS.\U000102F3\u10AC\u0FB8", U"\u10AC"},
    {"Ss.\U000102F3\u10AC\u0FB8", U"\u10AC"},
    {"SS\uFF61\U000102F3\u10AC\u0FB8", U"\u10AC"},
    {"Ss\uFF61\U000102F3\u10AC\u0FB8", U"\u10AC"},
    {"\u10BA\U000102F8\U000E0104\u3002\U0001D7DD\uD7F6\u103A", U"\u10BA"},
    {"\u10BA\U000102F8\U000E0104\u30025\uD7F6\u103A", U"\u10BA"},
    {"\u10BA\U000102F8.5\uD7F6\u103A", U"\u10BA"},
    {"\uA846\u3002\u2183\u0FB5\uB1AE-", U"\u2183"},
    {"\uA846\u3002\u2183\u0FB5\u1102\u116A\u11C1-", U"\u2183"},
    {"\u2132\u17D2.=\u0338", U"\u2132"},
    {"\u2132\u17D2.\u2260", U"\u2132"},
    {"\uA9D0\u04C0\u1BAA\u08F6\uFF0E\uB235", U"\u04C0"},
    {"\uA9D0\u04C0\u1BAA\u08F6\uFF0E\u1102\u116F\u11BC", U"\u04C0"},
    {"\uA9D0\u04C0\u1BAA\u08F6.\uB235", U"\u04C0"},
    {"\uA9D0\u04C0\u1BAA\u08F6.\u1102\u116F\u11BC", U"\u04C0"},
    {"\u3002\u3002\u10A3\u226F", U"\u10A3"},
    {"\u3002\u3002\u10A3>\u0338", U"\u10A3"},
    {"\u06B9\uFF0E\u1873\u115F", U"\u115F"},
    {"\u06B9.\u1873\u115F", U"\u115F"},
    {"SS\uAAF6\u18A5.\u22B6\u10C1\u10B6", U"\u10B6\u10C1"},
    {"Ss\uAAF6\u18A5.\u22B6\u10C1\u2D16", U"\u10C1"},
    {"\u10BA.\u03A3", U"\u10BA"},
    {"\u10BA.\u03C2", U"\u10BA"},
    {"\u10BA.\u03C3", U"\u10BA"},
    {"\u10A1\u755D.<\u0338", U"\u10A1"},
    {"\u10A1\u755D.\u226E", U"\u10A1"},
    {"\U0001F57C\uFF0E\uFFA0", U"\uFFA0"},
    {"\U0001F57C.\u1160", U"\u1160"},
    {"\u03C2\u10C5\u3002\u075A", U"\u10C5"},
    {"\u03A3\u10C5\u3002\u075A", U"\u10C5"},
    {"\u03A3\u10C5.\u075A", U"\u10C5"},
    {"\U00010A57.\u10A9\u10B5", U"\u10A9\u10B5"},
    {"\U00010A57.\u10A9\u2D15", U"\u10A9"},
    {"\u10B5\u3002\u06F0\u226E\u00DF\u0745", U"\u10B5"},
    {"\u10B5\u3002\u06F0<\u0338\u00DF\u0745", U"\u10B5"},
    {"\u10B5\u3002\u06F0\u226ESS\u0745", U"\u10B5"},
    {"\u10B5\u3002\u06F0<\u0338SS\u0745", U"\u10B5"},
    {"\u10B5\u3002\u06F0\u226ESs\u0745", U"\u10B5"},
    {"\u10B5\u3002\u06F0<\u0338Ss\u0745", U"\u10B5"},
    {"\u10B5.\u06F0<\u0338SS\u0745", U"\u10B5"},
    {"\u10B5.\u06F0\u226ESS\u0745", U"\u10B5"},
    {"\u10B5.\u06F0\u226ESs\u0745", U"\u10B5"},
    {"\u10B5.\u06F0<\u0338Ss\u0745", U"\u10B5"},
    {"\u10B6\u0366.", U"\u10B6"},
    {"\u08BB.\u10A3\U0001E012", U"\u10A3"},
    {"\u650C\uABED.\u1896-\u10B8", U"\u10B8"},
    {"\U0001F0B4\u10AB.\u226E", U"\u10AB"},
    {"\U0001F0B4\u10AB.<\u0338", U"\u10AB"},
    {"\U0001D175\u30029\U0001E008\u4B3A1.", U"\U0001D175"},
    {"\u17B4.\uCB87-", U"\u17B4"},
    {"\u17B4.\u110D\u1170\u11AE-", U"\u17B4"},
    {"\u10C1\u10B16\u0318\u3002\u00DF\u1B03", U"\u10B1\u10C1"},
    {"\u10C1\u10B16\u0318\u3002SS\u1B03", U"\u10B1\u10C1"},
    {"\u10C1\u2D116\u0318\u3002Ss\u1B03", U"\u10C1"},
    {"\u10C1\u10B16\u0318.SS\u1B03", U"\u10B1\u10C1"},
    {"\u10C1\u2D116\u0318.Ss\u1B03", U"\u10C1"},
};

}  // namespace quelt::url
