/*
 * Registers the program as a mail client and sends the user to the settings where the default is
 * chosen. The registration is a flat list of steps, built from the executable's path and replayed
 * in order against the registry. Setting the default registers first, then checks the user's
 * choice and opens the settings if it names another program; clearing only checks and opens.
 */
#include "default_mail/mail_client.hpp"

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/registry_values.hpp"
#include "util/diagnostics.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace quelt::default_mail {
namespace {

constexpr std::string_view kLocationNotConfirmed = "the app's location could not be confirmed";

// One step of the registration: open (create) a key, or write a text value to the key the
// step before opened.
struct Step {
  bool open;
  // A key path when open is true, otherwise a value name, where the empty name stands for the
  // key's default value.
  std::string key_or_name;
  std::string data;
};

Step open(std::string key) { return Step{true, std::move(key), {}}; }
Step write(std::string_view name, std::string_view data) {
  return Step{false, std::string(name), std::string(data)};
}

std::vector<Step> registration_steps(const std::string& exe, const std::string& identifier) {
  const std::string class_key = "Software\\Classes\\" + std::string(kProgId);
  const std::string client_key = "Software\\Clients\\Mail\\" + std::string(kRegisteredAppName);
  const std::string capabilities_key = client_key + "\\Capabilities";
  const std::string icon = exe + ",0";
  // Both parts are quoted so that spaces do not split them: C:\My Apps\q.exe gives "C:\My
  // Apps\q.exe" "%1", and the shell puts the clicked link in place of %1.
  const std::string command = "\"" + exe + "\" \"%1\"";
  // Each write goes to the nearest open above it, so moving a line can move its value to another
  // key. RegisteredApplications comes last because it points at the capabilities key, which is
  // filled by then.
  return {
      open(class_key),
      write("", kUrlDescription),
      write("URL Protocol", ""),
      open(class_key + "\\DefaultIcon"),
      write("", icon),
      open(class_key + "\\Application"),
      write("ApplicationName", kRegisteredAppName),
      write("ApplicationIcon", icon),
      write("AppUserModelId", identifier),
      open(class_key + "\\shell\\open\\command"),
      write("", command),
      open(client_key),
      write("", kRegisteredAppName),
      open(client_key + "\\DefaultIcon"),
      write("", icon),
      open(capabilities_key),
      write("ApplicationName", kRegisteredAppName),
      write("ApplicationDescription", kAppDescription),
      write("ApplicationIcon", icon),
      open(capabilities_key + "\\URLAssociations"),
      write("mailto", kProgId),
      open("Software\\RegisteredApplications"),
      write(kRegisteredAppName, capabilities_key),
  };
}

// Folds only A to Z, whatever the locale; all other bytes must match exactly.
bool equals_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Result<std::string> executable_path_text(platform::ProcessEnv& process) {
  auto path = process.executable_path();
  if (!path) {
    return fail(std::move(path.error()));
  }
  return utf8::decode_lossy(path_bytes(without_verbatim_prefix(*path)));
}

Status register_mail_client(const MailClientPorts& ports) {
  auto path = ports.process.executable_path();
  if (!path) {
    return fail(std::move(path.error()));
  }
  const auto plain = without_verbatim_prefix(*path);
  std::error_code ec;
  // With the error code, a failed lookup gives false instead of throwing, so a path that cannot be
  // examined is refused by the exists test.
  if (!plain.is_absolute() || !std::filesystem::exists(plain, ec) ||
      std::filesystem::is_directory(plain, ec)) {
    return fail(std::string(kLocationNotConfirmed), ErrorKind::kNotFound);
  }
  const auto exe = utf8::decode_lossy(path_bytes(plain));
  // The key of the latest "open" step; replacing it closes the one before.
  std::unique_ptr<platform::RegistryKey> key;
  for (const auto& step : registration_steps(exe, ports.identifier)) {
    if (step.open) {
      // Closes the previous key before the next is created; the assignment below alone would hold
      // both open for a moment.
      key.reset();
      auto opened = ports.registry.create_key(step.key_or_name);
      if (!opened) {
        return fail(std::move(opened.error()));
      }
      key = std::move(*opened);
      continue;
    }
    // The key is set here because the list begins with an open step. On a failed write the early
    // return closes it.
    const auto data = platform::registry_text_bytes(step.data);
    if (auto written = key->set_value(step.key_or_name, platform::RegistryType::kString, data);
        !written) {
      return written;
    }
  }
  key.reset();
  ports.registry.notify_association_changed();
  return {};
}

bool is_default_mail_client(platform::Registry& registry) {
  auto key = registry.open_key(kUserChoiceKey, platform::Registry::Access::kRead);
  if (!key) {
    return false;
  }
  auto value = (*key)->query_value(kUserChoiceValue);
  key->reset();
  if (!value) {
    return false;
  }
  const auto prog_id = platform::registry_text(*value);
  // A value that is not readable as text gives false, and case is ignored, so
  // "queltmail.url.MAILTO" still counts as this program.
  return prog_id && equals_ascii_case(*prog_id, kProgId);
}

Status open_default_apps_settings(platform::SystemOpener& opener) {
  return opener.open_url(kDefaultAppsSettingsLink);
}

Result<DefaultMailOutcome> apply_default_mail_app(const MailClientPorts& ports) {
  // Registration comes before the check because the settings link refers to the program by its
  // registered name.
  if (auto registered = register_mail_client(ports); !registered) {
    return fail(std::move(registered.error()));
  }
  if (is_default_mail_client(ports.registry)) {
    return DefaultMailOutcome::kApplied;
  }
  if (auto opened = open_default_apps_settings(ports.opener); !opened) {
    return fail(std::move(opened.error()));
  }
  return DefaultMailOutcome::kNeedsConfirmation;
}

Result<DefaultMailOutcome> release_default_mail_app(const MailClientPorts& ports) {
  // A failed registry read also lands here, since it counts as not being the default.
  if (!is_default_mail_client(ports.registry)) {
    return DefaultMailOutcome::kApplied;
  }
  if (auto opened = open_default_apps_settings(ports.opener); !opened) {
    return fail(std::move(opened.error()));
  }
  return DefaultMailOutcome::kNeedsConfirmation;
}

void register_mail_client_at_startup(const MailClientPorts& ports) {
  if (auto registered = register_mail_client(ports); !registered) {
    diagnostics::warn("mail client registration failed", registered.error().text);
  }
}

}  // namespace quelt::default_mail
