/*
 * Sends calls through a CommandTable wired to in-memory ports and compares each reply, and the
 * effect on the port or state behind it, with an exact expectation. A call is looked up by name,
 * its parameters are decoded in declared order, and its body then runs during dispatch, on the
 * blocking pool, on an ordered queue or as a task; the reply lands in the fixture's log. Tests
 * that swap in rows or the badge function do so before their first call, because the table is
 * built then. Other tests hold a queue or a task open to observe order, limits and shutdown.
 */
#include "commands/command_table.hpp"
#include "commands/queue_budget.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "commands/command_fixture.hpp"
#include "commands/command_names.hpp"

namespace quelt::commands {
namespace {

using runtime::Runtime;
using runtime::Task;
using testing::CommandFixture;
using testing::FakeMenuEntry;
using testing::FakeTrayIcon;
namespace param = commands::param;

using Bytes = std::vector<std::uint8_t>;

using testing::err;
using testing::kRawBytes;
using testing::ok;

// Googletest builds a new fixture for each test, so the log starts empty, the stores start unused
// and the table is built again. That is why the tests can use absolute reply counts and indexes.
class CommandTableTest : public CommandFixture {};

// The names are near misses in letter case, trailing space, length and prefix, plus one that
// belongs to the shell's plugins. dispatch_command answers false for them and has to leave the
// request intact.
TEST_F(CommandTableTest, UnknownNamesAreLeftToTheShellUnanswered) {
  for (const char* name :
       {"Frontend_ready", "frontend_ready ", "frontend", "plugin:event|emit", "crypto_hkdf2"}) {
    auto call = request(name, nlohmann::json::object(), replies.channel(name));
    // std::move is just a cast here: the table must not take anything out of the request before it
    // knows the name, since the checks below read the name and the channel afterwards.
    EXPECT_FALSE(table().dispatch_command(std::move(call))) << name;
    // The shell still holds the request and answers "Command {name} not found" through it.
    EXPECT_EQ(call.name, name);
    EXPECT_TRUE(call.reply.open()) << name;
  }
  // By now the five requests have been destroyed with their channels open, so the zero also shows
  // that dropping an unanswered channel writes nothing to the log.
  EXPECT_EQ(replies.size(), 0U);
  EXPECT_EQ(answer("frontend_ready", "{}"), ok("null"));
}

// The first-frame ping is sent before the script ping, and the script ping twice, with bytes and
// with an array as arguments. Both forms are accepted because the command takes no arguments.
TEST_F(CommandTableTest, BootPingsSetTheirFlagOnceAndLogOnce) {
  EXPECT_EQ(answer("frontend_painted", "{}"), ok("null"));
  EXPECT_EQ(answer("frontend_ready", kRawBytes), ok("null"));
  EXPECT_EQ(answer("frontend_ready", "[1,2]"), ok("null"));
  EXPECT_TRUE(boot->script_ran.load());
  EXPECT_TRUE(boot->painted.load());
  // Three calls leave two lines: the second frontend_ready finds its flag already set and logs
  // nothing. The lines stand in call order, painted before ready.
  EXPECT_EQ(boot_log(), (std::vector<std::string>{"webview presented its first frame",
                                                  "webview executed startup script"}));
}

TEST_F(CommandTableTest, CloseToTrayStoresOnlyADecodedBoolean) {
  EXPECT_EQ(answer("set_close_to_tray", "{}"),
            err("invalid args `enabled` for command `set_close_to_tray`: command "
                "set_close_to_tray missing required key enabled"));
  EXPECT_EQ(answer("set_close_to_tray", R"({"enabled":null})"),
            err("invalid args `enabled` for command `set_close_to_tray`: invalid type: null, "
                "expected a boolean"));
  // The flag starts as true, so a failed decode that stored a default false would show here. Both
  // refused calls, with the key missing and with null, left it alone.
  EXPECT_TRUE(**close_to_tray->enabled.lock());
  EXPECT_EQ(answer("set_close_to_tray", R"({"enabled":false})"), ok("null"));
  EXPECT_FALSE(**close_to_tray->enabled.lock());
}

TEST_F(CommandTableTest, TrayVisibilityAndTooltipReachTheIconAndNeverFail) {
  // Without a tray icon nothing happens.
  EXPECT_EQ(answer("set_tray_visible", R"({"visible":false})"), ok("null"));

  // The icon is put in place after the first call has built the table, so the row must look the
  // icon up in the shared state on each call and not keep what it saw at start.
  auto icon = std::make_shared<FakeTrayIcon>();
  **tray->icon.lock() = icon;
  EXPECT_EQ(answer("set_tray_visible", R"({"visible":"no"})"),
            err("invalid args `visible` for command `set_tray_visible`: invalid type: string "
                "\"no\", expected a boolean"));
  EXPECT_EQ(answer("set_tray_visible", R"({})"),
            err("invalid args `visible` for command `set_tray_visible`: command set_tray_visible "
                "missing required key visible"));
  // Decoding fails before the body runs, so neither the wrong type nor the missing key reached the
  // icon.
  EXPECT_TRUE(icon->calls.empty());

  EXPECT_EQ(answer("set_tray_visible", R"({"visible":false})"), ok("null"));
  EXPECT_EQ(answer("set_tray_tooltip", R"({"tooltip":""})"), ok("null"));
  // The fake records a call before it refuses it. The reply stays null although the icon failed:
  // tray trouble is not reported to the page.
  icon->refuse = "tray is gone";
  EXPECT_EQ(answer("set_tray_tooltip", R"({"tooltip":"3 unread"})"), ok("null"));
  // The boolean is recorded through std::to_string, so false reads as 0. The empty tooltip is
  // passed on as it is, and the refused third call is in the list as well.
  EXPECT_EQ(icon->calls, (std::vector<std::string>{"visible:0", "tooltip:", "tooltip:3 unread"}));

  // With the lock poisoned the row cannot get at the icon. It still answers null, and the count
  // stays at 3 because the icon was not called.
  tray->icon.poison_for_testing();
  EXPECT_EQ(answer("set_tray_visible", R"({"visible":true})"), ok("null"));
  EXPECT_EQ(icon->calls.size(), 3U);
}

// Labels are matched to menu items by position, so the order in the array is part of the contract
// with the page. A refusal from one item must not stop the items after it.
TEST_F(CommandTableTest, TrayLabelsRelabelEveryItemInOrderDespiteARefusal) {
  const char* labels =
      R"({"labels":["Anzeigen","Beenden","Hilfe","Kompatibel","Beschleunigt",""]})";
  EXPECT_EQ(answer("set_tray_labels", labels), ok("null"));  // no tray built: nothing to do

  std::vector<std::shared_ptr<FakeMenuEntry>> entries;
  for (int i = 0; i < 6; ++i) {
    entries.push_back(std::make_shared<FakeMenuEntry>());
  }
  // The second of six refuses, so the four after it show whether the loop goes on.
  entries[1]->refuse = true;
  **menu->items.lock() =
      app::TrayMenuItems{entries[0], entries[1], entries[2], entries[3], entries[4], entries[5]};

  // The length is checked while decoding, before the first item is touched: five labels for six
  // items change none of them, as the empty attempts below confirm.
  EXPECT_EQ(answer("set_tray_labels", R"({"labels":["a","b","c","d","e"]})"),
            err("invalid args `labels` for command `set_tray_labels`: invalid length 5, expected "
                "struct TrayLabels with 6 elements"));
  for (const auto& entry : entries) {
    EXPECT_TRUE(entry->attempts.empty());
  }

  EXPECT_EQ(answer("set_tray_labels", labels), ok("null"));
  // Position 1 keeps its initial text because its item refused, and position 5 becomes empty
  // because an empty label is applied like the others.
  const std::vector<std::string> texts = {"Anzeigen",   "default",      "Hilfe",
                                          "Kompatibel", "Beschleunigt", ""};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i]->text, texts[i]) << i;
  }
  // The refusing item was asked once with its own label, so the refusal is neither retried nor
  // skipped in advance.
  EXPECT_EQ(entries[1]->attempts, std::vector<std::string>{"Beenden"});
}

// A success is answered with null and a failure with the window's own text, unchanged. The
// in-memory window notes each call by name and fails those listed in its failures map.
TEST_F(CommandTableTest, WindowRequestsAnswerNullOrTheShellsText) {
  EXPECT_EQ(answer("set_content_protection", R"({"enabled":true})"), ok("null"));
  EXPECT_TRUE(window->content_protected);
  EXPECT_EQ(answer("print_webview", "{}"), ok("null"));
  window->failures["print"] = "the web view is gone";
  EXPECT_EQ(answer("print_webview", "{}"), err("the web view is gone"));
  // Print appears twice because the window records the failed attempt too.
  EXPECT_EQ(window->calls, (std::vector<std::string>{"set_content_protection", "print", "print"}));

  // The arguments are {} here, so the key enabled is missing as well. The reply names the window,
  // which shows that the window parameter is judged before the arguments.
  webview_window = false;
  EXPECT_EQ(answer("set_content_protection", "{}"),
            err("command set_content_protection was not called from the web view of a web-view "
                "window"));
}

// The setter replies with the zoom actually applied, not the one asked for: 5 is held to the upper
// bound 2, and 1.234 is rounded to two decimals, 1.23.
TEST_F(CommandTableTest, ZoomIsAppliedBoundedAndRead) {
  EXPECT_EQ(answer("get_interface_zoom", kRawBytes), ok("1"));
  EXPECT_EQ(answer("set_interface_zoom", R"({"zoom":5})"), ok("2"));
  EXPECT_EQ(window->zoom, 2.0);
  EXPECT_EQ(answer("get_interface_zoom", "{}"), ok("2"));
  EXPECT_EQ(answer("set_interface_zoom", R"({"zoom":1.234})"), ok("1.23"));
  EXPECT_EQ(answer("set_interface_zoom", R"({"zoom":"1.5"})"),
            err("invalid args `zoom` for command `set_interface_zoom`: invalid type: string "
                "\"1.5\", expected f64"));
  // The window refuses 1.5, so the stored value must not move: the read after it still gives 1.23.
  // Storing before applying would make the getter report a zoom the window does not have.
  window->failures["set_zoom"] = "zoom refused";
  EXPECT_EQ(answer("set_interface_zoom", R"({"zoom":1.5})"), err("zoom refused"));
  EXPECT_EQ(answer("get_interface_zoom", "{}"), ok("1.23"));
}

// Storing the flag is answered with the whole launch-at-login status, and the status command reads
// the same flag back through the data folder. The page therefore sees one consistent state
// whichever command it calls.
TEST_F(CommandTableTest, StartMinimizedRepliesTheLaunchAtLoginStatus) {
  EXPECT_EQ(answer("set_start_minimized", R"({"enabled":true})"),
            ok(R"({"enabled":false,"start_minimized":true,"needs_install":false})"));
  EXPECT_EQ(answer("launch_at_login_status", kRawBytes),
            ok(R"({"enabled":false,"start_minimized":true,"needs_install":false})"));
  EXPECT_EQ(answer("set_start_minimized", R"({"enabled":false})"),
            ok(R"({"enabled":false,"start_minimized":false,"needs_install":false})"));
  // Without a local folder the flag cannot be stored, so the reply is the folder's error and not a
  // status that claims success.
  platform_.folders.local.reset();
  EXPECT_EQ(answer("set_start_minimized", R"({"enabled":true})"),
            err("app data folder unavailable"));
}

// Links queue up and come out together in the order they were pushed, while the notification is a
// single value. Taking empties both, so a second take gives [] for the links and null for the
// notification.
TEST_F(CommandTableTest, PendingQueuesAreTakenWhole) {
  mailto->push("mailto:a@b.invalid");
  mailto->push("mailto:c@d.invalid");
  notification->store("m-42");
  EXPECT_EQ(answer("take_pending_mailto", kRawBytes),
            ok(R"(["mailto:a@b.invalid","mailto:c@d.invalid"])"));
  EXPECT_EQ(answer("take_pending_mailto", "{}"), ok("[]"));
  EXPECT_EQ(answer("take_pending_notification_open", "null"), ok(R"("m-42")"));
  EXPECT_EQ(answer("take_pending_notification_open", "{}"), ok("null"));
}

// The row calls the fixture's function for each request, and that function reads sandbox_status at
// that moment. Assigning the member is therefore enough, with no need to rebuild the table.
TEST_F(CommandTableTest, TheSandboxAnswerIsWhatThePlatformDecided) {
  sandbox_status = SandboxStatus{.enabled = false,
                                 .reason = SandboxReason::kBwrapFailed,
                                 .detail = "bwrap: No permissions to create new namespace"};
  EXPECT_EQ(
      answer("webkit_sandbox_status", "{}"),
      ok(R"({"enabled":false,"reason":"bwrap_failed","detail":"bwrap: No permissions to create new namespace"})"));
}

// The page's own values have no influence: sending enabled as false to the sandbox query still
// gives the default status, where enabled is true and detail is null.
TEST_F(CommandTableTest, FixedAnswersIgnoreTheirArguments) {
  const std::string sandbox = R"({"enabled":true,"reason":"platform_default","detail":null})";
  EXPECT_EQ(answer("webkit_sandbox_status", kRawBytes), ok(sandbox));
  EXPECT_EQ(answer("webkit_sandbox_status", R"({"enabled":false})"), ok(sandbox));
  EXPECT_EQ(answer("hide_dock_on_close_supported", "[]"), ok("false"));
  EXPECT_EQ(answer("reset_webkit_crypto_keychain", "{}"), ok("false"));
  // This one does decode its argument, so a missing key is reported first. With a valid argument
  // it fails on this platform even for false, where there would be nothing to hide.
  EXPECT_EQ(answer("set_hide_dock_on_close", "{}"),
            err("invalid args `enabled` for command `set_hide_dock_on_close`: command "
                "set_hide_dock_on_close missing required key enabled"));
  EXPECT_EQ(answer("set_hide_dock_on_close", R"({"enabled":false})"),
            err("hiding from the Dock is only available on macOS"));
}

TEST_F(CommandTableTest, UnreadBadgeGoesThroughItsSeam) {
  // The badge function has to be assigned before the first call, because the rows take it when the
  // table is built.
  std::vector<std::string> seen;
  apply_unread_badge = [&](shell::App& app, platform::Window& target,
                           std::uint32_t count) -> Status {
    // Comparing the managed tray state with the fixture's pointer proves that the function
    // receives this fixture's application. Another one would add " wrong app" to the entry and
    // fail the final comparison.
    seen.push_back(target.label() + ":" + std::to_string(count) +
                   (app.state<app::TrayState>() == tray ? "" : " wrong app"));
    if (count == 13) {
      return fail("badge image 13 does not decode");
    }
    return {};
  };
  // 0 and 4294967295 are the two ends of u32 and both must arrive unchanged. The fraction and the
  // negative number further down fail in decoding instead.
  EXPECT_EQ(answer("set_unread_badge", R"({"count":0})"), ok("null"));
  EXPECT_EQ(answer("set_unread_badge", R"({"count":4294967295})"), ok("null"));
  EXPECT_EQ(answer("set_unread_badge", R"({"count":13})"), err("badge image 13 does not decode"));
  EXPECT_EQ(answer("set_unread_badge", R"({"count":1.5})"),
            err("invalid args `count` for command `set_unread_badge`: invalid type: floating "
                "point 1.5, expected u32"));
  EXPECT_EQ(answer("set_unread_badge", R"({"count":-1})"),
            err("invalid args `count` for command `set_unread_badge`: invalid value: integer -1, "
                "expected u32"));
  // Three of the five calls reached the function. 13 is among them because it failed inside the
  // function, while 1.5 and -1 were refused before it.
  EXPECT_EQ(seen, (std::vector<std::string>{"main:0", "main:4294967295", "main:13"}));
}

// The real bodies are replaced by recorders, so this covers the layer around them: turning JSON
// into typed parameters and turning each result type into reply text.
TEST_F(CommandTableTest, WiredBodiesReceiveTheDecodedArgumentsAndTheirRepliesAreWritten) {
  // The vector needs no lock: answer() waits for a reply through the log's mutex before the next
  // call is sent, which also fixes the order of the entries.
  std::vector<std::string> seen;
  replaced.push_back(handler(
      "crypto_aes_gcm_encrypt",
      params(param::bytes("key"), param::bytes("iv"), param::bytes("data"),
             param::optional_bytes("aad")),
      [&](SecretBytes key, SecretBytes iv, SecretBytes data,
          std::optional<SecretBytes> aad) -> Result<Bytes> {
        // The four sizes are key/iv/data/aad. An absent aad is written as 0, so a missing key and
        // an explicit null give the same entry.
        seen.push_back(std::to_string(key.size()) + "/" + std::to_string(iv.size()) + "/" +
                       std::to_string(data.size()) + "/" + std::to_string(aad ? aad->size() : 0));
        return Bytes{9, 8};
      }));
  replaced.push_back(inline_command(
      "device_sign_challenge",
      params(param::window(), param::text("nonceB64"), param::optional_u8("signatureVersion")),
      [&](WindowHandle target, std::string nonce,
          std::optional<std::uint8_t> version) -> Result<std::string> {
        // An absent version is recorded as none and so stays distinct from a real number.
        // std::to_string promotes the u8 to int and writes 2, not a character.
        seen.push_back(target->label() + "/" + nonce + "/" +
                       (version ? std::to_string(*version) : std::string("none")));
        return std::string("c2ln");
      }));
  replaced.push_back(handler(
      "device_get_stored_passphrase", params(param::window(), param::optional_text("deviceId")),
      [&](WindowHandle, std::optional<std::string> id) -> Result<std::optional<std::string>> {
        seen.push_back(id.value_or("none"));
        return std::nullopt;
      }));
  replaced.push_back(
      inline_command("device_get_pubkeys", params(), []() -> Result<DevicePublicKeys> {
        return DevicePublicKeys{.device_id = "0f0e",
                                .ed25519_pk = "e",
                                .mlkem_pk = "m",
                                .x25519_pk = "x",
                                .machine_name = "desk"};
      }));

  // The body returns the bytes 9 and 8, and a byte vector is replied as a JSON array of numbers.
  EXPECT_EQ(answer("crypto_aes_gcm_encrypt", R"({"key":[1],"iv":[1,2],"data":[]})"), ok("[9,8]"));
  EXPECT_EQ(answer("crypto_aes_gcm_encrypt", R"({"key":[1],"iv":[1,2],"data":[],"aad":null})"),
            ok("[9,8]"));
  EXPECT_EQ(answer("crypto_aes_gcm_encrypt", R"({"key":[],"iv":[],"data":[3],"aad":[4,5]})"),
            ok("[9,8]"));
  EXPECT_EQ(answer("device_sign_challenge", R"({"nonceB64":"bm9uY2U","signatureVersion":null})"),
            ok(R"("c2ln")"));
  EXPECT_EQ(answer("device_sign_challenge", R"({"nonceB64":"bg","signatureVersion":2})"),
            ok(R"("c2ln")"));
  // An empty optional is a success with null, not an error, both with and without an id.
  EXPECT_EQ(answer("device_get_stored_passphrase", "{}"), ok("null"));
  EXPECT_EQ(answer("device_get_stored_passphrase", R"({"deviceId":"d-1"})"), ok("null"));
  EXPECT_EQ(
      answer("device_get_pubkeys", kRawBytes),
      ok(R"({"device_id":"0f0e","ed25519_pk":"e","mlkem_pk":"m","x25519_pk":"x","machine_name":"desk"})"));
  // For example, {"key":[1],"iv":[1,2],"data":[]} gives 1/2/0/0, and the call with three data
  // bytes fewer keys but one data byte and two of aad gives 0/0/1/2.
  EXPECT_EQ(seen, (std::vector<std::string>{"1/2/0/0", "1/2/0/0", "0/0/1/2", "main/bm9uY2U/none",
                                            "main/bg/2", "none", "d-1"}));
}

// Every command whose body belongs to a feature not yet in this build answers honestly, after
// its arguments were decoded; no other command is among them.
TEST_F(CommandTableTest, CommandsWithoutTheirBodyAnswerNotAvailable) {
  // The badge is the one listed because this test leaves the fixture's badge function empty. Its
  // argument is valid, so the answer comes from the row and not from the decoder.
  const std::map<std::string, std::string> calls = {
      {"set_unread_badge", R"({"count":1})"},
  };
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(answer(name, args.c_str()), err(name + " is not available in this build"));
  }
  // Everything else answers by itself with valid arguments.
  const std::map<std::string, std::string> own = {
      {"set_tray_visible", R"({"visible":true})"},
      {"set_tray_tooltip", R"({"tooltip":"t"})"},
      {"set_tray_labels", R"({"labels":["1","2","3","4","5","6"]})"},
      {"set_close_to_tray", R"({"enabled":true})"},
      {"set_content_protection", R"({"enabled":false})"},
      {"set_start_minimized", R"({"enabled":false})"},
      {"set_interface_zoom", R"({"zoom":1})"},
  };
  std::size_t answered_alone = 0;
  // Commands listed in neither map are sent {}. Those that need an argument then reply with a
  // decoding error, which passes too, because the check looks only for the text of a body that is
  // absent.
  for (const auto& command : kCommands) {
    const std::string name(command.name);
    if (calls.contains(name)) {
      continue;
    }
    const auto found = own.find(name);
    const std::string reply = answer(name, found == own.end() ? "{}" : found->second.c_str());
    // The page guard's refusals also contain "not available", so this search depends on the
    // fixture's default window, labelled main and showing its default page, being accepted by the
    // guard.
    EXPECT_EQ(reply.find("not available"), std::string::npos) << name << ": " << reply;
    ++answered_alone;
  }
  // The one listed command and the ones counted in the loop must add up to the full table, so a
  // name in calls that matches no command breaks the sum.
  EXPECT_EQ(calls.size() + answered_alone, kCommandCount);
}

// The desktop-integration rows reach their bodies: notifications through the notification
// port, downloads through CompletedDownloads.
TEST_F(CommandTableTest, NotificationAndDownloadRowsAnswerThroughTheirPorts) {
  // The title carries markup and reaches the port unescaped. The email id is turned into the
  // activation link, which is how a click finds its message.
  EXPECT_EQ(answer("show_mail_notification", R"({"title":"<b>t</b>","body":"b","emailId":"m-1"})"),
            "ok null");
  EXPECT_EQ(answer("clear_mail_notifications", "{}"), "ok null");
  const auto shown = notifications.shown();
  // Clearing closes the notification but keeps its record, so there is still one entry to inspect,
  // with open being false. The assertion stops the test before an index into an empty list.
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].request.title, "<b>t</b>");
  EXPECT_EQ(shown[0].request.activation, "quelt://notification/open?id=m-1");
  EXPECT_FALSE(shown[0].open);
  notifications.fail_with("no notification server");
  EXPECT_EQ(answer("show_mail_notification", R"({"title":"t","body":"b"})"),
            err("no notification server"));

  // Both rows look the id up among the completed downloads, so an id the page makes up is refused
  // and no path comes from the page itself. The same id works once the download has been added.
  EXPECT_EQ(answer("reveal_download", R"({"id":"1"})"), err("unknown download"));
  EXPECT_EQ(answer("open_download", R"({"id":"1"})"), err("unknown download"));
  const auto file = tmp_.path() / "report.pdf";
  std::ofstream(file) << "x";
  downloads->add(downloads::CompletedDownload{"1", file});
  EXPECT_EQ(answer("open_download", R"({"id":"1"})"), "ok null");
  EXPECT_EQ(answer("reveal_download", R"({"id":"1"})"), "ok null");
  // Opening goes to the system opener and revealing goes to the file manager; one entry in each
  // list shows that neither command used the other's port.
  EXPECT_EQ(platform_.opener.opened_paths(), std::vector<std::filesystem::path>{file});
  EXPECT_EQ(file_manager.requested(), std::vector<std::filesystem::path>{file});
}

// A command fails at its first parameter in declared order; the window comes before arguments.
TEST_F(CommandTableTest, TheFirstFailingParameterIsReported) {
  // One call and the reply it must get. from_webview_window is copied into the fixture's flag,
  // which request() then passes on as part of the caller.
  struct Case {
    const char* name;
    shell::CommandArgs args;
    bool from_webview_window;
    std::string expected;
  };
  // Builds the reply for an absent key. The command's name occurs twice in that text, and the
  // whole text is then written as a JSON string by err().
  const auto missing = [](const std::string& name, const std::string& key) {
    return err("invalid args `" + key + "` for command `" + name + "`: command " + name +
               " missing required key " + key);
  };
  // Several cases are wrong in more than one place, so the reply reveals the order. The
  // notification call has a numeric emailId and no body, and body is reported; the hkdf call lacks
  // salt and bits, and salt is reported. An array has no keys and reads as missing ones, while raw
  // bytes have an error text of their own. device_set_id is sent from outside a web-view window
  // and still reports its argument, so it has no such window check ahead of it.
  const std::vector<Case> cases = {
      {"crypto_hkdf", nlohmann::json::parse(R"({"keyMaterial":[],"info":[],"hash":"h"})"), true,
       missing("crypto_hkdf", "salt")},
      {"crypto_pbkdf2", nlohmann::json::parse(R"({"password":[],"salt":[],"iterations":-1})"), true,
       err("invalid args `iterations` for command `crypto_pbkdf2`: invalid value: integer -1, "
           "expected u32")},
      {"device_refresh_token_set", nlohmann::json::object(), true,
       missing("device_refresh_token_set", "accountId")},
      {"device_auth_store_set", nlohmann::json::object(), true,
       missing("device_auth_store_set", "slot")},
      {"device_pin_seal_stored_passphrase", nlohmann::json::array(), true,
       missing("device_pin_seal_stored_passphrase", "deviceId")},
      {"device_pin_seal_stored_passphrase",
       nlohmann::json::parse(R"({"deviceId":"d","record":{}})"), true,
       err("invalid args `record` for command `device_pin_seal_stored_passphrase`: invalid type: "
           "map, expected a string")},
      {"device_pin_restore_stored_passphrase", nlohmann::json::object(), true,
       missing("device_pin_restore_stored_passphrase", "deviceId")},
      {"device_get_stored_passphrase", kRawBytes, true,
       err("invalid args `deviceId` for command `device_get_stored_passphrase`: command "
           "device_get_stored_passphrase expected a value for key deviceId but the IPC call used "
           "a bytes payload")},
      {"device_sign_challenge", nlohmann::json::object(), false,
       err("command device_sign_challenge was not called from the web view of a web-view "
           "window")},
      {"device_sign_challenge", nlohmann::json::parse(R"({"nonceB64":"n","signatureVersion":256})"),
       true,
       err("invalid args `signatureVersion` for command `device_sign_challenge`: invalid value: "
           "integer 256, expected u8")},
      {"device_set_id", nlohmann::json::object(), false, missing("device_set_id", "deviceId")},
      {"crypto_aes_gcm_decrypt", nlohmann::json::parse(R"({"key":[],"iv":[],"data":[],"aad":"x"})"),
       true,
       err("invalid args `aad` for command `crypto_aes_gcm_decrypt`: invalid type: string "
           "\"x\", expected a sequence")},
      {"sync_socket_send", nlohmann::json::parse(R"({"id":-1,"text":"x"})"), true,
       err("invalid args `id` for command `sync_socket_send`: invalid value: integer -1, "
           "expected u64")},
      // Task commands report their argument failures from the task.
      {"open_external_url", nlohmann::json::parse(R"({"url":5})"), true,
       err("invalid args `url` for command `open_external_url`: invalid type: integer 5, "
           "expected a string")},
      {"sync_socket_open", nlohmann::json::object(), false,
       err("command sync_socket_open was not called from the web view of a web-view window")},
      {"sync_socket_open", nlohmann::json::object(), true, missing("sync_socket_open", "url")},
      {"show_mail_notification", nlohmann::json::parse(R"({"title":"t","emailId":3})"), true,
       missing("show_mail_notification", "body")},
      {"set_launch_at_login", nlohmann::json::parse(R"({"enabled":true,"reason":5})"), true,
       err("invalid args `reason` for command `set_launch_at_login`: invalid type: integer 5, "
           "expected a string")},
      {"device_http_request",
       nlohmann::json::parse(R"({"url":"u","method":"GET","headers":{"accept":1}})"), true,
       err("invalid args `headers` for command `device_http_request`: invalid type: integer 1, "
           "expected a string")},
      {"reveal_download", kRawBytes, true,
       err("invalid args `id` for command `reveal_download`: command reveal_download expected a "
           "value for key id but the IPC call used a bytes payload")},
  };
  for (const auto& c : cases) {
    // The flag has to be set for each case, since it stays in the fixture and would carry over to
    // the next one.
    webview_window = c.from_webview_window;
    EXPECT_EQ(answer(c.name, c.args), c.expected) << c.name;
  }
}

// The link is checked before the opener sees it, first for its scheme and then for characters such
// as a space. A failure of the opener itself is passed on with its own words.
TEST_F(CommandTableTest, OpenExternalUrlChecksTheLinkThenHandsItToTheSystem) {
  EXPECT_EQ(answer("open_external_url", R"({"url":"https://example.invalid/a?b=1"})"), ok("null"));
  // The raw string needs the js delimiter because the link ends in )" and would close a plain R"(
  // )" literal early.
  EXPECT_EQ(answer("open_external_url", R"js({"url":"javascript:alert(1)"})js"),
            err("scheme not allowed"));
  EXPECT_EQ(answer("open_external_url", R"({"url":"https://example.invalid/a b"})"),
            err("url contains invalid characters"));
  // One entry for three calls: the two refused links were not handed over.
  EXPECT_EQ(platform_.opener.opened_urls(),
            std::vector<std::string>{"https://example.invalid/a?b=1"});
  platform_.opener.fail_with("no application handles mailto links");
  EXPECT_EQ(answer("open_external_url", R"({"url":"mailto:a@b.invalid"})"),
            err("no application handles mailto links"));
}

// The default-mail-client commands run over the application's registry and opener.
TEST_F(CommandTableTest, DefaultMailCommandsReachTheRegistryAndTheSettings) {
  // The place where the system keeps the user's choice of mail handler. The app's status is read
  // from it, and the test writes to it below in the role of the user.
  constexpr std::string_view kChoice =
      "Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\mailto\\UserChoice";
  // The registration names the running executable, which is where the system says it is.
  const auto exe = tmp_.path() / "quelt-mail";
  std::ofstream(exe) << "x";
  platform_.process.executable = exe;
  EXPECT_EQ(answer("default_mail_app_status", "{}"),
            ok(R"({"supported":true,"is_default":false})"));
  // The app is not the default yet, so there is nothing to give up: the answer is applied and no
  // settings page opens.
  EXPECT_EQ(answer("clear_default_mail_app", "{}"), ok(R"("applied")"));
  EXPECT_TRUE(platform_.opener.opened_urls().empty());
  // The app writes its registration and then opens the system's settings, because the choice is
  // left to the user. That is why the answer is needs_confirmation and not applied.
  EXPECT_EQ(answer("set_default_mail_app", "{}"), ok(R"("needs_confirmation")"));
  EXPECT_EQ(platform_.registry.text("Software\\RegisteredApplications", "Quelt Mail"),
            "Software\\Clients\\Mail\\Quelt Mail\\Capabilities");
  EXPECT_EQ(platform_.opener.opened_urls(),
            std::vector<std::string>{"ms-settings:defaultapps?registeredAppUser=Quelt%20Mail"});

  // The stored id differs in letter case from the class key QueltMail.Url.mailto used below and
  // still counts as the default, so the comparison ignores case.
  platform_.registry.put_text(kChoice, "ProgId", "queltmail.url.MAILTO");
  EXPECT_EQ(answer("default_mail_app_status", "{}"), ok(R"({"supported":true,"is_default":true})"));
  EXPECT_EQ(answer("set_default_mail_app", "{}"), ok(R"("applied")"));
  // Once the app is the default, giving that up means sending the user to the settings, so the
  // opener's failure becomes the reply. The same command answered applied earlier without using
  // the opener.
  platform_.opener.fail_with("the settings are gone");
  EXPECT_EQ(answer("clear_default_mail_app", "{}"), err("the settings are gone"));
  // Setting the app again writes its registration even though it is the default already, so a
  // refused key creation surfaces with the system's error text.
  platform_.registry.fail_when("create", "Software\\Classes\\QueltMail.Url.mailto", std::nullopt);
  EXPECT_EQ(answer("set_default_mail_app", "{}"), err("Access is denied. (0x80070005)"));
  // An executable deleted while it runs is refused as launch at login refuses it.
  std::filesystem::remove(exe);
  EXPECT_EQ(answer("set_default_mail_app", "{}"), err("the app's location could not be confirmed"));
}

// Launch at login through the table: the change, its read-back and the shell's status reply.
TEST_F(CommandTableTest, LaunchAtLoginIsChangedAndReadBack) {
  // The command registers the path of the running executable, so a real file is created for it;
  // the end of the test shows what happens to a path that is not absolute.
  const auto exe = tmp_.path() / "quelt-mail";
  std::ofstream(exe) << "x";
  platform_.process.executable = exe;
  EXPECT_EQ(answer("launch_at_login_status", "{}"),
            ok(R"({"enabled":false,"start_minimized":false,"needs_install":false})"));
  // The reply is the status read after the change. A null reason is accepted like an absent one.
  EXPECT_EQ(answer("set_launch_at_login", R"({"enabled":true,"reason":null})"),
            ok(R"({"enabled":true,"start_minimized":false,"needs_install":false})"));
  // The path is in quotes so that one with spaces stays a single argument; the switch after it
  // lies outside the quotes.
  EXPECT_EQ(
      platform_.registry.text("Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Quelt Mail"),
      "\"" + exe.string() + "\" --autostart");
  // The two settings are independent: storing the minimized flag reports enabled as true from the
  // registry, and switching the launch off below leaves the flag at true.
  EXPECT_EQ(answer("set_start_minimized", R"({"enabled":true})"),
            ok(R"({"enabled":true,"start_minimized":true,"needs_install":false})"));
  EXPECT_EQ(answer("set_launch_at_login", R"({"enabled":false,"reason":"user"})"),
            ok(R"({"enabled":false,"start_minimized":true,"needs_install":false})"));
  // A refused argument leaves the registry alone.
  EXPECT_EQ(answer("set_launch_at_login", R"({"enabled":true,"reason":5})"),
            err("invalid args `reason` for command `set_launch_at_login`: invalid type: integer "
                "5, expected a string"));
  // The lookup returns an empty optional, so the value had been removed by the switch-off and the
  // refused call did not write it again. Its enabled was valid, but no part of the call may take
  // effect when a later argument fails.
  EXPECT_FALSE(
      platform_.registry.text("Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Quelt Mail"));
  // A relative path depends on the current folder and would be useless at the next login, so it is
  // refused before it can be registered.
  platform_.process.executable = std::filesystem::path("relative/quelt-mail");
  EXPECT_EQ(answer("set_launch_at_login", R"({"enabled":true})"),
            err("the app's location could not be confirmed"));
}

TEST_F(CommandTableTest, CryptographicCommandsReachTheirBodies) {
  // HMAC-SHA-256 with the key "Jefe" over "what do ya want for nothing?".
  const std::string hmac = answer(
      "crypto_hmac_sign",
      R"({"key":[74,101,102,101],"data":[119,104,97,116,32,100,111,32,121,97,32,119,97,110,116,)"
      R"(32,102,111,114,32,110,111,116,104,105,110,103,63]})");
  // The digest is 32 bytes long and comes back as 32 numbers.
  EXPECT_EQ(hmac, ok("[91,220,193,70,191,96,117,78,106,4,36,38,8,149,117,199,90,0,63,8,157,39,"
                     "57,131,157,236,88,185,100,236,56,67]"));
  // The key is empty and therefore wrong too, yet the reply names the iv: its length is checked
  // first. Three bytes are refused where twelve are needed.
  EXPECT_EQ(answer("crypto_aes_gcm_decrypt", R"({"key":[],"iv":[1,2,3],"data":[]})"),
            err("aes-gcm iv must be 12 bytes"));
  // The hash name is decoded as plain text, so an unknown one gets through the decoder and is
  // refused by the body.
  EXPECT_EQ(
      answer("crypto_hkdf", R"({"keyMaterial":[1],"salt":[],"info":[],"hash":"MD5","bits":128})"),
      err("unsupported hash: MD5"));
}

// The four inline device commands: arguments decoded first, then the body (whose guard runs
// before anything is read or created).
TEST_F(CommandTableTest, InlineDeviceCommandsAnswerThroughTheirBodies) {
  // 43 characters of unpadded base64 carry 32 bytes.
  const std::string nonce = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
  // Appends raw JSON after the nonce, so a case can leave the version out, send null or send a
  // number. sign("") gives an object with the nonce alone, and a non-empty argument has to begin
  // with a comma.
  const auto sign = [&](const std::string& version) {
    const std::string args = R"({"nonceB64":")" + nonce + "\"" + version + "}";
    return answer("device_sign_challenge", args.c_str());
  };
  // The guard goes by the window's label, and about is not one it accepts for signing or for
  // setting the id.
  window = std::make_shared<platform::memory::MemoryWindow>("about");
  EXPECT_EQ(answer("device_sign_challenge", "{}"),
            err("invalid args `nonceB64` for command `device_sign_challenge`: command "
                "device_sign_challenge missing required key nonceB64"));
  // The nonce x would be no use to the body, yet the guard's text is the reply: the body refuses
  // the window before it looks at the nonce.
  EXPECT_EQ(answer("device_sign_challenge", R"({"nonceB64":"x"})"),
            err("command not available in this window"));
  EXPECT_EQ(answer("device_set_id", R"({"deviceId":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"),
            err("command not available in this window"));
  // Nothing so far created an identity; the public keys answer any window and arguments.
  EXPECT_FALSE(
      std::filesystem::exists(tmp_.path() / "local/com.queltmail.desk/device_identity.bin"));
  // This call may create the identity, and no id has been assigned to it, so device_id is null.
  // The extra key is ignored because the row declares no parameters.
  const std::string keys = answer("device_get_pubkeys", R"({"unexpected":[1,2]})");
  EXPECT_NE(keys.find(R"("device_id":null,"ed25519_pk":")"), std::string::npos) << keys;
  EXPECT_NE(keys.find(R"("machine_name":"fixture-host"})"), std::string::npos) << keys;
  // An identical second reply shows that the keys are kept: a new pair on each call would change
  // the text.
  EXPECT_EQ(answer("device_get_pubkeys", "{}"), keys);

  window = std::make_shared<platform::memory::MemoryWindow>("main");
  EXPECT_EQ(answer("device_set_id", "{}"),
            err("invalid args `deviceId` for command `device_set_id`: command device_set_id "
                "missing required key deviceId"));
  // The id is sent in capitals and comes back in lower case from the next call, so it is stored in
  // one canonical form.
  EXPECT_EQ(answer("device_set_id", R"({"deviceId":"67E55044-10B1-426F-9247-BB680E5FE0C8"})"),
            ok("null"));
  EXPECT_NE(answer("device_get_pubkeys", "{}")
                .find(R"("device_id":"67e55044-10b1-426f-9247-bb680e5fe0c8")"),
            std::string::npos);

  EXPECT_EQ(
      sign(R"(,"signatureVersion":256)"),
      err("invalid args `signatureVersion` for command `device_sign_challenge`: invalid value: "
          "integer 256, expected u8"));
  // With no version given the signature is 86 characters of unpadded base64, which is 64 bytes.
  // Ed25519 signing is deterministic, so the call with null can be compared for an equal
  // signature.
  const std::string unversioned = sign("");
  EXPECT_EQ(sign(R"(,"signatureVersion":null)"), unversioned);
  EXPECT_EQ(unversioned.size(), ok("\"\"").size() + 86);
  // 1 fits in a u8 and passes the decoder, so this refusal comes from the body; 256 above failed
  // earlier, in the decoder.
  EXPECT_EQ(sign(R"(,"signatureVersion":1)"), err("unsupported challenge version"));
  // No deviceId: the body runs without one (and an envelope for other keys does not open).
  EXPECT_EQ(answer("device_unseal_vault_envelope", R"({"envelopeB64":"QUJD"})"),
            err("envelope too short"));
  EXPECT_EQ(answer("device_unseal_vault_envelope", R"({"envelopeB64":"QUJD","deviceId":7})"),
            err("invalid args `deviceId` for command `device_unseal_vault_envelope`: invalid type: "
                "integer 7, expected a string"));
}

// PBKDF2 at its iteration limit takes a second or more: the call runs on the blocking pool, so
// the dispatcher (the main thread) returns long before its reply, which keeps its text.
TEST_F(CommandTableTest, LongCryptographicCommandsRunBesideTheMainThread) {
  // The log must still be empty right after the send. The high iteration count keeps the work
  // going long enough for that check to mean something.
  EXPECT_TRUE(send(
      "crypto_pbkdf2",
      R"({"password":[1],"salt":[2],"iterations":2000000,"hash":"SHA-512","bits":512})", "pbkdf2"));
  EXPECT_EQ(replies.size(), 0U);
  const auto ended = replies.wait_for(1);
  ASSERT_EQ(ended.size(), 1U);
  EXPECT_TRUE(ended[0].reply.ok);
  // 512 bits are 64 bytes, and the body is a JSON array with one number for each.
  EXPECT_EQ(nlohmann::json::parse(ended[0].reply.body).size(), 64U);
  // One iteration above the limit is refused by the body before the long work, so the limit itself
  // is still allowed.
  EXPECT_EQ(
      answer("crypto_pbkdf2",
             R"({"password":[1],"salt":[2],"iterations":2000001,"hash":"SHA-256","bits":256})"),
      err("iterations 2000001 exceeds maximum of 2000000"));
  EXPECT_EQ(answer("crypto_hmac_sign", R"({"key":[1],"data":[256]})"),
            err("invalid args `data` for command `crypto_hmac_sign`: invalid value: integer 256, "
                "expected u8"));
  // Ties the flag to the name prefix in both directions: a crypto row that is not sent to the pool
  // fails here, and so does another row that is.
  for (const auto& row : rows()) {
    EXPECT_EQ(row.blocking, row.name.starts_with("crypto_")) << row.name;
  }
}

// A body that throws on the blocking pool is answered like one on the main thread.
TEST_F(CommandTableTest, AFaultOnTheBlockingPoolIsAnswered) {
  // The wrapper is needed because a replacement takes the place of the whole row, including where
  // it runs; a bare handler() would not go to the pool.
  replaced.push_back(on_blocking_pool(
      handler("crypto_hkdf", params(param::bytes("keyMaterial")),
              [](const SecretBytes&) -> Result<Bytes> { throw std::length_error("too long"); })));
  EXPECT_EQ(answer("crypto_hkdf", R"({"keyMaterial":[1]})"),
            err("command crypto_hkdf panicked with message \"too long\""));
}

// The device commands may wait on the credential store (a prompt): they run on the store's one
// ordered queue, never on the main thread, and answer in the order of the calls; the page
// guard judges the page each call came from.
TEST_F(CommandTableTest, DeviceCommandsRunInOrderOnTheStoreQueue) {
  // The queues are compared as pointers, so a row with an equal but separate queue would fail. Two
  // queues would lose the order between the calls.
  for (const auto& row : rows()) {
    // device_http_request is the service bridge's task, not a device command.
    const bool device = row.name.starts_with("device_") && row.kind != CommandKind::kTask;
    if (device) {
      EXPECT_EQ(row.queue, store_queue_) << row.name;
    } else {
      EXPECT_NE(row.queue, store_queue_) << row.name;
    }
  }
  // While the queue is busy, nothing of the device commands answers, and the main thread
  // answers other commands.
  std::promise<void> release;
  // The gate is a shared future that the posted work copies. If the test stops early, destroying
  // the promise also makes the future ready, so the held queue can finish.
  auto released = release.get_future().share();
  store_queue_->post([released] { released.wait(); });
  // The value doubles as the tag in the log, so an entry can be traced to its call.
  const auto set = [this](const std::string& value) {
    return send("device_auth_store_set",
                shell::CommandArgs(nlohmann::json{{"slot", "csrf"}, {"value", value}}), value);
  };
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(set("v" + std::to_string(i)));
  const std::string app_page = window->url;
  // The address is changed for one call and restored while that call is still queued. request()
  // copies it into the caller, so the guard sees the page as it was at the send, not when the body
  // runs.
  window->url = "https://mail.quelt.invalid/";
  EXPECT_TRUE(set("from another page"));
  window->url = app_page;
  EXPECT_TRUE(send("device_auth_store_get", R"({"slot":"csrf"})", "get"));
  EXPECT_EQ(replies.size(), 0U);
  // This answer is the first entry in the log, which is why the queued calls are expected from
  // index 1 on.
  EXPECT_EQ(answer("hide_dock_on_close_supported", "{}"), ok("false"));
  release.set_value();
  // 13 = 1 direct answer + 10 stores + 1 refused store + 1 read.
  const auto all = replies.wait_for(13);
  ASSERT_EQ(all.size(), 13U);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(all[static_cast<std::size_t>(i) + 1].call, "v" + std::to_string(i));
    EXPECT_TRUE(all[static_cast<std::size_t>(i) + 1].reply.ok);
  }
  EXPECT_EQ(all[11].call, "from another page");
  EXPECT_EQ(all[11].reply.body, "\"command not available on this page\"");
  EXPECT_EQ(all[12].call, "get");
  // The read was queued last and sees the tenth value, so the refused store in between changed
  // nothing.
  EXPECT_EQ(all[12].reply.body, "\"v9\"");
}

// While the store holds a call (a prompt that nobody answers), a page that keeps calling the
// device commands cannot pile them up: beyond its share of the queue (a number of calls, and
// the bytes of their arguments) each call is answered at once, and nothing of it is kept.
// Another page keeps its own share; the main thread keeps answering; the share comes back
// once the queued calls have run. Swept over the argument sizes a page can send.
TEST_F(CommandTableTest, APageCannotPileUpCallsBehindAHeldStoreCall) {
  const std::string refused =
      "\"command device_auth_store_set was refused: too many calls of this page are waiting\"";
  // Sends a store call with a value of the given size, under a tag that tells the groups apart in
  // the log.
  const auto set = [this](std::size_t size, const std::string& tag) {
    return send(
        "device_auth_store_set",
        shell::CommandArgs(nlohmann::json{{"slot", "csrf"}, {"value", std::string(size, 'v')}}),
        tag);
  };
  // The small sizes can run into the limit on the number of calls and the large ones into the
  // limit on bytes. The last size alone exceeds the page's bytes, so its first call is refused and
  // admitted is 0.
  for (const std::size_t size : {std::size_t{1}, std::size_t{1024}, std::size_t{65536},
                                 std::size_t{1} << 20, kQueuedBytesPerPage + 1}) {
    SCOPED_TRACE(size);
    std::promise<void> release;
    auto released = release.get_future().share();
    // Waiting for this promise makes sure the blocking work has started and the queue is held
    // before the first call is sent. Without it the early calls might run and make the counts
    // uncertain.
    std::promise<void> holding;
    store_queue_->post([released, &holding] {
      holding.set_value();
      released.wait();
    });
    holding.get_future().wait();

    // The log is not cleared between sizes, so the counts below are relative to this start.
    const std::size_t before = replies.size();
    std::size_t sent = 0;
    // Until the first refusal, which must come at once (the queue is held).
    while (replies.size() == before && sent <= kQueuedCallsPerPage) {
      ASSERT_TRUE(set(size, "page " + std::to_string(sent)));
      ++sent;
    }
    // The loop ends with the refused call already counted, so one is taken off: if the fifth call
    // is refused, sent is 5 and admitted is 4.
    const std::size_t admitted = sent - 1;
    ASSERT_EQ(replies.size(), before + 1);
    EXPECT_EQ(replies.wait_for(before + 1)[before].reply.body, refused);
    EXPECT_LE(admitted, kQueuedCallsPerPage);
    // Counts the values alone. The real charge includes more than the value, so this has to hold
    // whatever is added for names and bookkeeping.
    EXPECT_LE(admitted * size, kQueuedBytesPerPage);
    // Refused because the share was full, not sooner: one more call of this size (with room
    // for the names and the value's cost) would not have fitted.
    EXPECT_TRUE(admitted == kQueuedCallsPerPage ||
                (admitted + 1) * (size + 1024) > kQueuedBytesPerPage)
        << admitted << " calls admitted";
    // More calls are refused too, each at once.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(set(size, "refused"));
    // The first refusal and these three make four replies, while the admitted calls are still
    // silent.
    ASSERT_EQ(replies.size(), before + 4);
    // Another page has its own share; the main thread answers.
    const auto page = window;
    // The second window has a label the guard refuses. That does no harm: the guard speaks when
    // the body runs, so its text proves that the call was queued and not turned away for the first
    // page's full share.
    window = std::make_shared<platform::memory::MemoryWindow>("second");
    EXPECT_TRUE(set(1, "second page"));
    window = page;
    EXPECT_EQ(answer("hide_dock_on_close_supported", "{}"), ok("false"));
    ASSERT_EQ(replies.size(), before + 5);

    release.set_value();
    // The five replies so far are followed by the admitted calls and the one from the second page.
    const auto all = replies.wait_for(before + 5 + admitted + 1);
    ASSERT_EQ(all.size(), before + 5 + admitted + 1);
    // Counts through the admitted calls. Comparing each tag with the next number checks their
    // order, and the total at the end checks that none was lost.
    std::size_t next = 0;
    for (std::size_t i = before; i < all.size(); ++i) {
      // This test comes first because the tag of the refused call starts with "page " as well and
      // would otherwise be taken for an admitted one.
      if (all[i].call == "page " + std::to_string(admitted)) {
        EXPECT_EQ(all[i].reply.body, refused);  // the first call beyond the share
      } else if (all[i].call.starts_with("page ")) {
        EXPECT_EQ(all[i].call, "page " + std::to_string(next++));
        // Run by its body: stored, or refused for its size by the body's own rule.
        EXPECT_EQ(all[i].reply.body, size <= 8192 ? "null" : "\"invalid auth value\"");
      } else if (all[i].call == "second page") {
        EXPECT_EQ(all[i].reply.body, "\"command not available in this window\"");
      } else if (all[i].call != "hide_dock_on_close_supported") {
        // What remains are the three extra calls, and they get the same text as the first refusal.
        EXPECT_EQ(all[i].reply.body, refused) << all[i].call;
      }
    }
    EXPECT_EQ(next, admitted);
    // The share came back with the calls that ran.
    EXPECT_EQ(answer("device_auth_store_get", R"({"slot":"csrf"})").substr(0, 3), "ok ");
  }
}

// The settings rows that read the registry may wait on its lock (another instance holds it) or
// the disk: they run on their own ordered queue, never on the main thread, in the order of the
// calls, while the main thread answers everything else.
TEST_F(CommandTableTest, SettingsRowsThatReadTheRegistryRunOffTheMainThreadInOrder) {
  // Collects the names in row order, so the comparison fails both for an extra row on this queue
  // and for one that left it.
  std::vector<std::string> queued;
  for (const auto& row : rows()) {
    if (row.queue == settings_queue_) queued.emplace_back(row.name);
  }
  EXPECT_EQ(queued, (std::vector<std::string>{"set_start_minimized", "launch_at_login_status"}));
  std::promise<void> release;
  auto released = release.get_future().share();
  settings_queue_->post([released] { released.wait(); });
  // Changes and status reads alternate, so each read shows whether it ran after the change before
  // it and ahead of the next one.
  EXPECT_TRUE(send("set_start_minimized", R"({"enabled":true})", "on"));
  EXPECT_TRUE(send("launch_at_login_status", "{}", "status after on"));
  EXPECT_TRUE(send("set_start_minimized", R"({"enabled":false})", "off"));
  EXPECT_TRUE(send("launch_at_login_status", "{}", "status after off"));
  EXPECT_EQ(replies.size(), 0U);
  // Both are answered while the queue is held and take the first two places in the log; the queued
  // replies follow from index 2, six in all.
  EXPECT_EQ(answer("hide_dock_on_close_supported", "{}"), ok("false"));
  EXPECT_EQ(answer("get_interface_zoom", "{}"), ok("1"));
  release.set_value();
  const auto all = replies.wait_for(6);
  ASSERT_EQ(all.size(), 6U);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"on", R"({"enabled":false,"start_minimized":true,"needs_install":false})"},
      {"status after on", R"({"enabled":false,"start_minimized":true,"needs_install":false})"},
      {"off", R"({"enabled":false,"start_minimized":false,"needs_install":false})"},
      {"status after off", R"({"enabled":false,"start_minimized":false,"needs_install":false})"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(all[i + 2].call, expected[i].first);
    EXPECT_EQ(all[i + 2].reply.body, expected[i].second) << expected[i].first;
  }
}

// The session-token slots through the table: arguments first, then the page guard, then the
// body over the fixture's in-memory credential store.
TEST_F(CommandTableTest, SessionTokenSlotsAnswerBehindThePageGuard) {
  EXPECT_EQ(answer("device_auth_store_set", R"({"slot":"csrf","value":"token"})"), ok("null"));
  EXPECT_EQ(answer("device_auth_store_get", R"({"slot":"csrf"})"), ok("\"token\""));
  // Looks into the store directly: the slot csrf is kept under the application's name, in an entry
  // whose own name is derived from the slot.
  EXPECT_EQ(platform_.credentials.secret_for_testing("com.queltmail.desk", "auth-csrf-v1"),
            "token");
  // Slot names are compared with their letter case, so Csrf is an unknown slot and not an empty
  // one. A known slot without a value answers null instead.
  EXPECT_EQ(answer("device_auth_store_get", R"({"slot":"Csrf"})"), err("unknown auth slot"));
  EXPECT_EQ(answer("device_auth_store_clear", kRawBytes), ok("null"));
  EXPECT_EQ(answer("device_auth_store_get", R"({"slot":"csrf"})"), ok("null"));

  // The guard looks at two things: the address of the page, tested here, and the label of the
  // window, tested next with a new window on its default page.
  window->url = "https://mail.quelt.invalid/";
  EXPECT_EQ(answer("device_auth_store_set", R"({"slot":"csrf","value":"v"})"),
            err("command not available on this page"));
  window = std::make_shared<platform::memory::MemoryWindow>("about");
  EXPECT_EQ(answer("device_auth_store_clear", "{}"), err("command not available in this window"));
  // A malformed argument is reported before the guard.
  EXPECT_EQ(answer("device_auth_store_set", R"({"value":"v"})"),
            err("invalid args `slot` for command `device_auth_store_set`: command "
                "device_auth_store_set missing required key slot"));
  // The clear above emptied the store, so zero means that none of the refused calls wrote to it.
  EXPECT_EQ(platform_.credentials.size(), 0U);
}

// The stored passphrase, local secrets and clearing rows through the table: arguments first,
// then the page guard, then the body over the fixture's data folder and credential store.
TEST_F(CommandTableTest, PassphraseLocalSecretAndClearingRowsAnswerBehindThePageGuard) {
  // One JSON member without braces, so that the calls below can put others after it.
  constexpr const char* kId = R"("deviceId":"67e55044-10b1-426f-9247-bb680e5fe0c8")";
  // Keeps the joined text alive as a std::string for the duration of the call, while answer()
  // takes a plain pointer.
  const auto json_answer = [this](const char* name, const std::string& args) {
    return answer(name, args.c_str());
  };
  EXPECT_EQ(answer("device_get_stored_passphrase", "{}"), ok("null"));
  EXPECT_EQ(answer("device_get_stored_passphrase", R"({"deviceId":null})"), ok("null"));
  // With no passphrase stored there is nothing to seal, and the reply is false and not an error.
  // The restore after it also answers false, for text that holds no data.
  EXPECT_EQ(json_answer("device_pin_seal_stored_passphrase",
                        std::string("{") + kId + R"(,"record":"r"})"),
            ok("false"));
  EXPECT_EQ(json_answer("device_pin_restore_stored_passphrase",
                        std::string("{") + kId + R"(,"passphraseB64":"=="})"),
            ok("false"));
  // An id is checked for its form even when nothing is stored, so a malformed one gives an error,
  // whereas an absent one gives null.
  EXPECT_EQ(answer("device_get_stored_passphrase", R"({"deviceId":"abcd"})"),
            err("invalid length: expected 32, 36, 38 or 45 characters, found 4"));

  const std::string sealed = answer("device_seal_local_secret", R"({"valueB64":"c2VjcmV0"})");
  ASSERT_TRUE(sealed.starts_with("ok \"")) << sealed;
  // Cuts off the four characters of ok, space and quote in front and the closing quote behind, 5
  // in total, to get the bare text for the next call.
  const std::string text = sealed.substr(4, sealed.size() - 5);
  EXPECT_EQ(text.size(), 72U);  // 6 + 48 bytes of record
  EXPECT_EQ(json_answer("device_open_local_secret", R"({"sealedB64":")" + text + R"("})"),
            ok("\"c2VjcmV0\""));
  EXPECT_EQ(answer("device_seal_local_secret", R"({"valueB64":""})"), err("invalid local secret"));
  // 43 is the code of +, which belongs to the standard base64 alphabet but not to the URL one used
  // here; offset 1 is its position in a+b.
  EXPECT_EQ(answer("device_open_local_secret", R"({"sealedB64":"a+b"})"),
            err("Invalid symbol 43, offset 1."));

  EXPECT_EQ(json_answer("device_forget_account", std::string("{") + kId + "}"), ok("null"));
  EXPECT_EQ(answer("device_forget_account", R"({"deviceId":"a"})"),
            err("invalid length: expected 32, 36, 38 or 45 characters, found 1"));
  EXPECT_EQ(answer("device_clear_session", kRawBytes), ok("null"));
  EXPECT_EQ(answer("device_clear_identity", R"({"extra":1})"), ok("null"));
  EXPECT_EQ(platform_.credentials.size(), 0U);  // the wrap key went with the identity
  // The very text that opened before now answers null: without its key the record cannot be
  // opened, and that is reported as absence, not as an error.
  EXPECT_EQ(json_answer("device_open_local_secret", R"({"sealedB64":")" + text + R"("})"),
            ok("null"));

  window->url = "https://mail.quelt.invalid/";
  for (const char* name : {"device_clear_session", "device_clear_identity"}) {
    EXPECT_EQ(answer(name, "{}"), err("command not available on this page")) << name;
  }
  EXPECT_EQ(answer("device_seal_local_secret", R"({"valueB64":"AQID"})"),
            err("command not available on this page"));
  window = std::make_shared<platform::memory::MemoryWindow>("about");
  EXPECT_EQ(answer("device_get_stored_passphrase", "{}"),
            err("command not available in this window"));
  // A malformed argument is reported before the guard.
  EXPECT_EQ(answer("device_forget_account", R"({"deviceId":5})"),
            err("invalid args `deviceId` for command `device_forget_account`: invalid type: "
                "integer 5, expected a string"));
  EXPECT_EQ(answer("device_open_local_secret", "{}"),
            err("invalid args `sealedB64` for command `device_open_local_secret`: command "
                "device_open_local_secret missing required key sealedB64"));
  // The refused seal would have needed a key. The empty store shows that the guard stopped it
  // before one was created.
  EXPECT_EQ(platform_.credentials.size(), 0U);
}

// Runs the same table over an application with no managed states. The fixture's pointers to them
// stay null, so these tests must not use them.
class CommandTableWithoutStatesTest : public CommandFixture {
 protected:
  CommandTableWithoutStatesTest() : CommandFixture(/*register_states=*/false) {}
};

TEST_F(CommandTableWithoutStatesTest, AMissingStateIsReportedByItsParameterName) {
  EXPECT_EQ(answer("frontend_ready", "{}"),
            err("state not managed for field `state` on command `frontend_ready`; it must be "
                "registered at start-up"));
  // The id is valid, so the missing state is the sole reason for the failure. The text carries the
  // parameter's own name, sockets here and state in the other two.
  EXPECT_EQ(answer("sync_socket_close", R"({"id":1})"),
            err("state not managed for field `sockets` on command `sync_socket_close`; it must "
                "be registered at start-up"));
  EXPECT_EQ(answer("reveal_download", R"({"id":"1"})"),
            err("state not managed for field `state` on command `reveal_download`; it must be "
                "registered at start-up"));
}

// Task bodies are coroutines; they take what they use as parameters (a capturing coroutine
// lambda would not outlive its call), and bind work with captures to a local before awaiting
// it (see runtime.hpp on g++ 12).
Task<Status> open_when_released(Runtime& runtime, std::shared_future<void> release) {
  // The gate is copied into the work, so the work does not depend on the coroutine's parameter
  // while it waits on another thread.
  auto work = [release]() -> Status {
    release.wait();
    return {};
  };
  co_return co_await runtime.run_blocking(std::move(work));
}

// Both tasks wait on blocking threads at the same time, which needs the two threads the fixture's
// runtime has. With a single one, the first task would keep the second from starting.
TEST_F(CommandTableTest, TasksAnswerInTheOrderTheyEnd) {
  std::promise<void> release_first;
  std::promise<void> release_second;
  std::map<std::string, std::shared_future<void>> gates = {
      {"https://first.invalid", release_first.get_future().share()},
      {"https://second.invalid", release_second.get_future().share()},
  };
  // The gate is looked up during the call and passed to the coroutine by value, so the coroutine's
  // frame owns its own copy and needs nothing from the lambda.
  replaced.push_back(task(
      "open_external_url", params(param::text("url")),
      [gates](Runtime& rt, std::string url) { return open_when_released(rt, gates.at(url)); }));
  EXPECT_TRUE(send("open_external_url", R"({"url":"https://first.invalid"})", "first"));
  EXPECT_TRUE(send("open_external_url", R"({"url":"https://second.invalid"})", "second"));
  EXPECT_EQ(replies.size(), 0U);  // dispatch returned without waiting for either

  // The second task is released while the first is still held. If replies were kept in call order,
  // this wait would run into its time limit.
  release_second.set_value();
  auto ended = replies.wait_for(1);
  ASSERT_EQ(ended.size(), 1U);
  EXPECT_EQ(ended[0].call, "second");
  release_first.set_value();
  // wait_for returns the whole log and not just what is new, so the later reply is at index 1.
  ended = replies.wait_for(2);
  ASSERT_EQ(ended.size(), 2U);
  EXPECT_EQ(ended[1].call, "first");
  EXPECT_TRUE(ended[0].reply.ok && ended[1].reply.ok);
  EXPECT_EQ(ended[1].reply.body, "null");
}

Task<Result<RawBytes>> asset_bytes(Runtime& runtime, std::string name) {
  if (name == "missing") {
    co_return fail("translation asset returned 404");
  }
  // The bytes include a NUL and 0xFF, which is not valid in UTF-8, so they would not survive being
  // handled as a C string or as JSON text.
  co_return co_await runtime.run_blocking([] { return RawBytes{{0x00, 'h', 0xFF}}; });
}

TEST_F(CommandTableTest, ATranslationAssetIsRepliedAsRawBytesAndItsFailureAsJson) {
  replaced.push_back(
      task("fetch_translation_asset", params(param::text("name")),
           [](Runtime& rt, std::string name) { return asset_bytes(rt, std::move(name)); }));
  // The length 3 is given because the text begins with a NUL and would otherwise be empty.
  EXPECT_EQ(answer("fetch_translation_asset", R"({"name":"model"})"),
            "bytes " + std::string("\0h\xFF", 3));
  EXPECT_EQ(answer("fetch_translation_asset", R"({"name":"missing"})"),
            err("translation asset returned 404"));
}

// The service-connection rows reach the request bridge and the translation downloads through
// the shared client; its failure to build is the reply, unchanged, after the bodies' own tests.
TEST_F(CommandTableTest, ServiceConnectionCommandsRunTheirBodies) {
  // The checks run in stages: an address that is not absolute is invalid, and a host must then be
  // on the list. Neither of these failures needs the client.
  EXPECT_EQ(answer("device_http_request", R"({"url":"https://example.invalid/","method":"GET"})"),
            err("host not in device_http_request allowlist"));
  EXPECT_EQ(answer("device_http_request", R"({"url":"/api","method":"GET","body":null})"),
            err("invalid url: relative URL without a base"));
  // This host is on the list, so the call gets as far as the shared client, whose TLS set-up fails
  // in the fixture with this text. Seeing it proves that the checks before it passed.
  EXPECT_EQ(answer("device_http_request",
                   R"({"url":"https://mail.quelt.invalid/api","method":"GET","headers":{}})"),
            err("pin must be 32 bytes"));
  // The name tries to climb out of the asset folder and is refused as a name; the well-formed one
  // below reaches the client and gets its build error.
  EXPECT_EQ(answer("fetch_translation_asset", R"({"name":"../model.bin"})"),
            err("translation asset name not allowed"));
  EXPECT_EQ(answer("fetch_translation_asset", R"({"name":"enit/model.bin"})"),
            err("pin must be 32 bytes"));
}

Task<Result<DefaultMailStatus>> broken_status() {
  throw std::runtime_error("registry \"HKCU\" unreadable");
  // Not reached, but it makes the function a coroutine. Without it the exception would be thrown
  // while the task is being created and not from inside the running task.
  co_return DefaultMailStatus{};
}

TEST_F(CommandTableTest, FaultsThrownByBodiesAreAnsweredNotLeftPending) {
  replaced.push_back(
      task("default_mail_app_status", params(), [](Runtime&) { return broken_status(); }));
  replaced.push_back(handler("crypto_hmac_sign", params(param::bytes("key"), param::bytes("data")),
                             [](const SecretBytes&, const SecretBytes&) -> Result<Bytes> {
                               throw std::length_error("key too long");
                             }));
  // A task is reported by its number, 1 being the first on this runtime, while a handler is
  // reported by its command name. The quotes in the message are escaped once by the report and
  // again by err() for JSON.
  EXPECT_EQ(answer("default_mail_app_status", "{}"),
            err("task 1 panicked with message \"registry \\\"HKCU\\\" unreadable\""));
  EXPECT_EQ(answer("crypto_hmac_sign", R"({"key":[1],"data":[2]})"),
            err("command crypto_hmac_sign panicked with message \"key too long\""));
}

// Stays suspended on a timer far longer than the test runs, so shutdown is what ends it.
Task<Status> wait_an_hour() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return Status{};
}

TEST_F(CommandTableTest, ATaskDroppedAtShutdownIsAnsweredCancelled) {
  replaced.push_back(
      task("clear_mail_notifications", params(), [](Runtime&) { return wait_an_hour(); }));
  // A runtime of its own can be destroyed in the middle of the test while the fixture's log lives
  // on to receive the reply.
  auto local = std::make_unique<Runtime>();
  CommandTable local_table(*local, rows());
  EXPECT_TRUE(local_table.dispatch_command(
      request("clear_mail_notifications", nlohmann::json::object(), replies.channel("clear"))));
  // Destroying the runtime drops the suspended task, and its caller still gets an answer. Nothing
  // may be dispatched through local_table from here on, because its runtime is gone.
  local.reset();
  const auto ended = replies.wait_for(1);
  ASSERT_EQ(ended.size(), 1U);
  EXPECT_FALSE(ended[0].reply.ok);
  EXPECT_EQ(ended[0].reply.body, write_string("task 1 was cancelled"));
}

// The returned function is what the shell calls. It has to pass on the table's true or false,
// since false tells the shell to answer the call itself.
TEST_F(CommandTableTest, ForwardCommandRequestPassesTheRequestThrough) {
  shell::CommandHandler handler = table().forward_command_request();
  EXPECT_TRUE(handler(
      request("hide_dock_on_close_supported", nlohmann::json::object(), replies.channel("h"))));
  // The name is the beginning of a real command but not a command, so it is declined, and the log
  // holds one reply in the end.
  EXPECT_FALSE(
      handler(request("hide_dock_on_close", nlohmann::json::object(), replies.channel("x"))));
  const auto got = replies.wait_for(1);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].reply.body, "false");
}

}  // namespace
}  // namespace quelt::commands

namespace quelt::commands {
namespace {

// The table refuses any set of rows other than the 57 commands with their kinds.
TEST(CommandRowsTest, TheTableChecksNamesKindsAndCompleteness) {
  platform::memory::MemoryPlatform platform;
  boot_guard::DataFolder data(platform.folders, platform.clock, "com.queltmail.desk");
  device::DeviceContext device{platform.credentials, "com.queltmail.desk", data, platform.random,
                               system_file_ops()};
  platform::memory::MemoryComputerName computer;
  // These rows are valid but cover the device commands alone, so the check reports a command that
  // has no row.
  std::vector<CommandRow> rows = device::command_rows(device, computer);
  EXPECT_EQ(check_command_rows(rows), "no row for frontend_ready");

  // Only names and kinds are looked at: the rows outlive the fixture their bodies point into.
  const auto all = [] {
    // Deriving gives access to the protected rows(), and TestBody is defined because the base
    // class cannot be instantiated without it. The fixture is gone once the lambda returns, so
    // these rows must not be run.
    struct Fixture : testing::CommandFixture {
      void TestBody() override {}
      std::vector<CommandRow> all_rows() { return rows(); }
    } fixture;
    return fixture.all_rows();
  };
  rows = all();
  // An empty optional means accepted; otherwise the result is the text of the problem.
  EXPECT_EQ(check_command_rows(rows), std::nullopt);

  auto twice = all();
  // The set stays complete, so the repeated name is the one thing wrong with it.
  twice.push_back(inline_command("frontend_ready", params(), [] {}));
  EXPECT_EQ(check_command_rows(twice), "two rows for frontend_ready");

  auto unknown = all();
  unknown.push_back(inline_command("frontend_readyy", params(), [] {}));
  EXPECT_EQ(check_command_rows(unknown), "no command is named \"frontend_readyy\"");

  auto wrong_kind = all();
  for (auto& row : wrong_kind) {
    if (row.name == "get_interface_zoom") {
      // The row is replaced and not added: a second row of the same name would be reported as a
      // duplicate and hide the wrong kind.
      row = inline_command("get_interface_zoom", params(), [] { return 1.0; });
    }
  }
  EXPECT_EQ(check_command_rows(wrong_kind),
            "get_interface_zoom is a handler command, its row says inline");

  auto sync_task = all();
  for (auto& row : sync_task) {
    if (row.name == "open_external_url") {
      // The stated kind is right, so comparing kinds finds nothing. The check must also look at
      // the runner, which is a synchronous one here and could not be started as a task.
      row = CommandRow{"open_external_url", CommandKind::kTask, SyncRunner([](Call&) {})};
    }
  }
  EXPECT_EQ(check_command_rows(sync_task),
            "open_external_url is a task command, its row does not run as one");
}

}  // namespace
}  // namespace quelt::commands
