#pragma once
// An in-memory credential store with fault injection, for headless tests.
//
// Faults (each may be combined with the others; checked in this order):
//   fail_call       the Nth call (1-based, any operation) fails with a store failure
//   unavailable     every call fails: no store on this session
//   locked          every call fails: the store is locked and was not unlocked
//   refuse_writes   writes fail with the given reason; reads and deletes work
//   max_secret_bytes  writes of a longer secret (in bytes) fail
//   corrupt_reads   a read of an existing entry answers this text instead of the secret
// Single-threaded, like the main thread that uses the real store.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/credential_store.hpp"

namespace quelt::platform::memory {

class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<SecretString>> read(std::string_view service,
                                           std::string_view user) override;
  Status write(std::string_view service, std::string_view user, std::string_view label,
               const SecretString& secret) override;
  Result<bool> remove(std::string_view service, std::string_view user) override;

  // Test access to the entries, without faults.
  bool contains(std::string_view service, std::string_view user) const;
  // The stored secret's text; empty when there is no such entry.
  std::string secret_for_testing(std::string_view service, std::string_view user) const;
  std::string label_for_testing(std::string_view service, std::string_view user) const;
  std::size_t size() const { return entries_.size(); }
  // Every call as "<operation> <user>" (never the secret), in order.
  const std::vector<std::string>& calls() const { return calls_; }

  std::optional<int> fail_call;
  bool unavailable = false;
  bool locked = false;
  std::optional<std::string> refuse_writes;
  std::optional<std::size_t> max_secret_bytes;
  std::optional<std::string> corrupt_reads;

 private:
  struct Entry {
    SecretString secret;
    std::string label;
  };
  using Key = std::pair<std::string, std::string>;

  Status check_faults(std::string_view operation, std::string_view service, std::string_view user);

  std::map<Key, Entry> entries_;
  std::vector<std::string> calls_;
  int call_count_ = 0;
};

}  // namespace quelt::platform::memory
