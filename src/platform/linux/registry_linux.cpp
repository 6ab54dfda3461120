/*
 * Keeps a small registry of keys and values in one JSON file and sends a few chosen values to
 * views of the desktop's own files. An operation on a stored value takes the file lock, loads the
 * whole store, works on that copy and, if it changed something, writes it all back before the lock
 * goes. Keys and values are looked up by folded name, while the spelling first written is kept for
 * the file. Opened keys share one backend with the registry and hold no data of their own, so each
 * call sees what other processes wrote. Questions to the desktop come before the lock, and
 * set_value carries the answer into the locked write.
 */
#include "platform/linux/registry_linux.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "platform/linux/desktop_entry_linux.hpp"
#include "platform/linux/gobject_ptr_linux.hpp"
#include "platform/registry_values.hpp"
#include "util/atomic_file.hpp"
#include "util/base64.hpp"
#include "util/own_files.hpp"
#include "util/unique_fd.hpp"

namespace quelt::platform::linux_adapter {
namespace {

constexpr const char* kStoreFile = "registry.json";
// The lock needs a file of its own because save() replaces registry.json: a lock on the replaced
// file would not stop a process that opens the new one.
constexpr const char* kLockFile = "registry.lock";
constexpr auto kToolLimit = std::chrono::seconds(10);
// The program writes a few dozen short values; a larger store is damaged.
constexpr std::size_t kStoreLimit = 1024 * 1024;
// flock has no time limit of its own, so lock() polls; with the default deadline of 5000 ms that
// is at most about 500 tries.
constexpr auto kLockRetry = std::chrono::milliseconds(10);

// The type stays a plain 32-bit number, so a value whose type has no RegistryType name still
// survives a load and save.
struct StoredValue {
  std::string name;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

// `path` keeps the spelling of whoever created the key; look-ups go through the folded path that
// indexes the Store.
struct StoredKey {
  std::string path;
  std::map<std::string, StoredValue> values;  // by folded name
};

// Keys by folded path; the root ("") is always there.
using Store = std::map<std::string, StoredKey>;

Store empty_store() {
  Store store;
  store[""];
  return store;
}

// Creates `path` and its parents; answers whether anything was added.
bool add_key(Store& store, std::string_view path) {
  // The path must already have passed registry_path_parts, since the result is dereferenced
  // unchecked. For "A\B\C" the loop adds "A", "A\B" and "A\B\C", as far as they are missing.
  bool added = false;
  std::string prefix;
  const auto parts = registry_path_parts(path);
  for (auto part : *parts) {
    if (!prefix.empty()) prefix += '\\';
    prefix += part;
    // try_emplace leaves an existing key alone, so its values and its first spelling survive.
    auto [slot, inserted] = store.try_emplace(fold_registry_name(prefix));
    if (inserted) {
      slot->second.path = prefix;
      added = true;
    }
  }
  return added;
}

// All or nothing: one malformed entry rejects the whole text. Skipping it instead would let the
// next save() drop it from the file for good. Parsing without exceptions yields a discarded value
// on bad JSON, which the is_object test catches.
std::optional<Store> parse_store(const std::string& text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object() || !json.contains("keys") || !json["keys"].is_array()) {
    return std::nullopt;
  }
  Store store = empty_store();
  for (const auto& key : json["keys"]) {
    if (!key.is_object() || !key.contains("path") || !key["path"].is_string() ||
        !key.contains("values") || !key["values"].is_array()) {
      return std::nullopt;
    }
    const auto path = key["path"].get<std::string>();
    if (!registry_path_parts(path)) return std::nullopt;
    // Parents are added too, so the file may list keys in any order or leave parents out. Two
    // entries whose paths fold alike merge into one key.
    add_key(store, path);
    auto& stored = store[fold_registry_name(path)];
    for (const auto& value : key["values"]) {
      if (!value.is_object() || !value.contains("name") || !value["name"].is_string() ||
          !value.contains("type") || !value["type"].is_number_unsigned() ||
          !value.contains("data") || !value["data"].is_string()) {
        return std::nullopt;
      }
      auto data = base64::decode_standard_padded(value["data"].get<std::string>());
      const auto type = value["type"].get<std::uint64_t>();
      // The type is read as 64 bits and checked before it is narrowed; otherwise 4294967297 would
      // quietly become 1.
      if (!data || type > 0xFFFFFFFFU) return std::nullopt;
      const auto name = value["name"].get<std::string>();
      // When two names in a key fold alike, the later one in the file wins.
      stored.values[fold_registry_name(name)] =
          StoredValue{name, static_cast<std::uint32_t>(type), std::move(*data)};
    }
  }
  return store;
}

std::string store_text(const Store& store) {
  nlohmann::json keys = nlohmann::json::array();
  for (const auto& [folded, key] : store) {
    // The root is left out when it has no values because empty_store() brings it back. Other keys
    // are written even without values, since their presence is what makes them exist.
    if (folded.empty() && key.values.empty()) continue;
    nlohmann::json values = nlohmann::json::array();
    for (const auto& [folded_name, value] : key.values) {
      values.push_back({{"name", value.name},
                        {"type", value.type},
                        {"data", base64::encode_standard_padded(value.data)}});
    }
    keys.push_back({{"path", key.path}, {"values", std::move(values)}});
  }
  return nlohmann::json{{"keys", std::move(keys)}}.dump(1) + "\n";
}

}  // namespace

struct LinuxRegistry::Backend {
  Backend(LinuxRegistryOptions opts, Processes& procs)
      : options(std::move(opts)), processes(procs), views(make_registry_views(options.places)) {}

  // A held flock on registry.lock; released when destroyed. Empty when there is no store.
  struct Lock {
    UniqueFd fd;
  };

  // Each call opens the lock file anew, and flock treats separate opens as rivals even within one
  // process, so threads exclude each other as well. It also means that a caller already holding a
  // lock must not ask for an exclusive one: it would wait for itself until the deadline and fail.
  Result<Lock> lock(bool exclusive) const {
    // Success without a descriptor, so that the desktop views still work when there is no store to
    // guard.
    if (options.store_folder.empty()) return Lock{};
    if (exclusive) {
      if (!create_private_folder(options.store_folder)) {
        return fail_registry(kErrorRegistryCannotWrite);
      }
    } else {
      std::error_code ec;
      // A reader does not create the folder; while it is missing there is no store to protect.
      if (!std::filesystem::is_directory(options.store_folder, ec)) return Lock{};
    }
    const auto path = options.store_folder / kLockFile;
    auto opened = open_own_file(path, kOpenReadWrite | kOpenCreate);
    if (!opened) {
      return fail_registry(exclusive ? kErrorRegistryCannotWrite : kErrorRegistryCannotRead);
    }
    UniqueFd fd(static_cast<int>(opened->release()));  // the system backend's File is a descriptor
    // Never waits without end: a holder that is stuck must not freeze the window.
    const auto deadline = std::chrono::steady_clock::now() + options.lock_deadline;
    for (;;) {
      // The lock is tried before the clock is looked at, so even a deadline of zero gets one
      // attempt. Errors other than a busy lock or an interrupted call fail at once, as waiting
      // would not cure them.
      if (::flock(fd.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
        return Lock{std::move(fd)};
      }
      if ((errno != EWOULDBLOCK && errno != EINTR) ||
          std::chrono::steady_clock::now() >= deadline) {
        return fail_registry(exclusive ? kErrorRegistryCannotWrite : kErrorRegistryCannotRead);
      }
      std::this_thread::sleep_for(kLockRetry);
    }
  }

  // The store as the file holds it now. Lock held.
  Result<Store> load() const {
    if (options.store_folder.empty()) return empty_store();
    const auto path = options.store_folder / kStoreFile;
    auto text = read_own_file(path, kStoreLimit);
    if (!text) return fail_registry(kErrorRegistryCorrupt);  // not ours, or a giant
    // A missing file is an empty store, as on a first launch, and is kept apart from a damaged
    // one, which must stop the caller before it saves over it.
    if (!*text) return empty_store();
    auto store = parse_store(**text);
    if (!store) return fail_registry(kErrorRegistryCorrupt);
    return std::move(*store);
  }

  // Lock held exclusively.
  Status save(const Store& store) const {
    // The store passed in must have been loaded under the same exclusive lock, or changes saved by
    // others in between would be lost. Without a store folder reads see an empty store, but
    // nothing can be kept, so saving fails.
    if (options.store_folder.empty()) return fail_registry(kErrorRegistryCannotWrite);
    if (!replace_file(options.store_folder / kStoreFile, store_text(store), 0600)) {
      return fail_registry(kErrorRegistryCannotWrite);
    }
    return {};
  }

  // Both names must be folded already. The pointer belongs to `views` and lives as long as the
  // backend; null means that the value is an ordinary one in the file.
  RegistryView* view_for(const std::string& folded_key, const std::string& folded_name) const {
    for (const auto& view : views) {
      if (view->key() == folded_key && view->name() == folded_name) return view.get();
    }
    return nullptr;
  }

  // Whether a view at or below the key has a value (which makes the key exist). Only the views
  // that ask the desktop (`asking`, without the lock), or only the others (lock held).
  bool view_holds_key(const std::string& folded_key, bool asking) const {
    for (const auto& view : views) {
      if (view->asks_desktop() != asking) continue;
      const auto& key = view->key();
      // The character after the prefix must be a separator: for "a\b", the key "a\b\c" lies below,
      // but "a\bc" is only a neighbour with a longer name.
      const bool below = key == folded_key || folded_key.empty() ||
                         (key.size() > folded_key.size() && key.starts_with(folded_key) &&
                          key[folded_key.size()] == '\\');
      if (!below) continue;
      // A view that fails to read counts as having no value here, and the search goes on with the
      // rest.
      auto value = view->read();
      if (value && *value) return true;
    }
    return false;
  }

  // Lock held; the views that ask the desktop were asked before.
  Result<bool> key_exists(const std::string& folded_key) const {
    // Views come before the file, so a key that one of them holds can be opened even when
    // registry.json is damaged.
    if (folded_key.empty() || view_holds_key(folded_key, false)) return true;
    auto store = load();
    if (!store) return fail(std::move(store.error()));
    return store->contains(folded_key);
  }

  // Must stay declared before `views`: members are built in this order, and the views keep
  // references into options.places. For the same reason a Backend must not be copied or moved once
  // built.
  LinuxRegistryOptions options;
  Processes& processes;
  std::vector<std::unique_ptr<RegistryView>> views;
};

namespace {

using Backend = LinuxRegistry::Backend;

// A handle of names and a write flag, without a lock or a snapshot. The key may have vanished from
// the file since it was opened, so the methods look it up again.
class LinuxKey final : public RegistryKey {
 public:
  LinuxKey(std::shared_ptr<Backend> backend, std::string path, bool writable)
      : backend_(std::move(backend)),
        path_(std::move(path)),
        folded_(fold_registry_name(path_)),
        writable_(writable) {}

  Result<RegistryValue> query_value(std::string_view name) override {
    if (!valid_registry_value_name(name)) return fail_registry(kErrorInvalidParameter);
    const auto folded_name = fold_registry_name(name);
    auto* view = backend_->view_for(folded_, folded_name);
    // Declared out here so that a lock taken below is held until the method returns, through the
    // view's read or the load. A view that asks the desktop runs without it.
    std::optional<Backend::Lock> lock;
    if (view == nullptr || !view->asks_desktop()) {
      auto taken = backend_->lock(false);
      if (!taken) return fail(std::move(taken.error()));
      lock = std::move(*taken);
    }
    if (view != nullptr) {
      auto value = view->read();
      if (!value) return fail(std::move(value.error()));
      if (!*value) return fail_registry(kErrorFileNotFound);
      return std::move(**value);
    }
    auto store = backend_->load();
    if (!store) return fail(std::move(store.error()));
    auto key = store->find(folded_);
    // Also reached for a key that exists only through a view, when one of its other values is
    // asked for.
    if (key == store->end()) return fail_registry(kErrorFileNotFound);
    auto value = key->second.values.find(folded_name);
    if (value == key->second.values.end()) return fail_registry(kErrorFileNotFound);
    return RegistryValue{static_cast<RegistryType>(value->second.type), value->second.data};
  }

  Status set_value(std::string_view name, RegistryType type,
                   std::span<const std::uint8_t> data) override {
    if (!writable_) return fail_registry(kErrorAccessDenied);
    if (!valid_registry_value_name(name)) return fail_registry(kErrorInvalidParameter);
    auto* view = backend_->view_for(folded_, fold_registry_name(name));
    // Must come before lock(true), because the view may put a slow question to the desktop. The
    // answer is handed to write() below, which then need not ask while others wait.
    const DesktopAnswer asked = view != nullptr ? view->ask_before_write() : std::nullopt;
    auto lock = backend_->lock(true);
    if (!lock) return fail(std::move(lock.error()));
    if (view != nullptr) {
      return view->write(type, data, asked);
    }
    auto store = backend_->load();
    if (!store) return fail(std::move(store.error()));
    if (!store->contains(folded_)) {
      // A key that exists through a view alone gets its place in the file now.
      if (!backend_->view_holds_key(folded_, false)) return fail_registry(kErrorFileNotFound);
      add_key(*store, path_);
    }
    auto& values = (*store)[folded_].values;
    const auto folded_name = fold_registry_name(name);
    // The four-iterator std::equal compares lengths too, so data that is merely a prefix of the
    // stored bytes counts as a change.
    if (auto same = values.find(folded_name);
        same != values.end() && same->second.type == static_cast<std::uint32_t>(type) &&
        std::equal(data.begin(), data.end(), same->second.data.begin(), same->second.data.end())) {
      return {};  // every launch writes the same registration: spare the disk
    }
    auto& slot = values[folded_name];
    // An existing value keeps its first spelling. The unnamed value has an empty name anyway, so
    // setting it again changes nothing.
    if (slot.name.empty()) slot.name = std::string(name);
    slot.type = static_cast<std::uint32_t>(type);
    slot.data.assign(data.begin(), data.end());
    return backend_->save(*store);
  }

  Status delete_value(std::string_view name) override {
    if (!writable_) return fail_registry(kErrorAccessDenied);
    auto lock = backend_->lock(true);
    if (!lock) return fail(std::move(lock.error()));
    const auto folded_name = fold_registry_name(name);
    if (auto* view = backend_->view_for(folded_, folded_name)) {
      return view->remove();
    }
    auto store = backend_->load();
    if (!store) return fail(std::move(store.error()));
    auto key = store->find(folded_);
    // Nothing erased means nothing to save, so the file stays untouched. A key that loses its last
    // value remains as an empty key.
    if (key == store->end() || key->second.values.erase(folded_name) == 0) {
      return fail_registry(kErrorFileNotFound);
    }
    return backend_->save(*store);
  }

 private:
  std::shared_ptr<Backend> backend_;
  std::string path_;
  std::string folded_;
  bool writable_;
};

}  // namespace

LinuxRegistry::LinuxRegistry(LinuxRegistryOptions options, Processes& processes)
    : backend_(std::make_shared<Backend>(std::move(options), processes)) {}

Result<std::unique_ptr<RegistryKey>> LinuxRegistry::open_key(std::string_view path, Access access) {
  if (!registry_path_parts(path)) return fail_registry(kErrorInvalidParameter);
  const auto folded = fold_registry_name(path);
  // The desktop is asked first, without the lock; the lock only when that does not settle it.
  if (folded.empty() || !backend_->view_holds_key(folded, true)) {
    // Held only for this check and released on return; the key handed out takes its own lock for
    // each operation.
    auto lock = backend_->lock(false);
    if (!lock) return fail(std::move(lock.error()));
    auto exists = backend_->key_exists(folded);
    if (!exists) return fail(std::move(exists.error()));
    if (!*exists) return fail_registry(kErrorFileNotFound);
  }
  return std::unique_ptr<RegistryKey>(
      std::make_unique<LinuxKey>(backend_, std::string(path), access == Access::kReadWrite));
}

Result<std::unique_ptr<RegistryKey>> LinuxRegistry::create_key(std::string_view path) {
  if (!registry_path_parts(path)) return fail_registry(kErrorInvalidParameter);
  auto lock = backend_->lock(true);
  if (!lock) return fail(std::move(lock.error()));
  auto store = backend_->load();
  if (!store) return fail(std::move(store.error()));
  // An existing key is simply opened, without a write. Views are not consulted, so a key known
  // only through a view gets its place in the file here.
  if (add_key(*store, path)) {
    if (auto saved = backend_->save(*store); !saved) return fail(std::move(saved.error()));
  }
  return std::unique_ptr<RegistryKey>(
      std::make_unique<LinuxKey>(backend_, std::string(path), true));
}

void LinuxRegistry::notify_association_changed() {
  const auto& tool = backend_->options.update_desktop_database;
  const auto folder = backend_->options.places.data_home / "applications";
  std::error_code ec;
  // Without the folder there are no entries to index, and a relative tool path is refused rather
  // than looked up.
  if (tool.empty() || !tool.is_absolute() || !std::filesystem::is_regular_file(tool, ec) ||
      !std::filesystem::is_directory(folder, ec)) {
    return;
  }
  // The outcome cannot change anything: the entries are written, and desktops that do not
  // read the cache find them anyway.
  (void)backend_->processes.run_with_timeout(tool, {tool.string(), "-q", folder.string()},
                                             kToolLimit);
}

LinuxRegistryOptions user_registry_options(const std::optional<std::filesystem::path>& roaming,
                                           const std::string& identifier,
                                           const std::string& product_name,
                                           const std::string& mailto_prog_id) {
  LinuxRegistryOptions options;
  if (roaming) options.store_folder = *roaming / identifier;
  auto& places = options.places;
  places.data_home = g_get_user_data_dir();
  places.config_home = g_get_user_config_dir();
  for (const gchar* const* dir = g_get_system_data_dirs(); dir != nullptr && *dir != nullptr;
       ++dir) {
    places.data_dirs.emplace_back(*dir);
  }
  for (const gchar* const* dir = g_get_system_config_dirs(); dir != nullptr && *dir != nullptr;
       ++dir) {
    places.config_dirs.emplace_back(*dir);
  }
  // The order is kept, as it is the order of preference: "ubuntu:GNOME" gives "ubuntu", then
  // "gnome". Names are lowered because desktop-specific lists are named that way, as in
  // gnome-mimeapps.list.
  if (const char* desktops = g_getenv("XDG_CURRENT_DESKTOP"); desktops != nullptr) {
    std::string_view rest(desktops);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      std::string name(rest.substr(0, colon));
      for (auto& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      // A name that could leave the folder is not a desktop's name.
      if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..") {
        places.desktops.push_back(std::move(name));
      }
      // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would take nothing away and
      // the last name would repeat forever.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  places.identifier = identifier;
  places.product_name = product_name;
  places.mailto_prog_id = mailto_prog_id;
  // The lambda captures its own result of mime_places() instead of pointing into `options`, which
  // is moved into the backend later. Changes made to `places` afterwards do not reach it.
  places.current_mailto_handler = [mime = places.mime_places()] {
    return desktop_mailto_handler(mime);
  };
  options.update_desktop_database = "/usr/bin/update-desktop-database";
  return options;
}

HandlerLookup desktop_mailto_handler(const MimeAppsPlaces& places) {
  // The lists and caches GIO reads, and every entry they name for mailto links.
  std::vector<std::filesystem::path> files = mimeapps_lists(places);
  const auto folders = applications_folders(places);
  for (const auto& folder : folders) {
    files.push_back(folder / "defaults.list");
    files.push_back(folder / "mimeinfo.cache");
  }
  std::vector<std::string> ids;
  for (const auto& file : files) {
    auto text = read_desktop_file(file);
    // An unreadable list ends the look-up before GIO is asked; an absent one is merely skipped.
    if (!text) return fail(std::move(text.error()));
    if (*text) {
      auto named = ids_listed_anywhere(**text, kMailtoType);
      ids.insert(ids.end(), named.begin(), named.end());
    }
  }
  // Each id is checked in every folder, not just the first that has it, because which of them GIO
  // will open is not known here.
  for (const auto& id : ids) {
    if (id.find('/') != std::string::npos || id == "." || id == "..") continue;
    for (const auto& folder : folders) {
      // An id names a file in the folder, or one in a subfolder with its first dash as the
      // separator ("vendor-app.desktop" as vendor/app.desktop).
      if (auto checked = check_desktop_file(folder / id); !checked) {
        return fail(std::move(checked.error()));
      }
      if (const auto dash = id.find('-'); dash != std::string::npos && dash > 0) {
        if (auto checked = check_desktop_file(folder / id.substr(0, dash) / id.substr(dash + 1));
            !checked) {
          return fail(std::move(checked.error()));
        }
      }
    }
  }
  GObjectPtr<GAppInfo> info(g_app_info_get_default_for_uri_scheme("mailto"));
  // No handler is a successful empty answer, unlike the errors above: the mailto view goes ahead
  // with its first write on the former and refuses it on the latter.
  if (!info) return std::optional<std::string>();
  // The id belongs to `info`, so it is copied into a string before the pointer lets go of the
  // object.
  const char* id = g_app_info_get_id(info.get());
  if (id == nullptr) return std::optional<std::string>();
  return std::optional<std::string>(id);
}

}  // namespace quelt::platform::linux_adapter
