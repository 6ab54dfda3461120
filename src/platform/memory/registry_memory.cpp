/*
 * Emulates a registry tree as a flat map from folded path to key, each key holding its values by
 * folded name. Opening or creating a key yields a handle that shares the store and looks its path
 * up again on each operation. Port calls on keys go through enter first, which logs them and may
 * inject a failure before anything is checked or changed. The set-up and inspection methods skip
 * that step. One non-recursive mutex guards it all, and the store's own helpers expect it to be
 * held already.
 */
#include "platform/memory/registry_memory.hpp"

namespace quelt::platform::memory {

struct MemoryRegistry::Store {
  struct Value {
    std::string name;
    RegistryValue value;
  };
  struct Key {
    std::string path;
    std::map<std::string, Value> values;  // by folded name
  };
  struct Rule {
    std::string operation;
    std::string path;                 // folded
    std::optional<std::string> name;  // folded
    std::uint32_t code;
  };

  mutable std::mutex mutex;
  std::map<std::string, Key> keys;  // by folded path
  std::vector<Call> calls;
  std::size_t countdown = 0;  // 0: no pending failure
  std::uint32_t countdown_code = 0;
  std::vector<Rule> rules;
  std::size_t notifications = 0;

  // Records the call and answers the failure injected for it, if any. Lock held.
  std::optional<std::uint32_t> enter(const std::string& operation, std::string_view path,
                                     std::string_view name) {
    calls.push_back(Call{operation, std::string(path), std::string(name)});
    // The countdown is tested before the rules and switches itself off at 0. After fail_call(2),
    // the first call lowers it to 1 and goes on to the rules, the second reaches 0 and fails.
    if (countdown != 0 && --countdown == 0) {
      return countdown_code;
    }
    const std::string folded_path = fold_registry_name(path);
    const std::string folded_name = fold_registry_name(name);
    // The first matching rule in the order added wins, and it stays in force until clear_failures.
    for (const auto& rule : rules) {
      const bool same_operation =
          rule.operation == operation || (rule.operation == "open" && operation == "open-rw");
      // A rule without a name matches its operation on that path whatever value name the call
      // carries.
      if (same_operation && rule.path == folded_path && (!rule.name || *rule.name == folded_name)) {
        return rule.code;
      }
    }
    return std::nullopt;
  }

  // Creates the key and its parents; the path must be valid. Lock held.
  void create(std::string_view path) {
    std::string prefix;
    const auto parts = registry_path_parts(path);
    // Each prefix becomes its own entry, so a path of A, B and C adds A, A\B and A\B\C. Existing
    // entries keep their values and first spelling.
    for (auto part : *parts) {
      if (!prefix.empty()) prefix += '\\';
      prefix += part;
      auto& key = keys[fold_registry_name(prefix)];
      if (key.path.empty()) key.path = prefix;
    }
  }

  Key* find(std::string_view path) {
    auto found = keys.find(fold_registry_name(path));
    return found == keys.end() ? nullptr : &found->second;
  }
};

namespace {

using Store = MemoryRegistry::Store;

// Holds a path rather than a pointer to the key, and the shared store keeps the data alive even
// after the registry object is gone.
class MemoryKey final : public RegistryKey {
 public:
  MemoryKey(std::shared_ptr<Store> store, std::string path, bool writable)
      : store_(std::move(store)), path_(std::move(path)), writable_(writable) {}

  Result<RegistryValue> query_value(std::string_view name) override {
    std::lock_guard<std::mutex> hold(store_->mutex);
    // Comes first so that calls rejected below are logged too, and an injected code takes
    // precedence over the real checks.
    if (auto code = store_->enter("query", path_, name)) return fail_registry(*code);
    if (!valid_registry_value_name(name)) return fail_registry(kErrorInvalidParameter);
    auto* key = store_->find(path_);
    if (key == nullptr) return fail_registry(kErrorFileNotFound);
    auto found = key->values.find(fold_registry_name(name));
    if (found == key->values.end()) return fail_registry(kErrorFileNotFound);
    return found->second.value;
  }

  Status set_value(std::string_view name, RegistryType type,
                   std::span<const std::uint8_t> data) override {
    std::lock_guard<std::mutex> hold(store_->mutex);
    if (auto code = store_->enter("set", path_, name)) return fail_registry(*code);
    // A read-only handle is refused before the name is looked at, so a bad name on it gives access
    // denied, not invalid parameter.
    if (!writable_) return fail_registry(kErrorAccessDenied);
    if (!valid_registry_value_name(name)) return fail_registry(kErrorInvalidParameter);
    auto* key = store_->find(path_);
    if (key == nullptr) return fail_registry(kErrorFileNotFound);
    auto& slot = key->values[fold_registry_name(name)];
    // An overwrite keeps the spelling from the first write, as names that fold alike share one
    // slot.
    if (slot.name.empty()) slot.name = std::string(name);
    slot.value = RegistryValue{type, std::vector<std::uint8_t>(data.begin(), data.end())};
    return {};
  }

  Status delete_value(std::string_view name) override {
    std::lock_guard<std::mutex> hold(store_->mutex);
    if (auto code = store_->enter("delete", path_, name)) return fail_registry(*code);
    if (!writable_) return fail_registry(kErrorAccessDenied);
    auto* key = store_->find(path_);
    // The test stops before erase when the key is missing; a missing key and a missing value give
    // the same code.
    if (key == nullptr || key->values.erase(fold_registry_name(name)) == 0) {
      return fail_registry(kErrorFileNotFound);
    }
    return {};
  }

 private:
  std::shared_ptr<Store> store_;
  std::string path_;
  bool writable_;
};

}  // namespace

MemoryRegistry::MemoryRegistry() : store_(std::make_shared<Store>()) {
  store_->keys[""];  // the user's root always exists
}

Result<std::unique_ptr<RegistryKey>> MemoryRegistry::open_key(std::string_view path,
                                                              Access access) {
  std::lock_guard<std::mutex> hold(store_->mutex);
  const bool writable = access == Access::kReadWrite;
  // The two open modes are logged under separate names, so a rule for open-rw leaves read-only
  // opens working.
  if (auto code = store_->enter(writable ? "open-rw" : "open", path, {})) {
    return fail_registry(*code);
  }
  if (!registry_path_parts(path)) return fail_registry(kErrorInvalidParameter);
  if (store_->find(path) == nullptr) return fail_registry(kErrorFileNotFound);
  return std::unique_ptr<RegistryKey>(
      std::make_unique<MemoryKey>(store_, std::string(path), writable));
}

Result<std::unique_ptr<RegistryKey>> MemoryRegistry::create_key(std::string_view path) {
  std::lock_guard<std::mutex> hold(store_->mutex);
  if (auto code = store_->enter("create", path, {})) return fail_registry(*code);
  if (!registry_path_parts(path)) return fail_registry(kErrorInvalidParameter);
  // An existing key keeps its values, and the handle is writable either way.
  store_->create(path);
  return std::unique_ptr<RegistryKey>(std::make_unique<MemoryKey>(store_, std::string(path), true));
}

// Counted apart from the call log and not subject to injected failures.
void MemoryRegistry::notify_association_changed() {
  std::lock_guard<std::mutex> hold(store_->mutex);
  ++store_->notifications;
}

// Counts port calls from here on; 0 cancels a pending failure, and a later fail_call replaces it.
void MemoryRegistry::fail_call(std::size_t n, std::uint32_t code) {
  std::lock_guard<std::mutex> hold(store_->mutex);
  store_->countdown = n;
  store_->countdown_code = code;
}

void MemoryRegistry::fail_when(std::string operation, std::string path,
                               std::optional<std::string> name, std::uint32_t code) {
  std::lock_guard<std::mutex> hold(store_->mutex);
  store_->rules.push_back(Store::Rule{
      std::move(operation), fold_registry_name(path),
      name ? std::optional<std::string>(fold_registry_name(*name)) : std::nullopt, code});
}

void MemoryRegistry::clear_failures() {
  std::lock_guard<std::mutex> hold(store_->mutex);
  store_->countdown = 0;
  store_->rules.clear();
}

void MemoryRegistry::put(std::string_view path, std::string_view name, RegistryValue value) {
  std::lock_guard<std::mutex> hold(store_->mutex);
  // The path must already be valid, as create relies on it. Creating first gives the lookup below
  // a key to find.
  store_->create(path);
  auto& slot = store_->find(path)->values[fold_registry_name(name)];
  // Unlike set_value, this takes on the new spelling.
  slot.name = std::string(name);
  slot.value = std::move(value);
}

void MemoryRegistry::put_text(std::string_view path, std::string_view name, std::string_view text,
                              RegistryType type) {
  put(path, name, RegistryValue{type, registry_text_bytes(text)});
}

void MemoryRegistry::create(std::string_view path) {
  std::lock_guard<std::mutex> hold(store_->mutex);
  store_->create(path);
}

std::optional<RegistryValue> MemoryRegistry::value(std::string_view path,
                                                   std::string_view name) const {
  std::lock_guard<std::mutex> hold(store_->mutex);
  auto* key = store_->find(path);
  if (key == nullptr) return std::nullopt;
  auto found = key->values.find(fold_registry_name(name));
  if (found == key->values.end()) return std::nullopt;
  return found->second.value;
}

std::optional<std::string> MemoryRegistry::text(std::string_view path,
                                                std::string_view name) const {
  // The value method takes the lock itself; locking here as well would deadlock.
  auto found = value(path, name);
  return found ? registry_text(*found) : std::nullopt;
}

bool MemoryRegistry::key_exists(std::string_view path) const {
  std::lock_guard<std::mutex> hold(store_->mutex);
  return store_->find(path) != nullptr;
}

void MemoryRegistry::erase(std::string_view path, std::string_view name) {
  std::lock_guard<std::mutex> hold(store_->mutex);
  // Removes the value only; the key stays, and a missing key or value is ignored.
  if (auto* key = store_->find(path)) {
    key->values.erase(fold_registry_name(name));
  }
}

std::vector<MemoryRegistry::Call> MemoryRegistry::calls() const {
  std::lock_guard<std::mutex> hold(store_->mutex);
  return store_->calls;
}

void MemoryRegistry::clear_calls() {
  std::lock_guard<std::mutex> hold(store_->mutex);
  store_->calls.clear();
}

std::size_t MemoryRegistry::notifications() const {
  std::lock_guard<std::mutex> hold(store_->mutex);
  return store_->notifications;
}

}  // namespace quelt::platform::memory
