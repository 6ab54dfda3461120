#pragma once
// The current user's registry on a freedesktop system.
//
// Ordinary keys and values live in one file in the roaming folder ("registry.json"). Every
// change takes an exclusive lock on "registry.lock" beside it, reads the file afresh, applies
// the one change and replaces the file in one step, so that two processes never lose each
// other's writes; reads take a shared lock. A file that cannot be read or parsed is reported
// (kErrorRegistryCorrupt) and never overwritten.
//
// The few values with a meaning on the desktop are views onto the desktop's own files
// (registry_views_linux.hpp); their changes happen under the same lock. A key exists when the
// file holds it or a view below it has a value. What a view asks of the desktop (its current
// mailto handler, through GIO) is asked without the lock: the desktop's look-up reads other
// programs' files and may be slow, and no other caller should wait for it.
//
// Any thread but the main thread: calls block on the file system and on the lock (up to its
// deadline), and for notify_association_changed on one run of update-desktop-database of at
// most ten seconds.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/registry_views_linux.hpp"
#include "platform/processes.hpp"
#include "platform/registry.hpp"

namespace quelt::platform::linux_adapter {

struct LinuxRegistryOptions {
  // Holds registry.json and registry.lock; empty when there is no roaming folder, and then
  // every key outside the views is missing and nothing can be created.
  std::filesystem::path store_folder;
  DesktopPlaces places;
  // The absolute path of update-desktop-database; empty or missing: associations are not
  // announced.
  std::filesystem::path update_desktop_database;
  // How long an operation waits for registry.lock, held by another thread or instance, before
  // it fails as unreadable or unwritable.
  std::chrono::milliseconds lock_deadline{5000};
};

class LinuxRegistry final : public Registry {
 public:
  LinuxRegistry(LinuxRegistryOptions options, Processes& processes);

  Result<std::unique_ptr<RegistryKey>> open_key(std::string_view path, Access access) override;
  Result<std::unique_ptr<RegistryKey>> create_key(std::string_view path) override;
  // Runs update-desktop-database on $XDG_DATA_HOME/applications when both exist.
  void notify_association_changed() override;

  struct Backend;

 private:
  std::shared_ptr<Backend> backend_;
};

// The options for this user from the XDG environment, as GLib reads it: the store in
// `roaming` / `identifier`, the desktop folders and the tool in /usr/bin.
LinuxRegistryOptions user_registry_options(const std::optional<std::filesystem::path>& roaming,
                                           const std::string& identifier,
                                           const std::string& product_name,
                                           const std::string& mailto_prog_id);

// The desktop's current default handler of mailto links, as GIO resolves it (a desktop id;
// nothing when there is none). GIO reads the lists, the caches and the entries they name whole
// and would wait on a FIFO: it is asked only once every one of those files is a regular file
// within kDesktopFileCap (or absent), and an error is answered otherwise.
HandlerLookup desktop_mailto_handler(const MimeAppsPlaces& places);

}  // namespace quelt::platform::linux_adapter
