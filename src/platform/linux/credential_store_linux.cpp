#include "platform/linux/credential_store_linux.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>
#include <vector>

#include "platform/linux/gobject_ptr_linux.hpp"
#include "util/utf8.hpp"

namespace quelt::platform::linux_adapter {

struct SecretServiceCredentialStore::Schema {
  SecretSchema schema{};
};

// The service proxy with its encrypted session, kept between calls; the cancellable that ends
// every call at the end of the program; and the prompts the user refused in this launch.
struct SecretServiceCredentialStore::Connection {
  GObjectPtr<SecretService> service;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  SecretServicePrompts prompts;
  Result<SecretService*> get();
};

namespace {

struct SecretValueUnref {
  void operator()(SecretValue* value) const noexcept {
    if (value != nullptr) secret_value_unref(value);
  }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

using HashTablePtr = GHashTablePtr;

// The items a search answered, owned.
class ItemList {
 public:
  ItemList() = default;
  explicit ItemList(GList* list) : list_(list) {}
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ItemList(ItemList&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
  ItemList& operator=(ItemList&& other) noexcept {
    std::swap(list_, other.list_);
    return *this;
  }
  ~ItemList() { g_list_free_full(list_, g_object_unref); }

  bool empty() const { return list_ == nullptr; }
  std::vector<SecretItem*> items() const {
    std::vector<SecretItem*> out;
    for (GList* node = list_; node != nullptr; node = node->next) {
      out.push_back(static_cast<SecretItem*>(node->data));
    }
    return out;
  }

 private:
  GList* list_ = nullptr;
};

std::unexpected<Error> unreachable(std::string_view why) {
  return fail(std::string(kStoreUnreachablePrefix) + std::string(why), ErrorKind::kUnavailable);
}

std::unexpected<Error> store_failure(std::string_view why) {
  return fail(std::string(kStoreFailurePrefix) + std::string(why), ErrorKind::kIo);
}

// The bus or the service cannot be reached, or the store is locked: the Windows store's
// "no logon session" case. Everything else is a failure of the store.
bool is_unreachable(const GError* error) {
  if (error->domain == G_IO_ERROR) {
    return true;  // no session bus address, or the bus refused the connection
  }
  if (error->domain == SECRET_ERROR) {
    return error->code == SECRET_ERROR_IS_LOCKED;
  }
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_FILE_NOT_FOUND:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
      default:
        return false;
    }
  }
  return false;
}

std::unexpected<Error> store_error(GErrorPtr error) {
  if (!error) {
    return store_failure("unknown error");
  }
  g_dbus_error_strip_remote_error(error.get());
  const std::string why = error_text(error.get(), "unknown error");
  return is_unreachable(error.get()) ? unreachable(why) : store_failure(why);
}

std::unexpected<Error> locked() { return unreachable("the keyring is locked"); }

std::unexpected<Error> not_created() { return unreachable("the keyring could not be created"); }

// Names become C strings for libsecret: an embedded NUL would silently name another entry.
Status check_names(std::string_view service, std::string_view user) {
  if (service.find('\0') != std::string_view::npos || user.find('\0') != std::string_view::npos) {
    return store_failure("a name contains a NUL character");
  }
  return {};
}

// The default collection as the store has it now (no prompt): absent, locked or open.
enum class DefaultCollection { kAbsent, kLocked, kOpen };

Result<DefaultCollection> default_collection(SecretService* service, GCancellable* cancellable) {
  GError* error = nullptr;
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error));
  if (error != nullptr) {
    return store_error(GErrorPtr(error));
  }
  if (!collection) {
    return DefaultCollection::kAbsent;
  }
  return secret_collection_get_locked(collection.get()) == FALSE ? DefaultCollection::kOpen
                                                                   : DefaultCollection::kLocked;
}

// Makes sure the default collection, if there is one, is unlocked; asks the desktop to unlock
// it (a prompt) when it is not, unless the user refused that prompt earlier in this launch.
// Answers whether the collection had to be unlocked.
Result<bool> unlock_default_collection(SecretService* service, GCancellable* cancellable,
                                       SecretServicePrompts& prompts) {
  GError* error = nullptr;
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error));
  if (error != nullptr) {
    return store_error(GErrorPtr(error));
  }
  if (!collection || secret_collection_get_locked(collection.get()) == FALSE) {
    return false;
  }
  if (prompts.unlock_refused) {
    return locked();
  }
  GList single{collection.get(), nullptr, nullptr};
  GList* raw_unlocked = nullptr;
  secret_service_unlock_sync(service, &single, cancellable, &raw_unlocked, &error);
  const GObjectListPtr unlocked(raw_unlocked);
  const bool done = unlocked != nullptr;
  if (error != nullptr) {
    return store_error(GErrorPtr(error));
  }
  if (!done) {
    prompts.unlock_refused = true;  // dismissed, or no prompter could be shown
    return locked();
  }
  return true;
}

}  // namespace

SecretServiceCredentialStore::SecretServiceCredentialStore(std::string schema_name)
    : schema_name_(std::move(schema_name)),
      schema_(std::make_unique<Schema>()),
      connection_(std::make_unique<Connection>()) {
  schema_->schema.name = schema_name_.c_str();
  schema_->schema.flags = SECRET_SCHEMA_NONE;
  schema_->schema.attributes[0].name = "service";
  schema_->schema.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
  schema_->schema.attributes[1].name = "user";
  schema_->schema.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
}

SecretServiceCredentialStore::~SecretServiceCredentialStore() = default;

void SecretServiceCredentialStore::interrupt() { g_cancellable_cancel(connection_->cancellable.get()); }

Result<SecretService*> SecretServiceCredentialStore::Connection::get() {
  if (!service) {
    GError* error = nullptr;
    service.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                           SECRET_SERVICE_OPEN_SESSION, cancellable.get(),
                                           &error));
    if (!service) {
      return store_error(GErrorPtr(error));
    }
  }
  return service.get();
}

template <class T>
Result<T> SecretServiceCredentialStore::forget_on_failure(Result<T> result) {
  if (!result) {
    // The daemon may have restarted, taking the session with it: start afresh next time.
    connection_->service.reset();
  }
  return result;
}

namespace {

HashTablePtr attributes(const SecretSchema* schema, std::string_view service,
                        std::string_view user) {
  const std::string service_text(service);
  const std::string user_text(user);
  return HashTablePtr(secret_attributes_build(schema, "service", service_text.c_str(), "user",
                                              user_text.c_str(), nullptr));
}

// The items of one entry, all unlocked; an empty list only when nothing matched in a store
// whose default collection could be searched. Locked items are unlocked with a prompt, unless
// the user refused one earlier in this launch.
Result<ItemList> find_items(SecretService* service, GCancellable* cancellable,
                            SecretServicePrompts& prompts, const SecretSchema* schema,
                            GHashTable* attrs, bool load_secrets) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool may_prompt = !prompts.unlock_refused;
    const auto flags = static_cast<SecretSearchFlags>(
        SECRET_SEARCH_ALL | (may_prompt ? SECRET_SEARCH_UNLOCK : 0) |
        (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    GError* error = nullptr;
    ItemList found(
        secret_service_search_sync(service, schema, attrs, flags, cancellable, &error));
    if (error != nullptr) {
      return store_error(GErrorPtr(error));
    }
    if (!found.empty()) {
      for (SecretItem* item : found.items()) {
        if (secret_item_get_locked(item) != FALSE) {
          if (may_prompt) prompts.unlock_refused = true;
          return locked();
        }
      }
      return found;
    }
    // Nothing matched. Some stores do not search locked collections, so the answer only
    // counts once the collection this program writes to is open.
    auto unlocked = unlock_default_collection(service, cancellable, prompts);
    if (!unlocked) {
      return fail(std::move(unlocked.error()));
    }
    if (!*unlocked) {
      return found;
    }
  }
  return ItemList();
}

}  // namespace

Result<std::optional<SecretString>> SecretServiceCredentialStore::read(std::string_view service,
                                                                       std::string_view user) {
  return forget_on_failure(read_once(service, user));
}

Result<std::optional<SecretString>> SecretServiceCredentialStore::read_once(
    std::string_view service, std::string_view user) {
  if (auto names = check_names(service, user); !names) {
    return fail(std::move(names.error()));
  }
  auto secret_service = connection_->get();
  if (!secret_service) {
    return fail(std::move(secret_service.error()));
  }
  const auto attrs = attributes(&schema_->schema, service, user);
  auto found = find_items(*secret_service, connection_->cancellable.get(), connection_->prompts,
                          &schema_->schema, attrs.get(), true);
  if (!found) {
    return fail(std::move(found.error()));
  }
  if (found->empty()) {
    return std::optional<SecretString>();
  }
  SecretItem* item = found->items().front();
  SecretValuePtr value(secret_item_get_secret(item));
  if (!value) {
    GError* error = nullptr;
    if (secret_item_load_secret_sync(item, connection_->cancellable.get(), &error) == FALSE) {
      return store_error(GErrorPtr(error));
    }
    value.reset(secret_item_get_secret(item));
    if (!value) {
      return store_failure("the secret could not be loaded");
    }
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  const std::string_view text(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  if (!utf8::is_valid(text)) {
    return fail(std::string(kStoreSecretNotText), ErrorKind::kIo);
  }
  return std::optional<SecretString>(SecretString(text));
}

Status SecretServiceCredentialStore::write(std::string_view service, std::string_view user,
                                           std::string_view label, const SecretString& secret) {
  return forget_on_failure(write_once(service, user, label, secret));
}

Status SecretServiceCredentialStore::write_once(std::string_view service, std::string_view user,
                                                std::string_view label,
                                                const SecretString& secret) {
  if (auto names = check_names(service, user); !names) {
    return names;
  }
  auto secret_service = connection_->get();
  if (!secret_service) {
    return fail(std::move(secret_service.error()));
  }
  const auto attrs = attributes(&schema_->schema, service, user);
  const std::string label_text(label);
  // Copied into the library's wiped memory.
  SecretValuePtr value(secret_value_new(secret.empty() ? "" : secret.data(),
                                        static_cast<gssize>(secret.size()), "text/plain"));
  GCancellable* cancellable = connection_->cancellable.get();
  SecretServicePrompts& prompts = connection_->prompts;
  // One prompt per cause and launch: a locked collection is unlocked here (or refused at once
  // when the user refused that before); a missing one is created by the store call below,
  // which asks the user for its password, unless the user refused that before.
  auto unlocked = unlock_default_collection(*secret_service, cancellable, prompts);
  if (!unlocked) {
    return fail(std::move(unlocked.error()));
  }
  auto before = default_collection(*secret_service, cancellable);
  if (!before) {
    return fail(std::move(before.error()));
  }
  if (*before == DefaultCollection::kAbsent && prompts.create_refused) {
    return not_created();
  }
  GError* error = nullptr;
  // Replaces an item with the same attributes.
  if (secret_service_store_sync(*secret_service, &schema_->schema, attrs.get(),
                                SECRET_COLLECTION_DEFAULT, label_text.c_str(), value.get(),
                                cancellable, &error) == FALSE) {
    if (*before == DefaultCollection::kAbsent && !g_cancellable_is_cancelled(cancellable)) {
      auto after = default_collection(*secret_service, cancellable);
      if (after && *after == DefaultCollection::kAbsent) {
        prompts.create_refused = true;
      }
    }
    return store_error(GErrorPtr(error));
  }
  return {};
}

Result<bool> SecretServiceCredentialStore::remove(std::string_view service, std::string_view user) {
  return forget_on_failure(remove_once(service, user));
}

Result<bool> SecretServiceCredentialStore::remove_once(std::string_view service,
                                                       std::string_view user) {
  if (auto names = check_names(service, user); !names) {
    return fail(std::move(names.error()));
  }
  auto secret_service = connection_->get();
  if (!secret_service) {
    return fail(std::move(secret_service.error()));
  }
  const auto attrs = attributes(&schema_->schema, service, user);
  auto found = find_items(*secret_service, connection_->cancellable.get(), connection_->prompts,
                          &schema_->schema, attrs.get(), false);
  if (!found) {
    return fail(std::move(found.error()));
  }
  for (SecretItem* item : found->items()) {
    GError* error = nullptr;
    if (secret_item_delete_sync(item, connection_->cancellable.get(), &error) == FALSE) {
      return store_error(GErrorPtr(error));
    }
  }
  return !found->empty();
}

}  // namespace quelt::platform::linux_adapter
