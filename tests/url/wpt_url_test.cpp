// Runs the web-platform-tests URL data through the parser: urltestdata.json (parsing and
// serialising) and toascii.json (domain to ASCII) whole, IdnaTestV2.json with the few cases
// that only a newer Unicode version than the system ICU's can pass (idna_exceptions.hpp).

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include "support/read_file.hpp"
#include "support/test_data.hpp"
#include "url/code_points.hpp"
#include "url/idna_exceptions.hpp"
#include "url/url.hpp"
#include "util/utf8.hpp"

namespace quelt::url {
namespace {

// The data holds lone UTF-16 surrogates, which a page would see as U+FFFD; JSON readers refuse
// them, so they are rewritten as \uFFFD escapes first.
std::string replace_lone_surrogates(const std::string& text) {
  const auto surrogate_at = [&](std::size_t i, bool high) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 2])));
    const char b = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 3])));
    if (a != 'd') return false;
    return high ? (b >= '8' && b <= '9') || b == 'a' || b == 'b' : b >= 'c' && b <= 'f';
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += "\\\\";
      i += 2;
    } else if (surrogate_at(i, true) && surrogate_at(i + 6, false)) {
      out.append(text, i, 12);
      i += 12;
    } else if (surrogate_at(i, true) || surrogate_at(i, false)) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

std::filesystem::path wpt_path(const std::string& name) {
  return std::filesystem::path(QUELT_TESTDATA_DIR) / "wpt-url" / name;
}

nlohmann::json load(const std::filesystem::path& path) {
  return nlohmann::json::parse(replace_lone_surrogates(testing::read_file(path)));
}

// Skips the test when the data file is missing (fails it under CI).
#define QUELT_LOAD_WPT(variable, name)            \
  if (!std::filesystem::exists(wpt_path(name))) { \
    QUELT_MISSING_TEST_DATA(wpt_path(name));      \
  }                                               \
  const auto variable = load(wpt_path(name))

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

std::string describe(const nlohmann::json& entry) {
  const std::string base =
      entry["base"].is_null() ? "null" : quoted(entry["base"].get<std::string>());
  return "input " + quoted(entry["input"].get<std::string>()) + " base " + base;
}

// Serialising is stable: the text form parses back to itself.
void expect_reparses_to_itself(const Url& url, const std::string& context) {
  auto again = parse(url.href());
  ASSERT_TRUE(again.has_value()) << context << ": " << again.error().text;
  EXPECT_EQ(again->href(), url.href()) << context;
}

TEST(WptUrl, EveryEntryParsesAndSerialisesAsExpected) {
  QUELT_LOAD_WPT(data, "urltestdata.json");
  // Bases for the absolute failures that the data marks as resolvable against one.
  const auto hierarchical_base = parse("https://example.invalid/dir/file");
  const auto opaque_base = parse("mailto:someone@example.invalid");
  ASSERT_TRUE(hierarchical_base && opaque_base);

  // Every entry must pass: there is no list of tolerated differences.
  int checked = 0;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;
    const auto input = entry["input"].get<std::string>();
    ++checked;
    std::optional<Url> base;
    if (!entry["base"].is_null()) {
      auto parsed_base = parse(entry["base"].get<std::string>());
      ASSERT_TRUE(parsed_base.has_value()) << describe(entry);
      base = *parsed_base;
    }
    auto url = parse(input, base ? &*base : nullptr);
    if (entry.contains("failure") && entry.at("failure").get<bool>()) {
      EXPECT_FALSE(url.has_value()) << describe(entry) << " parsed as " << url->href();
      if (url) {
        continue;
      }
      EXPECT_FALSE(url.error().text.empty());
      if (base) {
        continue;
      }
      // An absolute failure fails against a base as well, unless the data marks it as
      // resolvable against one; "any-base" ones resolve against an opaque-path base too.
      const std::string relative_to =
          entry.contains("relativeTo") ? entry.at("relativeTo").get<std::string>() : std::string();
      if (relative_to.empty()) {
        EXPECT_FALSE(parse(input, &*hierarchical_base).has_value())
            << describe(entry) << " against " << hierarchical_base->href();
      }
      EXPECT_EQ(parse(input, &*opaque_base).has_value(), relative_to == "any-base")
          << describe(entry) << " against " << opaque_base->href();
      continue;
    }
    if (!url) {
      ADD_FAILURE() << describe(entry) << " failed: " << url.error().text;
      continue;
    }
    const auto expect = [&](const char* key, const std::string& actual) {
      EXPECT_EQ(actual, entry[key].get<std::string>()) << key << " of " << describe(entry);
    };
    expect("href", url->href());
    expect("protocol", url->protocol());
    expect("username", url->username());
    expect("password", url->password());
    expect("host", url->host());
    expect("hostname", url->hostname());
    expect("port", url->port() ? std::to_string(*url->port()) : std::string());
    expect("pathname", url->pathname());
    expect("search", url->search());
    expect("hash", url->hash());
    if (entry.contains("origin")) {
      expect("origin", url->origin());
    }
    expect_reparses_to_itself(*url, describe(entry));
  }
  EXPECT_GT(checked, 800);
}

// The host test files give a host alone; like the browsers' harness, they are checked as the
// host of "https://<input>/x". A null output means the URL does not parse.
struct HostOutcome {
  bool matches = false;
  std::string detail;
};

HostOutcome check_host(const std::string& input, const nlohmann::json& output) {
  auto url = parse("https://" + input + "/x");
  if (output.is_null()) {
    if (url) return {false, "parsed as " + url->href()};
    return {true, {}};
  }
  const auto expected = output.get<std::string>();
  if (!url) return {false, "failed: " + url.error().text};
  if (url->host() != expected || url->hostname() != expected || url->pathname() != "/x" ||
      url->href() != "https://" + expected + "/x") {
    return {false, "parsed as " + url->href()};
  }
  return {true, {}};
}

TEST(WptUrl, EveryToAsciiEntryGivesItsHost) {
  QUELT_LOAD_WPT(data, "toascii.json");
  int checked = 0;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;
    ++checked;
    const auto input = entry["input"].get<std::string>();
    const auto outcome = check_host(input, entry["output"]);
    EXPECT_TRUE(outcome.matches) << "input " << quoted(input) << " expected "
                                 << entry["output"].dump() << ", " << outcome.detail;
  }
  EXPECT_GT(checked, 40);
}

UnicodeVersion icu_unicode_version() {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  return {version[0], version[1]};
}

const VersionException* find_exception(std::string_view input) {
  for (const auto& exception : kIdnaTestV2Exceptions) {
    if (exception.input == input) return &exception;
  }
  return nullptr;
}

const Change* find_change(char32_t code_point) {
  for (const auto& change : kChanges) {
    if (change.code_point == code_point) return &change;
  }
  return nullptr;
}

// The input with every changed code point written as the newer table maps it.
std::string with_newer_mappings(std::string_view input) {
  std::string out;
  for (char32_t c : decode_code_points(input)) {
    const auto* change = find_change(c);
    if (change == nullptr) {
      utf8::append_scalar(out, c);
      continue;
    }
    for (char32_t mapped : change->newer) utf8::append_scalar(out, mapped);
  }
  return out;
}

// How the system's ICU maps one code point, behind a letter so that a mark is not first;
// nothing when ICU refuses it.
std::optional<std::u32string> icu_mapping(char32_t code_point) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_UNICODE, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string label = "a";
  utf8::append_scalar(label, code_point);
  std::string out(64, '\0');
  UIDNAInfo info{};
  info.size = static_cast<std::int16_t>(sizeof info);
  const auto length =
      uidna_labelToUnicodeUTF8(idna, label.data(), static_cast<std::int32_t>(label.size()),
                               out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  if (U_FAILURE(status) || (info.errors & UIDNA_ERROR_DISALLOWED) != 0 || length < 1) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(length));
  return decode_code_points(out).substr(1);
}

TEST(WptUrl, IdnaTestV2PassesExceptWhereTheSystemUnicodeIsOlder) {
  QUELT_LOAD_WPT(data, "IdnaTestV2.json");
  const auto system_unicode = icu_unicode_version();
  const bool older_icu = system_unicode < kChangedIn;
  RecordProperty("system_unicode",
                 std::to_string(system_unicode.major) + "." + std::to_string(system_unicode.minor));
  int checked = 0;
  int excused = 0;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;
    const auto input = entry["input"].get<std::string>();
    // An empty host cannot be written into a URL.
    if (input.empty()) continue;
    ++checked;
    const auto outcome = check_host(input, entry["output"]);
    const std::string context = "input " + quoted(input) + " expected " + entry["output"].dump();
    const auto* exception = find_exception(input);
    if (exception == nullptr || !older_icu) {
      EXPECT_TRUE(outcome.matches) << context << ", " << outcome.detail;
      continue;
    }
    ++excused;
    EXPECT_FALSE(outcome.matches) << context << " passes: remove it from the exceptions";
    // The listed code points are all that differ: written as the newer table maps them, the
    // case passes, and the system's ICU does map each of them otherwise.
    const auto rewritten = check_host(with_newer_mappings(input), entry["output"]);
    EXPECT_TRUE(rewritten.matches) << context << " with the newer mappings, " << rewritten.detail;
    for (char32_t c : exception->changed) {
      const auto* change = find_change(c);
      ASSERT_NE(change, nullptr) << context;
      EXPECT_NE(decode_code_points(input).find(c), std::u32string::npos) << context;
      EXPECT_NE(icu_mapping(c), std::u32string(change->newer))
          << context << ": the system's ICU already has the newer mapping of U+" << std::hex
          << static_cast<std::uint32_t>(c) << " (" << describe(change->kind) << ")";
    }
  }
  EXPECT_GT(checked, 2000);
  if (older_icu) {
    EXPECT_EQ(excused, static_cast<int>(std::size(kIdnaTestV2Exceptions)));
  }
  RecordProperty("excused", excused);
}

}  // namespace
}  // namespace quelt::url
