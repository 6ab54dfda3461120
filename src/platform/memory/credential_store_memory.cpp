/*
 * Keeps secrets in a map keyed by service and user, and lets a test make calls fail on demand.
 * Reading, writing and removing each pass through check_faults() first and stop at its error, so a
 * faulted call leaves the entries unchanged. The const accessors go straight to the map and are
 * neither logged nor counted.
 */
#include "platform/memory/credential_store_memory.hpp"

#include "util/utf8.hpp"

namespace quelt::platform::memory {
namespace {

std::unexpected<Error> unreachable(std::string_view why) {
  return fail(std::string(kStoreUnreachablePrefix) + std::string(why), ErrorKind::kUnavailable);
}

std::unexpected<Error> store_failure(std::string_view why) {
  return fail(std::string(kStoreFailurePrefix) + std::string(why), ErrorKind::kIo);
}

}  // namespace

Status MemoryCredentialStore::check_faults(std::string_view operation, std::string_view service,
                                           std::string_view user) {
  // Logging and counting come before any fault, so failed calls count too. With fail_call at 2,
  // the first call passes this check, the second fails and the third passes again, because the
  // count must match exactly.
  calls_.push_back(std::string(operation) + " " + std::string(user));
  ++call_count_;
  if (fail_call && *fail_call == call_count_) {
    return store_failure("injected fault");
  }
  if (unavailable) {
    return unreachable("no secret service on this session");
  }
  if (locked) {
    return unreachable("the keyring is locked");
  }
  if (service.find('\0') != std::string_view::npos || user.find('\0') != std::string_view::npos) {
    return store_failure("a name contains a NUL character");
  }
  return {};
}

Result<std::optional<SecretString>> MemoryCredentialStore::read(std::string_view service,
                                                                std::string_view user) {
  if (auto status = check_faults("read", service, user); !status) {
    return fail(std::move(status.error()));
  }
  auto found = entries_.find(Key(service, user));
  if (found == entries_.end()) {
    return std::optional<SecretString>();
  }
  // The replacement applies only once an entry was found, so a missing one still reads as empty.
  // It also bypasses the UTF-8 check below.
  if (corrupt_reads) {
    return std::optional<SecretString>(SecretString(*corrupt_reads));
  }
  // Writing accepts any bytes; a secret that is not valid UTF-8 is reported only here, and its
  // entry stays in place.
  if (!utf8::is_valid(found->second.secret.view())) {
    return fail(std::string(kStoreSecretNotText), ErrorKind::kIo);
  }
  return std::optional<SecretString>(found->second.secret.clone());
}

Status MemoryCredentialStore::write(std::string_view service, std::string_view user,
                                    std::string_view label, const SecretString& secret) {
  if (auto status = check_faults("write", service, user); !status) {
    return status;
  }
  if (refuse_writes) {
    return store_failure(*refuse_writes);
  }
  if (max_secret_bytes && secret.size() > *max_secret_bytes) {
    return store_failure("secret too large");
  }
  // An existing entry is replaced as a whole, label included. The clone leaves the caller's secret
  // untouched.
  entries_[Key(service, user)] = Entry{secret.clone(), std::string(label)};
  return {};
}

Result<bool> MemoryCredentialStore::remove(std::string_view service, std::string_view user) {
  if (auto status = check_faults("remove", service, user); !status) {
    return fail(std::move(status.error()));
  }
  // Removing an entry that does not exist is a success with the value false, not an error.
  return entries_.erase(Key(service, user)) > 0;
}

bool MemoryCredentialStore::contains(std::string_view service, std::string_view user) const {
  return entries_.contains(Key(service, user));
}

std::string MemoryCredentialStore::secret_for_testing(std::string_view service,
                                                      std::string_view user) const {
  auto found = entries_.find(Key(service, user));
  return found == entries_.end() ? std::string() : std::string(found->second.secret.view());
}

std::string MemoryCredentialStore::label_for_testing(std::string_view service,
                                                     std::string_view user) const {
  auto found = entries_.find(Key(service, user));
  return found == entries_.end() ? std::string() : found->second.label;
}

}  // namespace quelt::platform::memory
