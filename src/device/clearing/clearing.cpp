/*
 * Removes stored secrets in three scopes: the session, one account, or the whole device identity.
 * Each operation records what a removal left behind and carries on, so one locked file or store
 * does not keep the remaining secrets in place. Survivors joins the records into a single status
 * at the end. The session and account operations finish by saving the identity without its device
 * id, while the identity operation deletes it.
 */
#include "device/clearing/clearing.hpp"

#include <vector>

#include "device/auth_slots/auth_slots.hpp"
#include "device/identity/store/identity_store.hpp"
#include "device/page_guard/page_guard.hpp"
#include "device/storage/key_files.hpp"
#include "device/storage/wrap_key.hpp"
#include "util/uuid.hpp"

namespace quelt::device {
namespace {

// What survived a clearing step, in the order the steps ran.
class Survivors {
 public:
  void add(std::string what) { parts_.push_back(std::move(what)); }
  bool empty() const { return parts_.empty(); }
  // The reply: the survivors, then the outcome of the identity step.
  Status reply(Status identity_step) const {
    // With no survivors the identity step's status passes through unchanged, error kind included.
    // Otherwise the result is a kIo failure, and a failed identity step adds its text last: one
    // survivor "a" and a step failing with "b" give "a; b".
    if (parts_.empty()) {
      return identity_step;
    }
    std::string text;
    for (const auto& part : parts_) {
      text.append(text.empty() ? "" : "; ").append(part);
    }
    if (!identity_step) {
      text.append("; ").append(identity_step.error().text);
    }
    return fail(std::move(text), ErrorKind::kIo);
  }

 private:
  std::vector<std::string> parts_;
};

// The identity, kept with its keys, bound to no account; nothing to do without one.
Status unbind_identity(DeviceContext& device, std::optional<StoredIdentity> identity) {
  if (!identity) {
    return {};
  }
  identity->device_id.reset();
  return save_device_identity(device, *identity);
}

}  // namespace

Status clear_session(DeviceContext& device) {
  Survivors survivors;
  if (auto slots = clear_auth_slots(device); !slots) {
    survivors.add(slots.error().text);
  }
  if (!remove_passphrase_files(device)) {
    survivors.add("stored passphrases could not be removed");
  }
  // An identity that cannot be loaded cannot be unbound either, but the reply still carries what
  // the earlier steps left behind.
  auto identity = load_device_identity(device);
  if (!identity) {
    return survivors.reply(fail(std::move(identity.error())));
  }
  return survivors.reply(unbind_identity(device, std::move(*identity)));
}

Status forget_account(DeviceContext& device, std::string_view device_id) {
  // The parsed bytes name the passphrase file and the parsed id is compared with the bound one, so
  // nothing can be removed before the text is known to be a UUID.
  auto id = parse_uuid(device_id);
  if (!id) {
    return fail(std::move(id.error()));
  }
  Survivors survivors;
  if (auto path = device_passphrase_file_path(device, id->bytes); path) {
    if (!remove_file_securely(device, *path)) {
      survivors.add("stored passphrase could not be removed");
    }
  }
  auto identity = load_device_identity(device);
  if (!identity) {
    return survivors.reply(fail(std::move(identity.error())));
  }
  // An identity bound to no account has an empty device_id, which compares unequal to every id, so
  // it ends here as well and is not saved again.
  if (!*identity || (*identity)->device_id != *id) {
    return survivors.reply({});
  }
  // The device-wide file of older installations belongs to the bound account.
  if (auto legacy = passphrase_file_path(device); legacy) {
    // The removal stands first in the condition so that it runs even when a survivor is already
    // recorded. The second test only keeps the same text from appearing twice.
    if (!remove_file_securely(device, *legacy) && survivors.empty()) {
      survivors.add("stored passphrase could not be removed");
    }
  }
  return survivors.reply(unbind_identity(device, std::move(*identity)));
}

Status clear_identity(DeviceContext& device) {
  // The slots' credentials count with the other credentials: a locked store keeps them while
  // every file goes.
  std::vector<std::string> keys_left;
  bool files_gone = true;
  for (auto& left : clear_auth_slot_homes(device)) {
    if (left.credential) {
      keys_left.push_back(std::move(left.what));
    } else {
      files_gone = false;
    }
  }
  // The call stands to the left of && here and in the lines below. With files_gone first, one
  // earlier failure would short-circuit the remaining removals.
  files_gone = remove_passphrase_files(device) && files_gone;
  if (auto identity_file = identity_file_path(device); identity_file) {
    files_gone = remove_file_securely(device, *identity_file) && files_gone;
    // The file set aside lies in the same directory as the identity file, so its path is derived
    // from that one.
    files_gone =
        remove_file_securely(device, identity_file->parent_path() / kUnreadableIdentityFileName) &&
        files_gone;
  }
  if (auto deleted = delete_keychain_entry(device, kIdentityCredentialUser); !deleted) {
    keys_left.push_back(deleted.error().text);
  }
  if (auto wrap_file = wrap_key_file_path(device); wrap_file) {
    if (!remove_file_securely(device, *wrap_file)) {
      keys_left.push_back(std::string(kWrapKeyFileName) + " could not be removed");
    }
  }
  if (auto deleted = delete_keychain_entry(device, kWrapKeyUser); !deleted) {
    keys_left.push_back(deleted.error().text);
  }

  Survivors survivors;
  if (!files_gone) {
    survivors.add("device files could not be removed");
  }
  if (!keys_left.empty()) {
    std::string text = "device keys could not be removed: ";
    for (std::size_t i = 0; i < keys_left.size(); ++i) {
      // Keys are joined by ", " inside one survivor, while reply separates survivors by "; ".
      // Leftover files and two keys "x" and "y" give "device files could not be removed; device
      // keys could not be removed: x, y".
      text.append(i == 0 ? "" : ", ").append(keys_left[i]);
    }
    survivors.add(std::move(text));
  }
  // There is no identity to unbind after this, so a success is passed for that step and the
  // survivors alone decide the outcome.
  return survivors.reply({});
}

Status device_clear_session(DeviceContext& device, platform::Window& caller) {
  if (auto allowed = require_main_app_page(caller); !allowed) {
    return allowed;
  }
  return clear_session(device);
}

Status device_forget_account(DeviceContext& device, platform::Window& caller,
                             std::string_view device_id) {
  if (auto allowed = require_main_app_page(caller); !allowed) {
    return allowed;
  }
  return forget_account(device, device_id);
}

Status device_clear_identity(DeviceContext& device, platform::Window& caller) {
  if (auto allowed = require_main_app_page(caller); !allowed) {
    return allowed;
  }
  return clear_identity(device);
}

}  // namespace quelt::device
