/*
 * Checks the text form of an identity record in both directions: which key maps to which field,
 * what the writer emits, and what the reader takes or refuses. Most accepted texts are compared
 * through same_record with the fixed record of the shared helpers. Most refused texts carry a
 * marker at the stopping place; expect_refusals has expected_error strip it and turn its offset
 * into a line and column, then compares the whole message. A change to the reader's wording or to
 * the place it reports an error therefore fails here even if the same texts are still refused.
 */
#include "device/identity/stored_identity.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "device/identity/record_texts.hpp"

namespace quelt::device {
namespace {

using testing::fill;
using testing::fixed_record;
using testing::kKeyMembers;
using testing::same_record;

constexpr std::string_view kUuidText = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
// Dereferenced unchecked during static initialization, before any test runs, so the literal above
// has to stay one that parse_uuid accepts.
const Uuid kUuid = *parse_uuid(kUuidText);

// The numbers follow the order in which the writer emits the fields. The match is exact: a change
// of case, a trailing space or a missing last letter gives nullopt.
TEST(StoredIdentityFields, MapsTheFiveKeysExactly) {
  EXPECT_EQ(device_secret_record_field("device_id"), 1);
  EXPECT_EQ(device_secret_record_field("ed25519_sk_bytes"), 2);
  EXPECT_EQ(device_secret_record_field("mlkem_sk_bytes"), 3);
  EXPECT_EQ(device_secret_record_field("mlkem_pk_bytes"), 4);
  EXPECT_EQ(device_secret_record_field("x25519_sk_bytes"), 5);
  // The last entry passes its length, 10, so that the NUL after the nine letters counts as part of
  // the key. Built without a length, the view would end at the NUL and equal the valid key
  // "device_id".
  for (const std::string_view other : std::initializer_list<std::string_view>{
           "", "Device_Id", "DEVICE_ID", "ED25519_SK_BYTES", "device_id ", "device_i",
           std::string_view("device_id\0", 10)}) {
    EXPECT_EQ(device_secret_record_field(other), std::nullopt) << other;
  }
}

TEST(StoredIdentityWriter, WritesTheCompactObjectInFieldOrder) {
  // The values sit at the edges of one, two and three decimal digits: 0 and 9, 10 and 99, 100 and
  // 255. Six and two bytes in the 32-byte fields show that the writer emits whatever length it is
  // given, though the reader would refuse this text.
  StoredIdentity record{
      std::nullopt, SecretBytes(std::vector<std::uint8_t>{0, 9, 10, 99, 100, 255}), SecretBytes(),
      SecretBytes(std::vector<std::uint8_t>{7}), SecretBytes(std::vector<std::uint8_t>{1, 2})};
  EXPECT_EQ(write_stored_identity(record).view(),
            R"({"device_id":null,"ed25519_sk_bytes":[0,9,10,99,100,255],"mlkem_sk_bytes":[],)"
            R"("mlkem_pk_bytes":[7],"x25519_sk_bytes":[1,2]})");
  // Only the start is compared this time, since the rest of the record is unchanged from the check
  // above.
  record.device_id = kUuid;
  EXPECT_TRUE(write_stored_identity(record).view().starts_with(
      R"({"device_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","ed25519_sk_bytes":[0,)"));
}

TEST(StoredIdentityWriter, ItsOutputReadsBackToAnEqualRecord) {
  // Both forms of the device id make the round trip, null and string. The runs wrap at 256: the
  // last field starts at 250, so it holds 250 to 255 and then 0 to 25.
  for (const auto& device_id : {std::optional<Uuid>(), std::optional<Uuid>(kUuid)}) {
    // Generated sizes, every byte value.
    StoredIdentity record{device_id, testing::byte_run(32, 7), testing::byte_run(2400, 0),
                          testing::byte_run(1184, 128), testing::byte_run(32, 250)};
    const SecretString text = write_stored_identity(record);
    auto read = read_stored_identity(text.view());
    // ASSERT rather than EXPECT, because the lines below dereference the result. The streamed
    // read.error() is evaluated only when the assertion fails, so it is not touched on a
    // successful read.
    ASSERT_TRUE(read.has_value()) << read.error().text;
    EXPECT_TRUE(same_record(*read, record));
    EXPECT_EQ(read->mlkem_sk_bytes.size(), 2400u);
    EXPECT_EQ(read->mlkem_pk_bytes.size(), 1184u);
  }
}

// One text the reader must accept. The byte fields are the fixed record's in every case, so only
// the expected device id is stored.
struct AcceptCase {
  std::string name;
  std::string text;
  std::optional<Uuid> device_id;
};

TEST(StoredIdentityReader, AcceptsTheRecordInEveryAllowedForm) {
  const std::string deep(5000, '[');
  const AcceptCase cases[] = {
      {"no device id", "{" + kKeyMembers + "}", std::nullopt},
      {"null device id", R"({"device_id":null,)" + kKeyMembers + "}", std::nullopt},
      {"device id last", "{" + kKeyMembers + R"(,"device_id":null})", std::nullopt},
      {"keys in reverse order",
       fill(R"({"x25519_sk_bytes":@X,"mlkem_pk_bytes":@PK,"mlkem_sk_bytes":@SK,)"
            R"("ed25519_sk_bytes":@ED,"device_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})"),
       kUuid},
      {"upper-case UUID",
       R"({"device_id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8",)" + kKeyMembers + "}", kUuid},
      {"UUID without hyphens",
       R"({"device_id":"6ba7b8109dad11d180b400c04fd430c8",)" + kKeyMembers + "}", kUuid},
      {"UUID in braces",
       R"({"device_id":"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",)" + kKeyMembers + "}", kUuid},
      {"URN prefix in upper case",
       R"({"device_id":"URN:UUID:6ba7b810-9dad-11d1-80b4-00c04fd430c8",)" + kKeyMembers + "}",
       kUuid},
      {"escapes in the UUID and the keys",
       R"({"device\u005Fid":"6ba7b810\u002d9dad-11d1-80b4-00c04fd430c8",)" + kKeyMembers + "}",
       kUuid},
      {"array form", fill("[null,@ED,@SK,@PK,@X]"), std::nullopt},
      {"array form with a device id",
       fill(R"([ "6ba7b810-9dad-11d1-80b4-00c04fd430c8" , @ED , @SK , @PK , @X ])"), kUuid},
      {"white space between every token",
       fill(" \t\r\n{ \"device_id\" :\n null ,\t\"ed25519_sk_bytes\"\r\n:@ED , \"mlkem_sk_bytes\":"
            "@SK,\"mlkem_pk_bytes\" : @PK,\n\"x25519_sk_bytes\":@X\n}\n\t "),
       std::nullopt},
      {"unknown keys of every kind",
       R"({"Device_Id":"x","ED25519_SK_BYTES":[1],"a":null,"a":true,"b":-1.5e-3,"c":"\ud83d\ude00\n",)"
       R"("d":{"e":[{},[],{"f":[1,{"g":"h"}]}]},"":0,)" +
           kKeyMembers + R"(,"z":[[[]]]})",
       std::nullopt},
      {"deeply nested unknown array",
       "{\"deep\":" + deep + std::string(5000, ']') + "," + kKeyMembers + "}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_stored_identity(c.text);
    ASSERT_TRUE(read.has_value()) << read.error().text;
    EXPECT_TRUE(same_record(*read, fixed_record(c.device_id)));
  }
}

TEST(StoredIdentityReader, TakesMlKemFieldsOfAnyLength) {
  // Zero and seven elements stand in the two fields without a fixed length. The "-0" is still an
  // integer and reads as the byte 0, while -1 and 1.0 are refused in RefusesBadByteFields.
  const std::string text =
      fill(R"({"ed25519_sk_bytes":@ED,"mlkem_sk_bytes":[],"mlkem_pk_bytes":[0,1,2,3,4,5,-0],)"
           R"("x25519_sk_bytes":@X})");
  auto read = read_stored_identity(text);
  ASSERT_TRUE(read.has_value()) << read.error().text;
  EXPECT_TRUE(read->mlkem_sk_bytes.empty());
  EXPECT_TRUE(read->mlkem_pk_bytes.equals(std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 0}));
}

TEST(StoredIdentityReader, ALaterValueOfAnUnknownKeyChangesNothing) {
  // Repeats are tolerated for unknown keys only; a second occurrence of a record key is an error,
  // even for device_id with null both times.
  auto read = read_stored_identity("{" + kKeyMembers + R"(,"x":1,"x":[2]})");
  ASSERT_TRUE(read.has_value()) << read.error().text;
  EXPECT_TRUE(same_record(*read, fixed_record()));
}

// A refusal: `text` holds the marker "@!" where reading must stop (it is removed before
// reading); the expected error is `message` with that place's line and column.
struct RefuseCase {
  std::string text;
  std::string message;
};

std::string expected_error(const std::string& marked, const std::string& message,
                           std::string& text) {
  const auto at = marked.find("@!");
  // EXPECT is needed since ASSERT would return void from a function that returns a string.
  // Execution goes on, so with no marker the erase below throws std::out_of_range.
  EXPECT_NE(at, std::string::npos) << "no marker in " << marked;
  text = marked;
  text.erase(at, 2);
  std::size_t line = 1;
  std::size_t line_start = 0;
  // Scanning the stripped text is sound because everything before the marker keeps its offset.
  // Only "\n" starts a line; "\r" and tab count as one column each.
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return message + " at line " + std::to_string(line) + " column " +
         std::to_string(at - line_start + 1);
}

// Runs each case through the reader. A wrong message lets the next case run, but a text that is
// accepted ends the helper at the ASSERT, leaving the later cases unchecked.
void expect_refusals(std::initializer_list<RefuseCase> cases) {
  for (const auto& c : cases) {
    std::string text;
    const std::string expected = expected_error(c.text, c.message, text);
    // Placed after expected_error has filled `text`, so that a failure shows what the reader was
    // really given.
    SCOPED_TRACE(text);
    auto read = read_stored_identity(text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().text, expected);
    EXPECT_EQ(read.error().kind, ErrorKind::kInvalidInput);
  }
}

TEST(StoredIdentityReader, RefusesOtherTopLevelValues) {
  // A value of the wrong type is reported at its first byte, a broken literal at the byte that
  // breaks it: "nux" fails at the "x". Numbers are quoted by value, so -1.5e3 appears as -1500.0.
  // A leading UTF-8 byte order mark is not skipped.
  expect_refusals({
      {"@!", "EOF while parsing a value"},
      {" \n\t @!", "EOF while parsing a value"},
      {"@!null", "invalid type: null, expected struct StoredIdentity"},
      {" @!true ", "invalid type: boolean `true`, expected struct StoredIdentity"},
      {"@!42", "invalid type: integer `42`, expected struct StoredIdentity"},
      {"@!-1.5e3", "invalid type: floating point `-1500.0`, expected struct StoredIdentity"},
      // A string is never quoted: it may be a key in another encoding.
      {"@!\"c2VjcmV0IGtleQ\"", "invalid type: string, expected struct StoredIdentity"},
      {"@!x", "expected value"},
      {"@!\xEF\xBB\xBF{}", "expected value"},
      {"nul@!", "EOF while parsing a value"},
      {"nu@!x", "expected ident"},
      {"\"abc@!", "EOF while parsing a string"},
      {"@!1e999", "number out of range"},
  });
}

TEST(StoredIdentityReader, RefusesObjectsWithMissingOrRepeatedFields) {
  expect_refusals({
      {"{@!}", "missing field `ed25519_sk_bytes`"},
      {R"({"device_id":null@!})", "missing field `ed25519_sk_bytes`"},
      {fill(R"({"ed25519_sk_bytes":@ED@!})"), "missing field `mlkem_sk_bytes`"},
      {fill(R"({"ed25519_sk_bytes":@ED,"mlkem_sk_bytes":@SK @!})"),
       "missing field `mlkem_pk_bytes`"},
      {fill(R"({"ed25519_sk_bytes":@ED,"mlkem_sk_bytes":@SK,"mlkem_pk_bytes":@PK@!})"),
       "missing field `x25519_sk_bytes`"},
      // Keys differing only in case name no field.
      {fill(R"({"Device_Id":null,"ED25519_SK_BYTES":@ED,"mlkem_sk_bytes":@SK,"mlkem_pk_bytes":@PK,)"
            R"("x25519_sk_bytes":@X@!})"),
       "missing field `ed25519_sk_bytes`"},
      {R"({"device_id":null,@!"device_id":null,)" + kKeyMembers + "}",
       "duplicate field `device_id`"},
      // Refused before its value is read.
      {"{" + kKeyMembers + R"(,@!"x25519_sk_bytes":})", "duplicate field `x25519_sk_bytes`"},
      {"{" + kKeyMembers + R"(,@!"mlkem\u005fsk_bytes":[]})", "duplicate field `mlkem_sk_bytes`"},
  });
}

TEST(StoredIdentityReader, RefusesMalformedObjectSyntax) {
  // The marker is two characters that match none of fill's slots, so it survives in texts that go
  // through fill. The last three cases are raw bytes that are not valid UTF-8: a byte that can
  // never occur, an overlong form of "/", and an encoded surrogate.
  expect_refusals({
      {"{@!1:2}", "key must be a string"},
      {R"({"a"@!1})", "expected `:`"},
      {R"({"a":1@!"b":2})", "expected `,` or `}`"},
      {R"({"a":1,@!})", "trailing comma"},
      {R"({"a":1 @!)", "EOF while parsing an object"},
      {R"({"a"@!)", "EOF while parsing an object"},
      {R"({"a":@!)", "EOF while parsing a value"},
      {R"({"a@!)", "EOF while parsing a string"},
      {R"({"a\@!q":1})", "invalid escape"},
      {R"({"\u12@!":1})", "invalid escape"},
      {R"({"\u12@!)", "EOF while parsing a string"},
      {R"({"\uD800@!x":1})", "unexpected end of hex escape"},
      {R"({"@!\uD800\u0041":1})", "lone leading surrogate in hex escape"},
      {R"({"@!\uDC00":1})", "invalid unicode code point"},
      {"{\"a@!\x01\":1}", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"{\"a@!\xFF\":1}", "invalid unicode code point"},
      {"{\"a@!\xC0\xAF\":1}", "invalid unicode code point"},
      {"{\"a@!\xED\xA0\x80\":1}", "invalid unicode code point"},
  });
}

TEST(StoredIdentityReader, RefusesMalformedValuesOfUnknownKeys) {
  // A value that will be dropped is still held to the full grammar. In "01" the number ends after
  // the 0, so the error falls on the 1. Input that ends after "1e" is an EOF error, while a wrong
  // byte after "1e+" is an invalid number.
  expect_refusals({
      {R"({"zz":[1,@!]})", "trailing comma"},
      {R"({"zz":{"a":1,@!}})", "trailing comma"},
      {R"({"zz":[1 @!2]})", "expected `,` or `]`"},
      {R"({"zz":{"a" @!1}})", "expected `:`"},
      {R"({"zz":{"a":1 @!2}})", "expected `,` or `}`"},
      {R"({"zz":{@!1:2}})", "key must be a string"},
      {R"({"zz":[[[@!)", "EOF while parsing a list"},
      {R"({"zz":{"a":{@!)", "EOF while parsing an object"},
      {R"({"zz":[1]@!]})", "expected `,` or `}`"},
      {R"({"zz":0@!1})", "invalid number"},
      {R"({"zz":1.@!})", "invalid number"},
      {R"({"zz":1e@!)", "EOF while parsing a value"},
      {R"({"zz":1e+@!x})", "invalid number"},
      {R"({"zz":-@!a})", "invalid number"},
      {R"({"zz":@!+1})", "expected value"},
      {R"({"zz":@!.5})", "expected value"},
      {R"({"zz":tru@!})", "expected ident"},
      {R"({"zz":[@!,1]})", "expected value"},
      {R"({"zz":"\@!x"})", "invalid escape"},
  });
}

TEST(StoredIdentityReader, RefusesABadDeviceId) {
  const std::string rest = "," + kKeyMembers + "}";
  // The length error counts characters, 31 here, and the bad character's position counts from one,
  // so the last of 36 is "at 36". With "nulx" the syntax error is reported, not a type error.
  expect_refusals({
      {R"({"device_id":@!5)" + rest, "invalid type: integer `5`, expected a formatted UUID string"},
      {R"({"device_id": @![])" + rest, "invalid type: array, expected a formatted UUID string"},
      {R"({"device_id":@!false)" + rest,
       "invalid type: boolean `false`, expected a formatted UUID string"},
      {R"({"device_id":@!"6ba7b8109dad11d180b400c04fd430c")" + rest,
       "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 31"},
      {R"({"device_id":@!"6ba7b810-9dad-11d1-80b4-00c04fd430cg")" + rest,
       "UUID parsing failed: invalid character: expected [0-9a-fA-F-], found `g` at 36"},
      {R"({"device_id":nul@!x)" + rest, "expected ident"},
  });
}

TEST(StoredIdentityReader, RefusesBadByteFields) {
  const std::string x31 = testing::byte_list(31, 0);
  // Holds 32 elements, a full field. The cases cut off its closing bracket and append what would
  // be the 33rd.
  const std::string x33 = testing::byte_list(32, 0);
  // A short array is reported at its closing bracket, a long one at the first extra element, which
  // is not parsed: a bare "x" there still gives "trailing characters". Integers outside 0 to 255
  // are invalid values, but anything with a fraction or exponent is an invalid type, even 1.0 or
  // 1E2. 1e-400 underflows to 0.0 and is refused as a float; 1e400 does not fit at all.
  expect_refusals({
      {R"({"ed25519_sk_bytes":)" + x31.substr(0, x31.size() - 1) + "@!]}",
       "invalid length 31, expected an array of length 32"},
      {R"({"x25519_sk_bytes":)" + x33.substr(0, x33.size() - 1) + ",@!0]}", "trailing characters"},
      {R"({"x25519_sk_bytes":)" + x33.substr(0, x33.size() - 1) + " @!x]}", "trailing characters"},
      {R"({"x25519_sk_bytes":)" + x33.substr(0, x33.size() - 1) + ",@!]}", "trailing comma"},
      {R"({"x25519_sk_bytes":[@!]})", "invalid length 0, expected an array of length 32"},
      // A key in base64 is refused without being quoted.
      {R"({"ed25519_sk_bytes":@!"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"})",
       "invalid type: string, expected an array of length 32"},
      {R"({"mlkem_sk_bytes":@!{}})", "invalid type: object, expected a sequence"},
      {R"({"mlkem_pk_bytes":@!"AAEC"})", "invalid type: string, expected a sequence"},
      {R"({"mlkem_pk_bytes":@!null})", "invalid type: null, expected a sequence"},
      {R"({"mlkem_sk_bytes":[1,@!256]})", "invalid value: integer `256`, expected u8"},
      {R"({"mlkem_sk_bytes":[@!-1]})", "invalid value: integer `-1`, expected u8"},
      {R"({"mlkem_sk_bytes":[@!1000]})", "invalid value: integer `1000`, expected u8"},
      {R"({"mlkem_sk_bytes":[@!123456789012345678901234567890]})",
       "invalid value: integer `123456789012345678901234567890`, expected u8"},
      {R"({"mlkem_sk_bytes":[@!1.0]})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"mlkem_sk_bytes":[@!1E2]})", "invalid type: floating point `100.0`, expected u8"},
      {R"({"mlkem_sk_bytes":[@!-0.5]})", "invalid type: floating point `-0.5`, expected u8"},
      {R"({"mlkem_sk_bytes":[@!1e-400]})", "invalid type: floating point `0.0`, expected u8"},
      {R"({"mlkem_sk_bytes":[@!1e400]})", "number out of range"},
      {R"({"mlkem_sk_bytes":[@!"1"]})", "invalid type: string, expected u8"},
      {R"({"mlkem_sk_bytes":[@!null]})", "invalid type: null, expected u8"},
      {R"({"mlkem_sk_bytes":[@![1]]})", "invalid type: array, expected u8"},
      {R"({"mlkem_sk_bytes":[@!true]})", "invalid type: boolean `true`, expected u8"},
      {R"({"mlkem_sk_bytes":[0@!1]})", "invalid number"},
      {R"({"mlkem_sk_bytes":[1 @!2]})", "expected `,` or `]`"},
      {R"({"mlkem_sk_bytes":[1,@!]})", "trailing comma"},
      {R"({"mlkem_sk_bytes":[@!,1]})", "expected value"},
      {R"({"mlkem_sk_bytes":[1,2@!)", "EOF while parsing a list"},
      {R"({"mlkem_sk_bytes":[1,@!)", "EOF while parsing a value"},
      {R"({"ed25519_sk_bytes":@!)", "EOF while parsing a value"},
  });
}

TEST(StoredIdentityReader, RefusesArraysOfAnotherLength) {
  // The array form needs all five elements, so an absent device id has to be written as null,
  // unlike in the object form. A first element that is a byte list is taken as the device id and
  // refused for its type; the fields are not shifted to fit.
  expect_refusals({
      {"[@!]", "invalid length 0, expected struct StoredIdentity with 5 elements"},
      {"[null@!]", "invalid length 1, expected struct StoredIdentity with 5 elements"},
      {fill("[null,@ED,@SK,@PK @!]"),
       "invalid length 4, expected struct StoredIdentity with 5 elements"},
      {fill("[null,@ED,@SK,@PK,@X,@!null]"), "trailing characters"},
      {fill("[null,@ED,@SK,@PK,@X,@!]"), "trailing comma"},
      {fill("[null,@ED,@SK,@PK,@X@!"), "EOF while parsing a list"},
      {fill("[null @!@ED,@SK,@PK,@X]"), "expected `,` or `]`"},
      {"[null,@!]", "trailing comma"},
      {"[@!{},[],[],[],[]]", "invalid type: object, expected a formatted UUID string"},
      {fill("[@!@ED,@ED,@SK,@PK,@X]"), "invalid type: array, expected a formatted UUID string"},
      {"[@!", "EOF while parsing a list"},
  });
}

TEST(StoredIdentityReader, RefusesTextAfterACompleteRecord) {
  const std::string object = "{" + kKeyMembers + "}";
  // White space may follow a record, so the error falls on the first byte that is not white space.
  // Vertical tab, \x0B, is not JSON white space.
  expect_refusals({
      {object + "@!x", "trailing characters"},
      {object + " \n\t@!}", "trailing characters"},
      {object + "@!{}", "trailing characters"},
      {object + "\r\n@!\x0B", "trailing characters"},
      {fill("[null,@ED,@SK,@PK,@X] @!0"), "trailing characters"},
  });
}

TEST(StoredIdentityReader, PositionsCountLinesFromOneAndBytesWithinTheLine) {
  // Holds the whole error text with its position written out, so these cases do not depend on the
  // arithmetic in expected_error.
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count bytes: in the fifth case the two-byte letter fills columns 3 and 4, which puts
  // the "x" at column 9, not 8. "\r\n" is a single line break.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{\n\"device_id\":\n  5}",
       "invalid type: integer `5`, expected a formatted UUID string at line 3 column 3"},
      {"[\r\n\tnull,\n@", "expected value at line 3 column 1"},
      {"{\"\xC3\xA9\xC3\xA9\":1\n\n\n}", "missing field `ed25519_sk_bytes` at line 4 column 1"},
      {"{\"\xC3\xA9\":1 x", "expected `,` or `}` at line 1 column 9"},
      {"\n\n", "EOF while parsing a value at line 3 column 1"},
  };
  for (const auto& c : cases) {
    auto read = read_stored_identity(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().text, c.error);
  }
}

TEST(StoredIdentityReader, SkipsUnknownValuesOfAnyDepthWithoutRecursion) {
  // Far deeper than any call stack could follow one frame per level.
  constexpr std::size_t kDepth = 2'000'000;
  // The closing brackets must equal the opening ones in number, or the record's own keys would not
  // follow at the top level.
  std::string arrays =
      "{\"deep\":" + std::string(kDepth, '[') + std::string(kDepth, ']') + "," + kKeyMembers + "}";
  auto read = read_stored_identity(arrays);
  ASSERT_TRUE(read.has_value()) << read.error().text;
  EXPECT_TRUE(same_record(*read, fixed_record()));

  std::string objects = "{";
  // Each pass opens one more object, 250,000 in all. The innermost stays empty, and the closers
  // leave the outer brace open for the record's members.
  for (std::size_t i = 0; i < kDepth / 8; ++i) {
    objects += "\"a\":{";
  }
  objects += std::string(kDepth / 8, '}') + "," + kKeyMembers + "}";
  read = read_stored_identity(objects);
  ASSERT_TRUE(read.has_value()) << read.error().text;

  // Input that ends inside the nesting is reported one past the last byte: 8 bytes of prefix and
  // 2,000,000 brackets give column 2,000,009.
  const std::string unclosed = "{\"deep\":" + std::string(kDepth, '[');
  read = read_stored_identity(unclosed);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().text,
            "EOF while parsing a list at line 1 column " + std::to_string(unclosed.size() + 1));
}

}  // namespace
}  // namespace quelt::device
