#pragma once
// The program as the user's mail client: its registration in the current user's registry
// (a URL class for mailto links, a mail-client entry with its capabilities and the
// registered-applications value), whether the user chose it, and the default-apps settings
// where the user makes that choice. The program never writes the user's choice itself, and
// never removes the registration.
//
// Every operation reads and writes the registry afresh and keeps nothing in memory. They block
// on the registry and the desktop: call them off the main thread (the commands run them on the
// runtime's blocking pool, the start-up registration on a thread of its own).

#include <string>
#include <string_view>

#include "default_mail/default_mail_status.hpp"
#include "platform/process_env.hpp"
#include "platform/registry.hpp"
#include "platform/system_opener.hpp"
#include "util/result.hpp"

namespace quelt::default_mail {

inline constexpr std::string_view kProgId = "QueltMail.Url.mailto";
inline constexpr std::string_view kRegisteredAppName = "Quelt Mail";
inline constexpr std::string_view kUrlDescription = "Quelt Mail URL";
inline constexpr std::string_view kAppDescription = "Private, encrypted email";
inline constexpr std::string_view kUserChoiceKey =
    "Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\mailto\\UserChoice";
inline constexpr std::string_view kUserChoiceValue = "ProgId";
inline constexpr std::string_view kDefaultAppsSettingsLink =
    "ms-settings:defaultapps?registeredAppUser=Quelt%20Mail";

// What the operations use; the references outlive every call.
struct MailClientPorts {
  platform::Registry& registry;
  platform::ProcessEnv& process;
  platform::SystemOpener& opener;
  std::string identifier;  // the application identifier, for the URL class's AppUserModelId
};

// The running executable's path as registry text: ill-formed text replaced by U+FFFD and a
// leading "\\?\" removed once. Fails with the system's text when the path cannot be asked.
Result<std::string> executable_path_text(platform::ProcessEnv& process);

// Writes the registration, in a fixed order of 23 steps; the first failing step ends it with
// its Windows error text, leaving the earlier steps done and the desktop unnotified. When
// every step succeeded, announces the changed associations to the desktop. An executable that
// is no longer where the system says it runs from (deleted while running) is refused first,
// with launch at login's text "the app's location could not be confirmed": its command would
// start nothing.
Status register_mail_client(const MailClientPorts& ports);

// Whether the user's mailto choice names the program's URL class. Every failure gives false.
bool is_default_mail_client(platform::Registry& registry);

// Opens the system's default-apps settings for the user; the opener's text on failure.
Status open_default_apps_settings(platform::SystemOpener& opener);

// Body of set_default_mail_app: registers, then answers kApplied when the program already is
// the default, else opens the settings and answers kNeedsConfirmation.
Result<DefaultMailOutcome> apply_default_mail_app(const MailClientPorts& ports);

// Body of clear_default_mail_app: kApplied when the program is not the default, else opens
// the settings and answers kNeedsConfirmation. Nothing is removed.
Result<DefaultMailOutcome> release_default_mail_app(const MailClientPorts& ports);

// Body of the registration thread started at every launch: one registration; a failure is
// only a warning ("mail client registration failed"), never retried.
void register_mail_client_at_startup(const MailClientPorts& ports);

}  // namespace quelt::default_mail
