#include "platform/linux/registry_views_linux.hpp"

#include <system_error>

#include "platform/linux/desktop_entry_linux.hpp"
#include "platform/linux/mimeapps_linux.hpp"
#include "platform/registry_values.hpp"

namespace quelt::platform::linux_adapter {
namespace {

constexpr unsigned kEntryMode = 0644;
constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kApprovalKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr std::string_view kUserChoiceKey =
    "Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\mailto\\UserChoice";
constexpr std::string_view kLinkArgument = "%1";   // the registry's place for the link
constexpr std::string_view kLinkFieldCode = "%u";  // the Exec line's place for it
// GLib looks for an entry's program before it expands "%%", so a program whose path holds a
// "%" would never be found; such a program is started through env instead.
constexpr std::string_view kEnv = "/usr/bin/env";
constexpr std::string_view kAutostartEnabled = "X-GNOME-Autostart-enabled";
constexpr std::string_view kHidden = "Hidden";
constexpr std::size_t kApprovalBytes = 12;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Blank-separated arguments after the program; each bare without quotes, or wholly quoted.
std::optional<std::vector<std::string>> split_arguments(std::string_view rest) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  for (;;) {
    while (i < rest.size() && is_blank(rest[i])) ++i;
    if (i >= rest.size()) return arguments;
    if (rest[i] == '"') {
      const auto close = rest.find('"', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      if (close + 1 < rest.size() && !is_blank(rest[close + 1])) return std::nullopt;
      arguments.emplace_back(rest.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      std::size_t end = i;
      while (end < rest.size() && !is_blank(rest[end])) {
        if (rest[end] == '"') return std::nullopt;
        ++end;
      }
      arguments.emplace_back(rest.substr(i, end - i));
      i = end;
    }
  }
}

std::optional<std::string> text_of(RegistryType type, std::span<const std::uint8_t> data) {
  return registry_text(RegistryValue{type, std::vector<std::uint8_t>(data.begin(), data.end())});
}

RegistryValue text_value(const std::string& text) {
  return RegistryValue{RegistryType::kString, registry_text_bytes(text)};
}

Status remove_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::remove(path, ec)) {
    return fail_registry(ec ? kErrorRegistryCannotWrite : kErrorFileNotFound);
  }
  return {};
}

bool installed(const DesktopPlaces& places, const std::string& id) {
  if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") return false;
  std::error_code ec;
  for (const auto& folder : applications_folders(places.mime_places())) {
    if (std::filesystem::is_regular_file(folder / id, ec)) return true;
  }
  return false;
}

// The mailto default as xdg-mime finds it in the lists: the first list whose first listed id
// is installed names it (`handler`, the one GIO resolves, is installed wherever it lives).
// Nothing when no list does (xdg-mime then falls back to the caches, where the user's own
// applications folder comes first); an error when a list cannot be read.
HandlerLookup xdg_mime_listed_default(const DesktopPlaces& places, const std::string& handler) {
  for (const auto& list : mimeapps_lists(places.mime_places())) {
    auto text = read_mimeapps(list);
    if (!text) return fail(std::move(text.error()));
    if (!*text) continue;
    auto id = xdg_mime_first_default(**text, kMailtoType);
    if (id == handler || installed(places, id)) return std::optional(std::move(id));
  }
  return std::optional<std::string>();
}

// A desktop file that holds one command value.
class CommandEntryView : public RegistryView {
 public:
  CommandEntryView(std::string key, std::string name, std::filesystem::path file, bool maps_link)
      : key_(fold_registry_name(key)),
        name_(fold_registry_name(name)),
        file_(std::move(file)),
        maps_link_(maps_link) {}

  const std::string& key() const override { return key_; }
  const std::string& name() const override { return name_; }

  Result<std::optional<RegistryValue>> read() override {
    auto entry = read_desktop_entry(file_);
    if (!entry) return fail_registry(kErrorRegistryCannotRead);
    if (!*entry) return std::optional<RegistryValue>();
    const std::string exec = (*entry)->get("Exec").value_or(std::string());
    auto arguments = parse_exec(exec);
    if (!arguments || arguments->empty()) {
      // Not a line this program wrote: answer it as it stands, so a caller sees a stale value.
      return std::optional(text_value(exec));
    }
    if (arguments->size() >= 2 && arguments->front() == kEnv &&
        (*arguments)[1].find('%') != std::string::npos) {
      arguments->erase(arguments->begin());
    }
    if (maps_link_) {
      for (auto& argument : *arguments) {
        if (argument == "%u" || argument == "%U" || argument == "%f" || argument == "%F") {
          argument = kLinkArgument;
        }
      }
    }
    return std::optional(text_value(join_command_line(*arguments)));
  }

  Status write(RegistryType type, std::span<const std::uint8_t> data,
               const DesktopAnswer& asked) override {
    const auto command = text_of(type, data);
    if (!command) return fail_registry(kErrorInvalidParameter);
    auto arguments = split_command_line(*command);
    if (!arguments || arguments->empty() || arguments->front().empty()) {
      return fail_registry(kErrorInvalidParameter);
    }
    auto existing = read_desktop_entry(file_);
    if (!existing) return fail_registry(kErrorRegistryCannotRead);
    if (auto prepared = before_first_write(existing->has_value(), asked); !prepared) {
      return prepared;
    }

    std::string exec;
    if (arguments->front().find('%') != std::string::npos) {
      exec = kEnv;
    }
    for (const auto& argument : *arguments) {
      if (!exec.empty()) exec.push_back(' ');
      exec += (maps_link_ && argument == kLinkArgument) ? std::string(kLinkFieldCode)
                                                        : exec_argument(argument);
    }
    // The program's own keys are set afresh; keys the desktop added (the user's switch) stay.
    DesktopEntry entry = existing->value_or(DesktopEntry{});
    const std::string before = existing->has_value() ? entry.text() : std::string();
    fill(entry, exec);
    if (existing->has_value() && entry.text() == before) {
      return {};  // unchanged: the entry keeps its time stamp
    }
    if (auto written = replace_file(file_, entry.text(), kEntryMode); !written) {
      return fail_registry(kErrorRegistryCannotWrite);
    }
    return {};
  }

  Status remove() override { return remove_file(file_); }

 protected:
  virtual void fill(DesktopEntry& entry, const std::string& exec) const = 0;
  virtual Status before_first_write(bool /*exists*/, const DesktopAnswer& /*asked*/) { return {}; }
  const std::filesystem::path& file() const { return file_; }

 private:
  std::string key_;
  std::string name_;
  std::filesystem::path file_;
  bool maps_link_;
};

class MailtoCommandView final : public CommandEntryView {
 public:
  explicit MailtoCommandView(const DesktopPlaces& places)
      : CommandEntryView("Software\\Classes\\" + places.mailto_prog_id + "\\shell\\open\\command",
                         "", places.mailto_entry(), true),
        places_(places) {}

 protected:
  void fill(DesktopEntry& entry, const std::string& exec) const override {
    entry.set("Type", "Application");
    entry.set("Name", places_.product_name);
    entry.set("Exec", exec);
    entry.set("Terminal", "false");
    // The program's own entry is what menus show; this one only takes the links.
    entry.set("NoDisplay", "true");
    entry.set("MimeType", std::string(kMailtoType) + ";");
  }

  // Asked before the registry lock is taken, and only while the entry is not there yet.
  DesktopAnswer ask_before_write() override {
    if (!places_.current_mailto_handler) return std::nullopt;
    auto existing = read_desktop_entry(file());
    if (existing && existing->has_value()) return std::nullopt;
    return places_.current_mailto_handler();
  }

  // A handler entry in the user's own folder outranks the system's handlers wherever no
  // installed default is named first, so its first appearance alone would make the program the
  // mail client. Before that, the handler the desktop uses now is written down as the user's
  // choice, ahead of the defaults listed so far, unless the lists already name it first where
  // every reader looks (GIO tries every listed id, xdg-mime only the first of each list). When
  // the handler cannot be asked, or the lists cannot be made to keep it, the entry is not
  // written: the program never becomes the mail client by being launched.
  Status before_first_write(bool exists, const DesktopAnswer& asked) override {
    if (exists || !places_.current_mailto_handler) return {};
    if (!asked || !*asked) return fail_registry(kErrorRegistryCannotWrite);
    const auto& handler = **asked;
    if (!handler || handler->empty() || *handler == places_.mailto_entry_id()) return {};
    auto listed = xdg_mime_listed_default(places_, *handler);
    if (!listed) return fail_registry(kErrorRegistryCannotWrite);
    if (*listed == handler) return {};  // the lists already keep it, for every reader
    const auto list = places_.config_home / "mimeapps.list";
    auto text = read_mimeapps(list);
    if (!text) return fail_registry(kErrorRegistryCannotWrite);
    std::string ids = *handler;
    for (const auto& id :
         *text ? mimeapps_defaults(**text, kMailtoType) : std::vector<std::string>()) {
      if (id != *handler) ids += ";" + id;
    }
    if (!set_mimeapps_default(list, kMailtoType, ids)) {
      return fail_registry(kErrorRegistryCannotWrite);
    }
    if (auto kept = xdg_mime_listed_default(places_, *handler); !kept || *kept != handler) {
      return fail_registry(kErrorRegistryCannotWrite);
    }
    return {};
  }

 private:
  const DesktopPlaces& places_;
};

class RunCommandView final : public CommandEntryView {
 public:
  explicit RunCommandView(const DesktopPlaces& places)
      : CommandEntryView(std::string(kRunKey), places.product_name, places.autostart_entry(),
                         false),
        places_(places) {}

 protected:
  void fill(DesktopEntry& entry, const std::string& exec) const override {
    entry.set("Type", "Application");
    entry.set("Name", places_.product_name);
    entry.set("Exec", exec);
    entry.set("Terminal", "false");
  }

 private:
  const DesktopPlaces& places_;
};

class ApprovalView final : public RegistryView {
 public:
  explicit ApprovalView(const DesktopPlaces& places)
      : key_(fold_registry_name(kApprovalKey)),
        name_(fold_registry_name(places.product_name)),
        file_(places.autostart_entry()) {}

  const std::string& key() const override { return key_; }
  const std::string& name() const override { return name_; }

  Result<std::optional<RegistryValue>> read() override {
    auto entry = read_desktop_entry(file_);
    if (!entry) return fail_registry(kErrorRegistryCannotRead);
    if (!*entry) return std::optional<RegistryValue>();
    const auto enabled = (*entry)->get(kAutostartEnabled);
    const auto hidden = (*entry)->get(kHidden);
    std::vector<std::uint8_t> bytes(kApprovalBytes, 0);
    if ((enabled && *enabled == "false") || (hidden && *hidden == "true")) {
      bytes[0] = 0x03;
    } else if (enabled && *enabled == "true") {
      bytes[0] = 0x02;
    } else {
      return std::optional<RegistryValue>();
    }
    return std::optional(RegistryValue{RegistryType::kBinary, std::move(bytes)});
  }

  Status write(RegistryType type, std::span<const std::uint8_t> data,
               const DesktopAnswer& /*asked*/) override {
    if (type != RegistryType::kBinary) return fail_registry(kErrorInvalidParameter);
    auto entry = read_desktop_entry(file_);
    if (!entry) return fail_registry(kErrorRegistryCannotRead);
    // Without the login entry there is nothing the switch could be kept in.
    if (!*entry) return fail_registry(kErrorInvalidParameter);
    const bool off = !data.empty() && (data[0] & 0x01U) != 0;
    if (off) {
      (*entry)->set(kAutostartEnabled, "false");
      (*entry)->set(kHidden, "true");
    } else {
      (*entry)->set(kAutostartEnabled, "true");
      (*entry)->erase(kHidden);
    }
    return save(**entry);
  }

  Status remove() override {
    auto entry = read_desktop_entry(file_);
    if (!entry) return fail_registry(kErrorRegistryCannotRead);
    if (!*entry || (!(*entry)->get(kAutostartEnabled) && !(*entry)->get(kHidden))) {
      return fail_registry(kErrorFileNotFound);
    }
    (*entry)->erase(kAutostartEnabled);
    (*entry)->erase(kHidden);
    return save(**entry);
  }

 private:
  Status save(const DesktopEntry& entry) {
    if (!replace_file(file_, entry.text(), kEntryMode)) {
      return fail_registry(kErrorRegistryCannotWrite);
    }
    return {};
  }

  std::string key_;
  std::string name_;
  std::filesystem::path file_;
};

class UserChoiceView final : public RegistryView {
 public:
  explicit UserChoiceView(const DesktopPlaces& places)
      : key_(fold_registry_name(kUserChoiceKey)),
        name_(fold_registry_name("ProgId")),
        places_(places) {}

  const std::string& key() const override { return key_; }
  const std::string& name() const override { return name_; }

  bool asks_desktop() const override { return true; }

  // The handler the desktop resolves, whether the user named it or it is the desktop's pick.
  Result<std::optional<RegistryValue>> read() override {
    if (!places_.current_mailto_handler) return std::optional<RegistryValue>();
    const auto handler = places_.current_mailto_handler();
    if (!handler) return fail_registry(kErrorRegistryCannotRead);
    if (!*handler || (*handler)->empty()) return std::optional<RegistryValue>();
    const std::string choice =
        **handler == places_.mailto_entry_id() ? places_.mailto_prog_id : **handler;
    return std::optional(text_value(choice));
  }

  Status write(RegistryType, std::span<const std::uint8_t>, const DesktopAnswer&) override {
    return fail_registry(kErrorAccessDenied);
  }
  Status remove() override { return fail_registry(kErrorAccessDenied); }

 private:
  std::string key_;
  std::string name_;
  const DesktopPlaces& places_;
};

}  // namespace

MimeAppsPlaces DesktopPlaces::mime_places() const {
  return MimeAppsPlaces{config_home, config_dirs, data_home, data_dirs, desktops};
}

std::filesystem::path DesktopPlaces::mailto_entry() const {
  return data_home / "applications" / mailto_entry_id();
}

std::filesystem::path DesktopPlaces::autostart_entry() const {
  return config_home / "autostart" / (identifier + ".desktop");
}

std::string DesktopPlaces::mailto_entry_id() const { return identifier + "-mailto.desktop"; }

std::optional<std::vector<std::string>> split_command_line(std::string_view command) {
  if (command.empty()) return std::nullopt;
  if (command.front() != '"') {
    std::size_t end = 0;
    while (end < command.size() && !is_blank(command[end])) ++end;
    auto rest = split_arguments(command.substr(end));
    if (!rest || command.substr(0, end).find('"') != std::string_view::npos) return std::nullopt;
    rest->insert(rest->begin(), std::string(command.substr(0, end)));
    return rest;
  }
  for (auto close = command.find('"', 1); close != std::string_view::npos;
       close = command.find('"', close + 1)) {
    const auto rest_text = command.substr(close + 1);
    if (!rest_text.empty() && !is_blank(rest_text.front())) continue;
    if (auto rest = split_arguments(rest_text)) {
      rest->insert(rest->begin(), std::string(command.substr(1, close - 1)));
      return rest;
    }
  }
  return std::nullopt;
}

std::string join_command_line(const std::vector<std::string>& arguments) {
  std::string command;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const auto& argument = arguments[i];
    if (i != 0) command.push_back(' ');
    const bool quoted =
        i == 0 || argument.empty() || argument.find_first_of(" \t\"%") != std::string::npos;
    if (quoted) command.push_back('"');
    command += argument;
    if (quoted) command.push_back('"');
  }
  return command;
}

std::vector<std::unique_ptr<RegistryView>> make_registry_views(const DesktopPlaces& places) {
  std::vector<std::unique_ptr<RegistryView>> views;
  if (!places.data_home.is_absolute() || !places.config_home.is_absolute()) {
    return views;  // no usable desktop folders: nothing is registered with the desktop
  }
  views.push_back(std::make_unique<MailtoCommandView>(places));
  views.push_back(std::make_unique<UserChoiceView>(places));
  views.push_back(std::make_unique<RunCommandView>(places));
  views.push_back(std::make_unique<ApprovalView>(places));
  return views;
}

}  // namespace quelt::platform::linux_adapter
