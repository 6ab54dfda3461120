#pragma once
// The web UI's refresh tokens, one per account, all in one sealed file of the data folder:
// auth_refresh.bin holds the token map's JSON (token_map.hpp) sealed under the wrap key with
// the refresh-token header. An empty map is never written: the file is removed instead.
//
// Each command checks its arguments (the account id by account_id.hpp, then the token: 1 to
// 8,192 bytes, else "invalid auth value"), then takes this object's lock and holds it until
// its answer is ready, so every read-modify-write of the file is one step. When a holder of
// the lock left it by an exception, the lock is poisoned for good and every later command
// answers "poisoned lock: another task failed inside" without touching anything.
//
//   get     the account's token, or nothing (no file, no wrap key, no entry); a file that
//           cannot be read, opened or decoded is reported and left alone
//   set     creates the wrap key if needed; a damaged file (see read_refresh_tokens) is
//           replaced by a map holding only this account, while a file that cannot be read at
//           all (an I/O error) or whose key the store cannot hand out just now is reported and
//           kept, so that a passing fault never costs the other accounts their tokens
//   remove  nothing to do without a file, a key or an entry; a damaged file is removed; a
//           file that cannot be read, or whose key the store cannot hand out, is reported and
//           kept; removing the
//           last entry removes the file and fails with "stored session file could not be
//           removed" when it survives
//   clear   removes the file without reading it (no key needed); fails with "stored session
//           file could not be removed" when it survives
// Other failure texts pass through: the wrap key's, the data folder's, the I/O error texts of
// the file, the sealing and opening texts, the JSON reader's. None of them carries a token.
//
// The device_* functions run the page guard first; the bodies without it are for a command
// row that runs the guard itself. Threads: any; the lock serialises the commands of one object,
// and with them every use of the device context's ports. The lock is not reentrant.

#include <optional>
#include <string_view>

#include "device/refresh_tokens/token_map.hpp"
#include "device/storage/device_context.hpp"
#include "device/storage/wrap_key.hpp"
#include "platform/window.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"
#include "util/secret_bytes.hpp"

namespace quelt::device {

inline constexpr std::string_view kRefreshTokenFileName = "auth_refresh.bin";
inline constexpr std::size_t kRefreshTokenMaxBytes = 8192;
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr std::string_view kRefreshFileSurvived = "stored session file could not be removed";

// The map in auth_refresh.bin; empty when there is no file. Only a failure of kind
// kInvalidInput means a damaged file: read, but larger than any key file, not opening under
// `key` or not decoding. Kind kIo means it could not be reached or read (the data folder, the
// file system); kind kUnavailable ("keychain_unavailable: ...") that it does not open under a
// key taken from device_wrap.key because the store could not be read, so it may well be sealed
// under the key the store holds.
Result<RefreshTokenMap> read_refresh_tokens(DeviceContext& device, const DeviceWrapKey& key);
// Seals and stores the map, or removes the file when the map is empty; see above. A map is
// never sealed under a key that stands in for an unreadable store (keychain_unavailable).
Status write_refresh_tokens(DeviceContext& device, const DeviceWrapKey& key,
                            const RefreshTokenMap& tokens);

class RefreshTokens {
 public:
  // `device` must outlive this object.
  explicit RefreshTokens(DeviceContext& device) : device_(device) {}
  RefreshTokens(const RefreshTokens&) = delete;
  RefreshTokens& operator=(const RefreshTokens&) = delete;

  Result<std::optional<SecretString>> get(std::string_view account_id);
  Status set(std::string_view account_id, const SecretString& token);
  Status remove(std::string_view account_id);
  Status clear();

  Result<std::optional<SecretString>> device_get(platform::Window& caller,
                                                 std::string_view account_id);
  Status device_set(platform::Window& caller, std::string_view account_id,
                    const SecretString& token);
  Status device_remove(platform::Window& caller, std::string_view account_id);
  Status device_clear(platform::Window& caller);

 private:
  struct Unit {};

  DeviceContext& device_;
  Guarded<Unit> lock_;
};

}  // namespace quelt::device
