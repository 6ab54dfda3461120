// Runs every entry of the web-platform-tests URL data set through the parser.

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "url/url.hpp"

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

std::string describe(const nlohmann::json& entry) {
  std::string base = entry["base"].is_null() ? "null" : entry["base"].get<std::string>();
  return "input " + nlohmann::json(entry["input"].get<std::string>()).dump() + " base " +
         nlohmann::json(base).dump();
}

TEST(WptUrl, EveryEntryParsesAndSerialisesAsExpected) {
  const std::string path = std::string(QUELT_TESTDATA_DIR) + "/wpt-url/urltestdata.json";
  std::ifstream file(path);
  if (!file) {
    GTEST_SKIP() << "test data missing: " << path;
  }
  std::stringstream text;
  text << file.rdbuf();
  const auto data = nlohmann::json::parse(replace_lone_surrogates(text.str()));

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
    if (entry.value("failure", false)) {
      EXPECT_FALSE(url.has_value()) << describe(entry) << " parsed as " << url->href();
      if (url) {
        continue;
      }
      EXPECT_FALSE(url.error().text.empty());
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
    // Serialising is stable: the text form parses back to itself.
    auto again = parse(url->href());
    ASSERT_TRUE(again.has_value()) << describe(entry) << ": " << again.error().text;
    EXPECT_EQ(again->href(), url->href()) << describe(entry);
  }
  EXPECT_GT(checked, 600);
}

}  // namespace
}  // namespace quelt::url
