/*
 * Checks the JSON form of a refresh token map in both directions: what write_token_map emits, what
 * read_token_map accepts and what it refuses. Tables of cases drive most of the work, with map_of
 * building a map from plain pairs and entries_of turning one back into pairs that gtest can
 * compare and print. Refusals are compared as whole texts, column included, since they must locate
 * the fault without quoting a token.
 */
#include "device/refresh_tokens/token_map.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::device {
namespace {

// A name given twice keeps its later token, because the pairs are assigned in turn.
RefreshTokenMap map_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  RefreshTokenMap tokens;
  for (const auto& [id, token] : entries) {
    tokens.insert_or_assign(id, SecretString(token));
  }
  return tokens;
}

// Copies each token out of its SecretString into an ordinary string. The pairs keep the map's
// iteration order, so comparisons check order as well as content.
std::vector<std::pair<std::string, std::string>> entries_of(const RefreshTokenMap& tokens) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [id, token] : tokens) {
    entries.emplace_back(id, std::string(token.view()));
  }
  return entries;
}

TEST(TokenMapTest, TheWrittenFormIsCompactWithTheFixedEscapes) {
  struct Case {
    std::string token;
    std::string written;
  };
  // The row of control characters passes its length, 4, because a string built from the bare
  // literal would end at the leading NUL.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"/slash/", R"("/slash/")"},  // the solidus is not escaped
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},  // DEL is written as it is
      {"gr\xc3\xbc\xc3\x9f \xf0\x9f\x94\x91", "\"gr\xc3\xbc\xc3\x9f \xf0\x9f\x94\x91\""},  // UTF-8
  };
  for (const auto& c : cases) {
    const auto json = write_token_map(map_of({{"a", c.token}}));
    EXPECT_EQ(json.view(), "{\"a\":" + c.written + "}") << c.written;
    // Reading the text back shows that every escape in the table is undone and the token survives
    // unchanged.
    auto back = read_token_map(json.view());
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(entries_of(*back),
              (std::vector<std::pair<std::string, std::string>>{{"a", c.token}}));
  }
  EXPECT_EQ(write_token_map({}).view(), "{}");
  // Inserted b first, written a first: the output follows the names, not the order of insertion.
  EXPECT_EQ(write_token_map(map_of({{"b", "2"}, {"a", "1"}})).view(), R"({"a":"1","b":"2"})");
}

TEST(TokenMapTest, TheReaderTakesAnyObjectOfStrings) {
  struct Case {
    const char* json;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  // In the escaped row the surrogates d83d and dd11 join into one code point, U+1F511, which is
  // four UTF-8 bytes. The escaped solidus is accepted there although the writer leaves it bare.
  const Case cases[] = {
      {"{}", {}},
      {" \t\r\n{ } \n", {}},
      {R"({"a":"1"})", {{"a", "1"}}},
      {" {\n  \"a\" : \"1\" ,\r\n\t\"b\":\"2\"\n}\n", {{"a", "1"}, {"b", "2"}}},
      {R"({"a":"1","a":"2"})", {{"a", "2"}}},  // the last of a repeated name wins
      {R"({"a":"1","b":"x","a":"3"})", {{"a", "3"}, {"b", "x"}}},
      {R"({"a":"\u00e9\ud83d\udd11\/"})", {{"a", "\xc3\xa9\xf0\x9f\x94\x91/"}}},
      {R"({"not an id!":"t"})", {{"not an id!", "t"}}},  // ids are not checked here
      {R"({"":""})", {{"", ""}}},
  };
  for (const auto& c : cases) {
    auto tokens = read_token_map(c.json);
    ASSERT_TRUE(tokens) << c.json << ": " << tokens.error().text;
    EXPECT_EQ(entries_of(*tokens), c.entries) << c.json;
  }
}

TEST(TokenMapTest, EverythingElseIsRefusedWithAPositionAndWithoutItsStrings) {
  struct Case {
    std::string json;
    std::string text;
  };
  // Columns count from 1 and name the offending character, or the place just past the end when the
  // input runs out. In {"a":7} the 7 is the sixth character, hence column 6; {"a":"secret-token"
  // has 19 characters, so its missing end is at column 20. A trailing comma is reported at the
  // brace after it.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"  ", "EOF while parsing a value at line 1 column 3"},
      {R"("secret-token")", "invalid type: string, expected a map at line 1 column 1"},
      {R"(["secret-token"])", "invalid type: array, expected a map at line 1 column 1"},
      {"null", "invalid type: null, expected a map at line 1 column 1"},
      {"7", "invalid type: integer `7`, expected a map at line 1 column 1"},
      {R"({"a":7})", "invalid type: integer `7`, expected a string at line 1 column 6"},
      {R"({"a":null})", "invalid type: null, expected a string at line 1 column 6"},
      {R"({"a":{"b":"secret-token"}})",
       "invalid type: object, expected a string at line 1 column 6"},
      {R"({"a":["secret-token"]})", "invalid type: array, expected a string at line 1 column 6"},
      {R"({"a":"secret-token"} x)", "trailing characters at line 1 column 22"},
      {R"({"a":"secret-token"}{})", "trailing characters at line 1 column 21"},
      {R"({"a":"secret-token",})", "trailing comma at line 1 column 21"},
      {R"({"a":"secret-token")", "EOF while parsing an object at line 1 column 20"},
      {R"({"a":"secret-token",)", "EOF while parsing an object at line 1 column 21"},
      {R"({"a" "secret-token"})", "expected `:` at line 1 column 6"},
      {R"({"a":"secret-token" "b":"c"})", "expected `,` or `}` at line 1 column 21"},
      {R"({a:"secret-token"})", "key must be a string at line 1 column 2"},
      {"{\"a\":\"secret\ntoken\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
      {"{\"a\":\"secret-token\xff\"}", "invalid unicode code point at line 1 column 19"},
      {R"({"a":"secret-token)", "EOF while parsing a string at line 1 column 19"},
  };
  for (const auto& c : cases) {
    auto tokens = read_token_map(c.json);
    ASSERT_FALSE(tokens) << c.json;
    EXPECT_EQ(tokens.error().text, c.text) << c.json;
    // Holds the table itself to the rule: an expected text edited to quote its input would pass
    // the comparison above but fail here.
    EXPECT_EQ(tokens.error().text.find("secret"), std::string::npos) << c.json;
  }
}

TEST(TokenMapTest, ReplacingOrWipingATokenKeepsTheOthers) {
  auto tokens = map_of({{"a", "1"}, {"b", "2"}});
  tokens.insert_or_assign("a", SecretString("new"));
  EXPECT_EQ(entries_of(tokens),
            (std::vector<std::pair<std::string, std::string>>{{"a", "new"}, {"b", "2"}}));
  // Empties the whole map, b included.
  wipe_token_map(tokens);
  EXPECT_TRUE(tokens.empty());
}

}  // namespace
}  // namespace quelt::device
