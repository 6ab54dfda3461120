/*
 * Runs the argument readers on JSON text and compares the outcome, rendered as a string, with the
 * exact value or failure message. A DecodeCase names the command, key, reader and arguments;
 * request_for turns it into a request, the reader wrapper renders the value or the error, and
 * refused, missing and bytes_body build the failure texts. Parse notes travel in the request
 * beside the value, because wide integers and repeated members cannot be recognised in the parsed
 * JSON alone. The last tests build requests by hand, to leave the notes out or to set the calling
 * window.
 */
#include "commands/params.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/replies.hpp"
#include "platform/memory/memory_platform.hpp"
#include "util/json_read.hpp"

namespace quelt::commands {
namespace {

// Runs one reader; renders its value as compact JSON ("none" for an absent optional) or its
// failure text.
using Reader = std::function<std::string(const shell::CommandRequest&, std::string_view key)>;

// Turns a value and a failure into the same type, so one string comparison covers both. Callers
// that pass a plain lambda must name T, as in render<bool>, since a std::function parameter cannot
// be deduced from a lambda. kShowString and kShowBytes already are std::function objects, so T is
// deduced there.
template <class T>
std::string render(const Result<T>& value, std::function<std::string(const T&)> show) {
  return value ? show(*value) : "error: " + value.error().text;
}

// Lifts a renderer for T to one for an optional T. The returned lambda keeps its own copy of show,
// so a temporary may be passed in. A bare none cannot be confused with the string "none", which
// write_string puts in quotes.
template <class T>
std::function<std::string(const std::optional<T>&)> optionally(
    std::function<std::string(const T&)> show) {
  return [show](const std::optional<T>& value) { return value ? show(*value) : "none"; };
}

// Written as a JSON string, quotes and escapes included, so an empty string shows as two quotes
// and control characters stay visible in the comparison.
const std::function<std::string(const std::string&)> kShowString = [](const std::string& s) {
  return write_string(s);
};
// Shared by the required and the optional byte readers; an empty array shows as [] and so differs
// from an absent one, which shows as none.
const std::function<std::string(const SecretBytes&)> kShowBytes = [](const SecretBytes& b) {
  return write_byte_array(b);
};

// The wrappers are generic lambdas stored as Reader, which gives readers of different result types
// one signature and lets a single table hold them all.
const Reader kBool = [](const auto& r, auto key) {
  return render<bool>(read_bool(r, key), [](bool b) { return write_bool(b); });
};
const Reader kString = [](const auto& r, auto key) {
  return render(read_string(r, key), kShowString);
};
// Goes through the writer for secret strings, but the expected texts have the same form as those
// of kString, for values and failures alike.
const Reader kSecretString = [](const auto& r, auto key) {
  return render<SecretString>(read_secret_string(r, key),
                              [](const SecretString& v) { return write_secret_string(v); });
};
const Reader kOptionalString = [](const auto& r, auto key) {
  return render(read_optional_string(r, key), optionally(kShowString));
};
// The output is what write_number makes of the double, not the text that was read: 5 stays "5"
// without a fraction, while -1e-7 comes back as "-1e-07".
const Reader kNumber = [](const auto& r, auto key) {
  return render<double>(read_number(r, key), [](double d) { return write_number(d); });
};
const Reader kU32 = [](const auto& r, auto key) {
  return render<std::uint32_t>(read_u32(r, key), [](std::uint32_t v) { return write_id(v); });
};
const Reader kU64 = [](const auto& r, auto key) {
  return render<std::uint64_t>(read_u64(r, key), [](std::uint64_t v) { return write_id(v); });
};
// write_id prints the byte as a number, so 255 shows as "255"; streamed directly, a uint8_t would
// come out as a character.
const Reader kOptionalU8 = [](const auto& r, auto key) {
  return render(read_optional_u8(r, key),
                optionally<std::uint8_t>([](const std::uint8_t& v) { return write_id(v); }));
};
const Reader kBytes = [](const auto& r, auto key) {
  return render(read_bytes(r, key), kShowBytes);
};
const Reader kOptionalBytes = [](const auto& r, auto key) {
  return render(read_optional_bytes(r, key), optionally(kShowBytes));
};
// Joins the entries in the map's own order, not that of the text: {"b":"2","a":"1"} gives
// "a=1;b=2;". An empty map renders as an empty string and an absent one as none, so the two stay
// apart.
const Reader kTextMap = [](const auto& r, auto key) {
  return render(read_optional_text_map(r, key), optionally<TextMap>([](const TextMap& map) {
                  std::string out;
                  for (const auto& [name, value] : map) {
                    out += name + "=" + value + ";";
                  }
                  return out;
                }));
};
// The order is fixed here and matches the array form, where ["1","2","3","4","5","6"] gives
// "1|2|3|4|5|6". Six empty labels leave just the five bars, and two swapped fields would show at
// once.
const Reader kTrayLabels = [](const auto& r, auto key) {
  return render<TrayLabels>(read_tray_labels(r, key), [](const TrayLabels& l) {
    return l.show + "|" + l.quit + "|" + l.troubleshooting + "|" + l.compat_on + "|" +
           l.compat_off + "|" + l.display_reset;
  });
};

// One row of a table. The three character pointers are not owned, so the text behind them must
// outlive the row; string literals do, and RepeatedMembers keeps its built texts in a vector for
// this reason.
struct DecodeCase {
  const char* command;
  const char* key;
  Reader reader;
  const char* args;  // JSON text; nullptr for a raw byte body
  std::string expected;
};

// The arguments as a page call's text is read: with the notes of what the value cannot show.
shell::CommandRequest request_for(const DecodeCase& c) {
  shell::CommandRequest request;
  request.name = c.command;
  // The content of these bytes does not matter: the readers have to refuse a raw body by its kind,
  // before looking for a key.
  if (c.args == nullptr) {
    request.args = std::vector<std::uint8_t>{1, 2, 3};
  } else {
    // Uses the same depth limit as a page call. The notes go into the request itself, where the
    // readers look for what the parsed value has lost, such as the digits of an integer too wide
    // for 64 bits.
    auto value =
        quelt::json::parse_bounded(c.args, quelt::json::kMaxArgumentDepth, &request.arg_notes);
    EXPECT_TRUE(value) << c.args;
    // A row with broken JSON has already been recorded as a failure; null arguments let the
    // remaining rows still run.
    request.args = value ? std::move(*value) : nlohmann::json();
  }
  return request;
}

// The detail part of the failure text of command `command`, argument `key`.
std::string refused(const char* command, const char* key, const std::string& detail) {
  // Builds the whole rendered text, starting with the "error: " that render adds. For count of
  // set_unread_badge the result begins "error: invalid args `count` for command
  // `set_unread_badge`: ", and detail follows unchanged.
  return std::string("error: invalid args `") + key + "` for command `" + command + "`: " + detail;
}

// The detail names command and key once more, so both appear twice in the full text. Arguments
// that are an array or a plain string give this text too, not a type error.
std::string missing(const char* command, const char* key) {
  return refused(command, key, std::string("command ") + command + " missing required key " + key);
}

// Expected for optional arguments as well: a raw body is refused, never taken as an absent value.
std::string bytes_body(const char* command, const char* key) {
  return refused(command, key,
                 std::string("command ") + command + " expected a value for key " + key +
                     " but the IPC call used a bytes payload");
}

TEST(ParamsTest, ArgumentsDecodeOrFailWithTheirExactTexts) {
  // The member extra is not one of the six labels and holds a number, which shows that unknown
  // members are skipped without a type check.
  const char* labels_ok =
      R"({"labels":{"show":"S","quit":"Q","troubleshooting":"T","compat_on":"C1","compat_off":"C0","display_reset":"R","extra":5}})";
  // Two kinds of refusal run through the table. "invalid value" means the right kind but out of
  // range: -1 or 4294967296 for a u32, whose largest value is 4294967295. "invalid type" means
  // another kind altogether, and a number written with a fraction or an exponent counts as
  // floating point even when whole, so 1.0 and 1e3 are refused. -0 reads as 0. Floats are printed
  // anew, 1e3 as 1000.0, while strings are quoted in the message and maps and sequences are named
  // by kind only.
  const std::vector<DecodeCase> cases = {
      // Booleans; members nobody asked for are ignored.
      {"set_close_to_tray", "enabled", kBool, R"({"enabled":false,"other":[1]})", "false"},
      {"set_close_to_tray", "enabled", kBool, R"({})", missing("set_close_to_tray", "enabled")},
      {"set_close_to_tray", "enabled", kBool, R"({"enabled":null})",
       refused("set_close_to_tray", "enabled", "invalid type: null, expected a boolean")},
      {"set_tray_visible", "visible", kBool, R"({"visible":"yes"})",
       refused("set_tray_visible", "visible", "invalid type: string \"yes\", expected a boolean")},
      {"set_tray_visible", "visible", kBool, R"({"visible":1})",
       refused("set_tray_visible", "visible", "invalid type: integer 1, expected a boolean")},
      // Arguments that are not an object, or raw bytes.
      {"set_tray_visible", "visible", kBool, R"([true])", missing("set_tray_visible", "visible")},
      {"set_tray_visible", "visible", kBool, R"("visible")",
       missing("set_tray_visible", "visible")},
      {"set_tray_visible", "visible", kBool, nullptr, bytes_body("set_tray_visible", "visible")},
      // Unsigned 32-bit integers.
      {"set_unread_badge", "count", kU32, R"({"count":0})", "0"},
      {"set_unread_badge", "count", kU32, R"({"count":4294967295})", "4294967295"},
      {"set_unread_badge", "count", kU32, R"({"count":-0})", "0"},
      {"set_unread_badge", "count", kU32, R"({"count":-1})",
       refused("set_unread_badge", "count", "invalid value: integer -1, expected u32")},
      {"set_unread_badge", "count", kU32, R"({"count":4294967296})",
       refused("set_unread_badge", "count", "invalid value: integer 4294967296, expected u32")},
      {"set_unread_badge", "count", kU32, R"({"count":1.5})",
       refused("set_unread_badge", "count", "invalid type: floating point 1.5, expected u32")},
      {"crypto_pbkdf2", "iterations", kU32, R"({"iterations":1.0})",
       refused("crypto_pbkdf2", "iterations", "invalid type: floating point 1.0, expected u32")},
      {"crypto_pbkdf2", "iterations", kU32, R"({"iterations":1e3})",
       refused("crypto_pbkdf2", "iterations", "invalid type: floating point 1000.0, expected u32")},
      {"crypto_hkdf", "bits", kU32, R"({"bits":"256"})",
       refused("crypto_hkdf", "bits", "invalid type: string \"256\", expected u32")},
      // Unsigned 64-bit integers.
      {"sync_socket_close", "id", kU64, R"({"id":18446744073709551615})", "18446744073709551615"},
      {"sync_socket_close", "id", kU64, R"({"id":-1})",
       refused("sync_socket_close", "id", "invalid value: integer -1, expected u64")},
      {"sync_socket_close", "id", kU64, R"({"id":18446744073709551616})",
       refused("sync_socket_close", "id",
               "invalid value: integer 18446744073709551616, expected u64")},
      // Optional unsigned 8-bit integer: absent and null are none, raw bytes still fail.
      {"device_sign_challenge", "signatureVersion", kOptionalU8, R"({})", "none"},
      {"device_sign_challenge", "signatureVersion", kOptionalU8, R"({"signatureVersion":null})",
       "none"},
      {"device_sign_challenge", "signatureVersion", kOptionalU8, R"({"signatureVersion":255})",
       "255"},
      {"device_sign_challenge", "signatureVersion", kOptionalU8, R"({"signatureVersion":256})",
       refused("device_sign_challenge", "signatureVersion",
               "invalid value: integer 256, expected u8")},
      {"device_sign_challenge", "signatureVersion", kOptionalU8, nullptr,
       bytes_body("device_sign_challenge", "signatureVersion")},
      // Numbers.
      {"set_interface_zoom", "zoom", kNumber, R"({"zoom":5})", "5"},
      {"set_interface_zoom", "zoom", kNumber, R"({"zoom":1.25})", "1.25"},
      {"set_interface_zoom", "zoom", kNumber, R"({"zoom":-1e-7})", "-1e-07"},
      {"set_interface_zoom", "zoom", kNumber, R"({"zoom":"1.5"})",
       refused("set_interface_zoom", "zoom", "invalid type: string \"1.5\", expected f64")},
      {"set_interface_zoom", "zoom", kNumber, R"({"zoom":true})",
       refused("set_interface_zoom", "zoom", "invalid type: boolean true, expected f64")},
      // Strings: values are kept exactly, empty ones included.
      {"set_tray_tooltip", "tooltip", kString, R"({"tooltip":""})", R"("")"},
      {"set_tray_tooltip", "tooltip", kString, R"({"tooltip":"a\"b\n\u00e9"})",
       "\"a\\\"b\\n\xC3\xA9\""},
      {"open_external_url", "url", kString, R"({"url":5})",
       refused("open_external_url", "url", "invalid type: integer 5, expected a string")},
      {"device_pin_seal_stored_passphrase", "record", kString, R"({"record":{"a":1}})",
       refused("device_pin_seal_stored_passphrase", "record",
               "invalid type: map, expected a string")},
      {"device_pin_seal_stored_passphrase", "record", kString, R"({"record":[1]})",
       refused("device_pin_seal_stored_passphrase", "record",
               "invalid type: sequence, expected a string")},
      // Secret strings decode and fail exactly like strings.
      {"device_auth_store_set", "value", kSecretString, R"({"value":"t0ken\u0001"})",
       R"("t0ken\u0001")"},
      {"device_auth_store_set", "value", kSecretString, R"({"value":""})", R"("")"},
      {"device_refresh_token_set", "value", kSecretString, R"({})",
       missing("device_refresh_token_set", "value")},
      {"device_refresh_token_set", "value", kSecretString, R"({"value":null})",
       refused("device_refresh_token_set", "value", "invalid type: null, expected a string")},
      {"device_pin_seal_stored_passphrase", "record", kSecretString, R"({"record":{"a":1}})",
       refused("device_pin_seal_stored_passphrase", "record",
               "invalid type: map, expected a string")},
      {"device_pin_restore_stored_passphrase", "passphraseB64", kSecretString, nullptr,
       bytes_body("device_pin_restore_stored_passphrase", "passphraseB64")},
      // Optional strings.
      {"show_mail_notification", "emailId", kOptionalString, R"({})", "none"},
      {"show_mail_notification", "emailId", kOptionalString, R"({"emailId":null})", "none"},
      {"show_mail_notification", "emailId", kOptionalString, R"([])", "none"},
      {"show_mail_notification", "emailId", kOptionalString, R"({"emailId":"m-1"})", R"("m-1")"},
      {"device_get_stored_passphrase", "deviceId", kOptionalString, R"({"deviceId":7})",
       refused("device_get_stored_passphrase", "deviceId",
               "invalid type: integer 7, expected a string")},
      {"device_get_stored_passphrase", "deviceId", kOptionalString, nullptr,
       bytes_body("device_get_stored_passphrase", "deviceId")},
      // Byte arrays.
      {"crypto_hmac_sign", "key", kBytes, R"({"key":[]})", "[]"},
      {"crypto_hmac_sign", "key", kBytes, R"({"key":[0,1,255]})", "[0,1,255]"},
      {"crypto_hmac_sign", "key", kBytes, R"({"key":[1,256]})",
       refused("crypto_hmac_sign", "key", "invalid value: integer 256, expected u8")},
      {"crypto_hmac_sign", "key", kBytes, R"({"key":[-1]})",
       refused("crypto_hmac_sign", "key", "invalid value: integer -1, expected u8")},
      {"crypto_hmac_sign", "key", kBytes, R"({"key":[1.0]})",
       refused("crypto_hmac_sign", "key", "invalid type: floating point 1.0, expected u8")},
      {"crypto_hmac_sign", "key", kBytes, R"({"key":"AAEC"})",
       refused("crypto_hmac_sign", "key", "invalid type: string \"AAEC\", expected a sequence")},
      {"crypto_hmac_sign", "key", kBytes, R"({"key":null})",
       refused("crypto_hmac_sign", "key", "invalid type: null, expected a sequence")},
      // Optional byte array.
      {"crypto_aes_gcm_encrypt", "aad", kOptionalBytes, R"({})", "none"},
      {"crypto_aes_gcm_encrypt", "aad", kOptionalBytes, R"({"aad":null})", "none"},
      {"crypto_aes_gcm_encrypt", "aad", kOptionalBytes, R"({"aad":[7]})", "[7]"},
      {"crypto_aes_gcm_encrypt", "aad", kOptionalBytes, R"({"aad":"x"})",
       refused("crypto_aes_gcm_encrypt", "aad", "invalid type: string \"x\", expected a sequence")},
      // Optional text map.
      {"device_http_request", "headers", kTextMap, R"({"headers":null})", "none"},
      {"device_http_request", "headers", kTextMap, R"({"headers":{}})", ""},
      {"device_http_request", "headers", kTextMap, R"({"headers":{"b":"2","a":"1"}})", "a=1;b=2;"},
      {"device_http_request", "headers", kTextMap, R"({"headers":{"a":"1","b":2}})",
       refused("device_http_request", "headers", "invalid type: integer 2, expected a string")},
      {"device_http_request", "headers", kTextMap, R"({"headers":["a"]})",
       refused("device_http_request", "headers", "invalid type: sequence, expected a map")},
      // Tray labels: an object (extra members ignored) or an array of exactly six strings.
      {"set_tray_labels", "labels", kTrayLabels, labels_ok, "S|Q|T|C1|C0|R"},
      {"set_tray_labels", "labels", kTrayLabels, R"({"labels":["1","2","3","4","5","6"]})",
       "1|2|3|4|5|6"},
      {"set_tray_labels", "labels", kTrayLabels, R"({"labels":["","","","","",""]})", "|||||"},
      {"set_tray_labels", "labels", kTrayLabels,
       R"({"labels":{"show":"S","troubleshooting":"T","compat_on":"C1","compat_off":"C0","display_reset":"R"}})",
       refused("set_tray_labels", "labels", "missing field `quit`")},
      {"set_tray_labels", "labels", kTrayLabels,
       R"({"labels":{"show":1,"quit":"Q","troubleshooting":"T","compat_on":"C1","compat_off":"C0","display_reset":"R"}})",
       refused("set_tray_labels", "labels", "invalid type: integer 1, expected a string")},
      {"set_tray_labels", "labels", kTrayLabels, R"({"labels":["1","2","3","4","5"]})",
       refused("set_tray_labels", "labels",
               "invalid length 5, expected struct TrayLabels with 6 elements")},
      {"set_tray_labels", "labels", kTrayLabels, R"({"labels":["1","2","3","4","5","6","7"]})",
       refused("set_tray_labels", "labels", "invalid length 7, expected fewer elements in array")},
      {"set_tray_labels", "labels", kTrayLabels, R"({"labels":["1",2]})",
       refused("set_tray_labels", "labels", "invalid type: integer 2, expected a string")},
      {"set_tray_labels", "labels", kTrayLabels, R"({"labels":"Show"})",
       refused("set_tray_labels", "labels",
               "invalid type: string \"Show\", expected struct TrayLabels")},
      {"set_tray_labels", "labels", kTrayLabels, R"({"labels":null})",
       refused("set_tray_labels", "labels", "invalid type: null, expected struct TrayLabels")},
  };
  for (const auto& c : cases) {
    // The exact comparison pins the wording too, so a change to any failure text has to be made in
    // these tables as well. EXPECT keeps going, so one run reports all rows that differ.
    EXPECT_EQ(c.reader(request_for(c), c.key), c.expected)
        << c.command << " " << c.key << " " << (c.args ? c.args : "<bytes>");
  }
}

TEST(ParamsTest, IntegersBeyond64BitsAreInvalidValuesAsWritten) {
  // The 64-bit types end at -9223372036854775808 and 18446744073709551615. Past them the JSON
  // parser keeps a double, which loses digits: 18446744073709551617 would become
  // 18446744073709551616. The expected texts hold the digits as written, so the readers must take
  // them from the notes. The notes must also tell integer text from float text of the same size:
  // 18446744073709551616 is an invalid value, 18446744073709551616.0 an invalid type. Inside
  // arrays and maps the note has to belong to the right element, as with the middle one of
  // [1,18446744073709551616,2].
  const std::vector<DecodeCase> cases = {
      // At and past the edges of the 64-bit ranges.
      {"sync_socket_close", "id", kU64, R"({"id":18446744073709551615})", "18446744073709551615"},
      {"sync_socket_close", "id", kU64, R"({"id":18446744073709551617})",
       refused("sync_socket_close", "id",
               "invalid value: integer 18446744073709551617, expected u64")},
      {"sync_socket_close", "id", kU64, R"({"id":100000000000000000000000000000})",
       refused("sync_socket_close", "id",
               "invalid value: integer 100000000000000000000000000000, expected u64")},
      {"sync_socket_close", "id", kU64, R"({"id":-9223372036854775808})",
       refused("sync_socket_close", "id",
               "invalid value: integer -9223372036854775808, expected u64")},
      {"sync_socket_close", "id", kU64, R"({"id":-9223372036854775809})",
       refused("sync_socket_close", "id",
               "invalid value: integer -9223372036854775809, expected u64")},
      {"sync_socket_close", "id", kU64, R"({"id":-18446744073709551616})",
       refused("sync_socket_close", "id",
               "invalid value: integer -18446744073709551616, expected u64")},
      {"set_unread_badge", "count", kU32, R"({"count":18446744073709551616})",
       refused("set_unread_badge", "count",
               "invalid value: integer 18446744073709551616, expected u32")},
      {"set_unread_badge", "count", kU32, R"({"count":-99999999999999999999})",
       refused("set_unread_badge", "count",
               "invalid value: integer -99999999999999999999, expected u32")},
      {"device_sign_challenge", "signatureVersion", kOptionalU8,
       R"({"signatureVersion":99999999999999999999})",
       refused("device_sign_challenge", "signatureVersion",
               "invalid value: integer 99999999999999999999, expected u8")},
      {"crypto_hmac_sign", "key", kBytes, R"({"key":[1,18446744073709551616,2]})",
       refused("crypto_hmac_sign", "key",
               "invalid value: integer 18446744073709551616, expected u8")},
      {"crypto_aes_gcm_encrypt", "aad", kOptionalBytes, R"({"aad":[-99999999999999999999]})",
       refused("crypto_aes_gcm_encrypt", "aad",
               "invalid value: integer -99999999999999999999, expected u8")},
      // Written with a fraction or an exponent, the same sizes stay floats: a type mismatch.
      {"sync_socket_close", "id", kU64, R"({"id":18446744073709551616.0})",
       refused("sync_socket_close", "id",
               "invalid type: floating point 18446744073709551616.0, expected u64")},
      {"sync_socket_close", "id", kU64, R"({"id":1e30})",
       refused("sync_socket_close", "id", "invalid type: floating point 1e+30, expected u64")},
      {"crypto_hmac_sign", "key", kBytes, R"({"key":[1,2.5]})",
       refused("crypto_hmac_sign", "key", "invalid type: floating point 2.5, expected u8")},
      // Other types name the integer as written too.
      {"set_close_to_tray", "enabled", kBool, R"({"enabled":18446744073709551616})",
       refused("set_close_to_tray", "enabled",
               "invalid type: integer 18446744073709551616, expected a boolean")},
      {"open_external_url", "url", kString, R"({"url":-99999999999999999999})",
       refused("open_external_url", "url",
               "invalid type: integer -99999999999999999999, expected a string")},
      {"device_http_request", "headers", kTextMap, R"({"headers":{"a":99999999999999999999}})",
       refused("device_http_request", "headers",
               "invalid type: integer 99999999999999999999, expected a string")},
      // A number argument takes any number, the nearest double of a wide integer included.
      {"set_interface_zoom", "zoom", kNumber, R"({"zoom":18446744073709551616})",
       "18446744073709551616"},
      // Only the member the reader asked for counts.
      {"set_unread_badge", "count", kU32, R"({"count":3,"other":18446744073709551616})", "3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reader(request_for(c), c.key), c.expected)
        << c.command << " " << c.key << " " << c.args;
  }
}

TEST(ParamsTest, RepeatedMembers) {
  // The four label fields that the cases leave alone. Together with show and quit they make a
  // complete record, so a refusal comes from the members under test and not from a missing field.
  const char* rest =
      R"("troubleshooting":"T","compat_on":"C1","compat_off":"C0","display_reset":"R")";
  // Puts the given members ahead of rest, so a field named in both comes twice. The fourth text
  // uses this: it sets compat_on to "again", and rest then repeats it.
  const auto labels = [rest](const std::string& members) {
    return R"({"labels":{)" + members + "," + rest + "}}";
  };
  // The rows below point into these strings through c_str() and pick them by index. The vector
  // therefore has to stay unchanged until the loop is done, and a new text belongs at the end, or
  // the indexes shift.
  const std::vector<std::string> texts = {
      labels(R"("show":"S","quit":"Q","show":"S2")"),
      labels(R"("show":"S","quit":1,"quit":"Q")"),
      labels(R"("show":"S","quit":"Q","extra":1,"extra":2)"),
      labels(R"("show":"S","quit":"Q","compat_on":"again")"),
      labels(R"("show":99999999999999999999,"quit":"Q")"),
      R"({"labels":["1","2","3","4","5",18446744073709551616]})",
      R"({"count":1,"count":2})",
      R"({"enabled":true,"enabled":"yes"})",
      R"({"headers":{"a":"1","a":"2"}})",
  };
  // In the second text quit is first 1 and then "Q". The parsed value holds just the last, valid
  // one, so the duplicate has to come from the notes. The fifth text repeats nothing and shows
  // that a wide integer inside the record is still named by its digits. Where the last one counts,
  // its type counts too: enabled is true and then "yes", and the refusal is about the string.
  const std::vector<DecodeCase> cases = {
      // A field of the tray-label record given twice is refused, before its type or a missing
      // field; other members may repeat like any ignored member.
      {"set_tray_labels", "labels", kTrayLabels, texts[0].c_str(),
       refused("set_tray_labels", "labels", "duplicate field `show`")},
      {"set_tray_labels", "labels", kTrayLabels, texts[1].c_str(),
       refused("set_tray_labels", "labels", "duplicate field `quit`")},
      {"set_tray_labels", "labels", kTrayLabels, texts[2].c_str(), "S|Q|T|C1|C0|R"},
      {"set_tray_labels", "labels", kTrayLabels, texts[3].c_str(),
       refused("set_tray_labels", "labels", "duplicate field `compat_on`")},
      {"set_tray_labels", "labels", kTrayLabels, texts[4].c_str(),
       refused("set_tray_labels", "labels",
               "invalid type: integer 99999999999999999999, expected a string")},
      {"set_tray_labels", "labels", kTrayLabels, texts[5].c_str(),
       refused("set_tray_labels", "labels",
               "invalid type: integer 18446744073709551616, expected a string")},
      // Elsewhere, as in the arguments object and a header map, the last one counts.
      {"set_unread_badge", "count", kU32, texts[6].c_str(), "2"},
      {"set_close_to_tray", "enabled", kBool, texts[7].c_str(),
       refused("set_close_to_tray", "enabled", "invalid type: string \"yes\", expected a boolean")},
      {"device_http_request", "headers", kTextMap, texts[8].c_str(), "a=2;"},
  };
  for (const auto& c : cases) {
    // All rows here go through request_for and so carry notes; the next test shows what the same
    // readers answer without them.
    EXPECT_EQ(c.reader(request_for(c), c.key), c.expected)
        << c.command << " " << c.key << " " << c.args;
  }
}

TEST(ParamsTest, WithoutNotesTheValueAloneDecides) {
  // Arguments built in memory, or parsed without notes, carry no trace of the text: a wide
  // integer is the double it became, and a repeated member cannot be seen.
  shell::CommandRequest request;
  request.name = "sync_socket_close";
  // Parses with the library directly, so arg_notes stays as it was built. The integer is 2^64, one
  // past the largest u64, and the parser turns it into a double.
  request.args = nlohmann::json::parse(R"({"id":18446744073709551616})");
  // The same digits give "invalid value: integer" when notes are present. Here the reader can see
  // only a double, so it reports a type mismatch and prints the number with a fraction.
  EXPECT_EQ(read_u64(request, "id").error().text,
            "invalid args `id` for command `sync_socket_close`: invalid type: floating point "
            "18446744073709551616.0, expected u64");
  request.name = "set_tray_labels";
  // show appears twice, but the parsed object keeps one of the two and all six labels are there,
  // so the reader finds a complete record and accepts it.
  request.args = nlohmann::json::parse(
      R"({"labels":{"show":"S","show":"S2","quit":"Q","troubleshooting":"T","compat_on":"C1","compat_off":"C0","display_reset":"R"}})");
  EXPECT_TRUE(read_tray_labels(request, "labels"));
}

TEST(ParamsTest, IntegersBuiltInMemoryDecodeLikeParsedOnes) {
  // A transport may build the arguments directly instead of parsing text: signed integers.
  shell::CommandRequest request;
  request.name = "set_unread_badge";
  // The library stores an int given in code as a signed integer, while the parsed text 7 becomes
  // an unsigned one. The reader has to accept both, or a positive count built in memory would be
  // refused.
  request.args = nlohmann::json{{"count", 7}};
  EXPECT_EQ(read_u32(request, "count"), 7U);
  // A negative number is an integer out of range, so the text is the same "invalid value" that a
  // parsed -7 would give.
  request.args = nlohmann::json{{"count", -7}};
  EXPECT_EQ(read_u32(request, "count").error().text,
            "invalid args `count` for command `set_unread_badge`: invalid value: integer -7, "
            "expected u32");
}

TEST(ParamsTest, TheCallingWindowMustBeAWebViewWindow) {
  shell::CommandRequest request;
  request.name = "print_webview";
  // Without a window there is nothing to return, and the failure names the command alone, since no
  // argument key is involved.
  request.caller.window = nullptr;
  EXPECT_EQ(read_window(request).error().text,
            "command print_webview was not called from the web view of a web-view window");
  request.caller.window = std::make_shared<platform::memory::MemoryWindow>("main");
  // A window by itself is not enough: while the flag is false the reader refuses, although the
  // pointer is set. Both conditions have to hold.
  request.caller.is_webview_window = false;
  EXPECT_FALSE(read_window(request).has_value());
  request.caller.is_webview_window = true;
  // Compares shared pointers, so the command must get the very window that made the call, not
  // another object with the same label.
  EXPECT_EQ(read_window(request).value(), request.caller.window);
}

}  // namespace
}  // namespace quelt::commands
