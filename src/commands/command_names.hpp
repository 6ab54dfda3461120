/*
 * Gives each command one number that serves as its CommandId, its position in kCommands and its
 * slot in the tables that CommandTable keeps. find_command turns a name into that number, and
 * command_info turns the number back into the name and the expected kind. CommandTable looks names
 * up while it places its rows at start-up and again for each request, and check_command_rows
 * compares every row with the entry found here. The enum, the table and the count therefore have
 * to change together and in the same order.
 */
#pragma once
// The fixed table of the program's 57 commands: names, kinds and the exact name lookup.
//
// Names are matched byte for byte: case-sensitive, no trimming, no prefix or suffix matches.
// The lookup allocates nothing; the length of the name alone selects the few names it is
// compared with.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quelt::commands {

// Handler and inline commands answer on the calling (main) thread before dispatch returns;
// task commands answer later from a task of the asynchronous runtime.
enum class CommandKind : std::uint8_t { kHandler, kInline, kTask };

// No enumerator has an explicit value, so each one is its distance from the first. Inserting or
// moving one shifts all that follow, and its entry in kCommands has to move to the same place;
// otherwise command_info answers with the entry of another command. The one-byte type leaves room
// for 256 values.
enum class CommandId : std::uint8_t {
  kFrontendReady,
  kFrontendPainted,
  kSetTrayVisible,
  kSetTrayTooltip,
  kSetTrayLabels,
  kSetCloseToTray,
  kSetHideDockOnClose,
  kHideDockOnCloseSupported,
  kSetContentProtection,
  kPrintWebview,
  kSetUnreadBadge,
  kSetStartMinimized,
  kLaunchAtLoginStatus,
  // The kind comes from the table entry and cannot be told from the name: kLaunchAtLoginStatus is
  // a handler command, this one is a task command. A status call dispatched right after this one
  // may therefore be answered first.
  kSetLaunchAtLogin,
  kGetInterfaceZoom,
  kSetInterfaceZoom,
  kOpenExternalUrl,
  kSetDefaultMailApp,
  kClearDefaultMailApp,
  kDefaultMailAppStatus,
  kTakePendingMailto,
  kTakePendingNotificationOpen,
  kShowMailNotification,
  kClearMailNotifications,
  kRevealDownload,
  kOpenDownload,
  kFetchTranslationAsset,
  kDeviceHttpRequest,
  kSyncSocketOpen,
  // Opening is a task command, while sending and closing are handler commands. Dispatch of the
  // open call returns before its task has ended, so a send that follows at once can run before the
  // open call is answered.
  kSyncSocketSend,
  kSyncSocketClose,
  kCryptoHmacSign,
  kCryptoAesGcmEncrypt,
  kCryptoAesGcmDecrypt,
  kCryptoHkdf,
  kCryptoPbkdf2,
  kDeviceGetPubkeys,
  kDeviceSetId,
  kDeviceUnsealVaultEnvelope,
  kDeviceSignChallenge,
  kDeviceGetStoredPassphrase,
  kDevicePinSealStoredPassphrase,
  kDevicePinRestoreStoredPassphrase,
  kDeviceAuthStoreGet,
  kDeviceAuthStoreSet,
  kDeviceAuthStoreClear,
  kDeviceRefreshTokenGet,
  kDeviceRefreshTokenSet,
  kDeviceRefreshTokenRemove,
  kDeviceRefreshTokenClear,
  kDeviceSealLocalSecret,
  kDeviceOpenLocalSecret,
  kDeviceForgetAccount,
  kDeviceClearSession,
  kDeviceClearIdentity,
  kWebkitSandboxStatus,
  // The last value is 56, one below kCommandCount. A command added after it needs a count of 58
  // and a 58th table entry.
  kResetWebkitCryptoKeychain,
};

// One entry of the fixed table, holding what a command is. How it runs is kept apart, in the
// CommandRow that carries the same name.
struct CommandInfo {
  // A view that owns no characters. The entries of kCommands point at string literals, so their
  // names stay valid for the whole run.
  std::string_view name;
  // check_command_rows requires the row to state this same kind. Handler and inline rows both hold
  // a SyncRunner, so between those two the stated kind is the only thing that can differ; a task
  // entry also requires a TaskRunner.
  CommandKind kind;
  // check_command_rows uses this as an index when it looks for commands without a row. Two entries
  // with the same id would hide the id that is left out.
  CommandId id;
};

// Sizes kCommands as well as the arrays indexed by CommandId. With more entries than this the
// table does not compile. With fewer it does: the rest are filled with an empty name, kHandler and
// the id 0, and as slot 0 belongs to frontend_ready, the search for missing rows would not notice.
inline constexpr std::size_t kCommandCount = 57;
// The length of "crypto_hkdf". A shorter name, the empty one included, cannot be in the table; a
// new command with a shorter name has to lower this.
inline constexpr std::size_t kShortestName = 11;
// The length of "device_pin_restore_stored_passphrase". A longer new name has to raise this.
inline constexpr std::size_t kLongestName = 36;

// In table order; the entry at position i has the id i.
inline constexpr std::array<CommandInfo, kCommandCount> kCommands = {{
    CommandInfo{"frontend_ready", CommandKind::kInline, CommandId::kFrontendReady},
    CommandInfo{"frontend_painted", CommandKind::kInline, CommandId::kFrontendPainted},
    CommandInfo{"set_tray_visible", CommandKind::kHandler, CommandId::kSetTrayVisible},
    CommandInfo{"set_tray_tooltip", CommandKind::kHandler, CommandId::kSetTrayTooltip},
    CommandInfo{"set_tray_labels", CommandKind::kInline, CommandId::kSetTrayLabels},
    CommandInfo{"set_close_to_tray", CommandKind::kInline, CommandId::kSetCloseToTray},
    CommandInfo{"set_hide_dock_on_close", CommandKind::kInline, CommandId::kSetHideDockOnClose},
    CommandInfo{"hide_dock_on_close_supported", CommandKind::kInline,
                CommandId::kHideDockOnCloseSupported},
    CommandInfo{"set_content_protection", CommandKind::kInline, CommandId::kSetContentProtection},
    CommandInfo{"print_webview", CommandKind::kInline, CommandId::kPrintWebview},
    CommandInfo{"set_unread_badge", CommandKind::kInline, CommandId::kSetUnreadBadge},
    CommandInfo{"set_start_minimized", CommandKind::kHandler, CommandId::kSetStartMinimized},
    CommandInfo{"launch_at_login_status", CommandKind::kHandler, CommandId::kLaunchAtLoginStatus},
    CommandInfo{"set_launch_at_login", CommandKind::kTask, CommandId::kSetLaunchAtLogin},
    CommandInfo{"get_interface_zoom", CommandKind::kHandler, CommandId::kGetInterfaceZoom},
    CommandInfo{"set_interface_zoom", CommandKind::kHandler, CommandId::kSetInterfaceZoom},
    CommandInfo{"open_external_url", CommandKind::kTask, CommandId::kOpenExternalUrl},
    CommandInfo{"set_default_mail_app", CommandKind::kTask, CommandId::kSetDefaultMailApp},
    CommandInfo{"clear_default_mail_app", CommandKind::kTask, CommandId::kClearDefaultMailApp},
    CommandInfo{"default_mail_app_status", CommandKind::kTask, CommandId::kDefaultMailAppStatus},
    CommandInfo{"take_pending_mailto", CommandKind::kInline, CommandId::kTakePendingMailto},
    CommandInfo{"take_pending_notification_open", CommandKind::kInline,
                CommandId::kTakePendingNotificationOpen},
    CommandInfo{"show_mail_notification", CommandKind::kTask, CommandId::kShowMailNotification},
    CommandInfo{"clear_mail_notifications", CommandKind::kTask, CommandId::kClearMailNotifications},
    CommandInfo{"reveal_download", CommandKind::kTask, CommandId::kRevealDownload},
    CommandInfo{"open_download", CommandKind::kTask, CommandId::kOpenDownload},
    CommandInfo{"fetch_translation_asset", CommandKind::kTask, CommandId::kFetchTranslationAsset},
    CommandInfo{"device_http_request", CommandKind::kTask, CommandId::kDeviceHttpRequest},
    CommandInfo{"sync_socket_open", CommandKind::kTask, CommandId::kSyncSocketOpen},
    CommandInfo{"sync_socket_send", CommandKind::kHandler, CommandId::kSyncSocketSend},
    CommandInfo{"sync_socket_close", CommandKind::kHandler, CommandId::kSyncSocketClose},
    CommandInfo{"crypto_hmac_sign", CommandKind::kHandler, CommandId::kCryptoHmacSign},
    CommandInfo{"crypto_aes_gcm_encrypt", CommandKind::kHandler, CommandId::kCryptoAesGcmEncrypt},
    CommandInfo{"crypto_aes_gcm_decrypt", CommandKind::kHandler, CommandId::kCryptoAesGcmDecrypt},
    CommandInfo{"crypto_hkdf", CommandKind::kHandler, CommandId::kCryptoHkdf},
    CommandInfo{"crypto_pbkdf2", CommandKind::kHandler, CommandId::kCryptoPbkdf2},
    CommandInfo{"device_get_pubkeys", CommandKind::kInline, CommandId::kDeviceGetPubkeys},
    CommandInfo{"device_set_id", CommandKind::kInline, CommandId::kDeviceSetId},
    CommandInfo{"device_unseal_vault_envelope", CommandKind::kInline,
                CommandId::kDeviceUnsealVaultEnvelope},
    CommandInfo{"device_sign_challenge", CommandKind::kInline, CommandId::kDeviceSignChallenge},
    CommandInfo{"device_get_stored_passphrase", CommandKind::kHandler,
                CommandId::kDeviceGetStoredPassphrase},
    CommandInfo{"device_pin_seal_stored_passphrase", CommandKind::kHandler,
                CommandId::kDevicePinSealStoredPassphrase},
    CommandInfo{"device_pin_restore_stored_passphrase", CommandKind::kHandler,
                CommandId::kDevicePinRestoreStoredPassphrase},
    CommandInfo{"device_auth_store_get", CommandKind::kHandler, CommandId::kDeviceAuthStoreGet},
    CommandInfo{"device_auth_store_set", CommandKind::kHandler, CommandId::kDeviceAuthStoreSet},
    CommandInfo{"device_auth_store_clear", CommandKind::kHandler, CommandId::kDeviceAuthStoreClear},
    CommandInfo{"device_refresh_token_get", CommandKind::kHandler,
                CommandId::kDeviceRefreshTokenGet},
    CommandInfo{"device_refresh_token_set", CommandKind::kHandler,
                CommandId::kDeviceRefreshTokenSet},
    CommandInfo{"device_refresh_token_remove", CommandKind::kHandler,
                CommandId::kDeviceRefreshTokenRemove},
    CommandInfo{"device_refresh_token_clear", CommandKind::kHandler,
                CommandId::kDeviceRefreshTokenClear},
    CommandInfo{"device_seal_local_secret", CommandKind::kHandler,
                CommandId::kDeviceSealLocalSecret},
    CommandInfo{"device_open_local_secret", CommandKind::kHandler,
                CommandId::kDeviceOpenLocalSecret},
    CommandInfo{"device_forget_account", CommandKind::kHandler, CommandId::kDeviceForgetAccount},
    CommandInfo{"device_clear_session", CommandKind::kHandler, CommandId::kDeviceClearSession},
    CommandInfo{"device_clear_identity", CommandKind::kHandler, CommandId::kDeviceClearIdentity},
    CommandInfo{"webkit_sandbox_status", CommandKind::kInline, CommandId::kWebkitSandboxStatus},
    CommandInfo{"reset_webkit_crypto_keychain", CommandKind::kInline,
                CommandId::kResetWebkitCryptoKeychain},
}};

// The command with exactly this name, or none.
std::optional<CommandId> find_command(std::string_view name) noexcept;

// A plain array read without a range check, so the id has to be one of the enumerators, as those
// from find_command are. For example kGetInterfaceZoom is 14 and yields the entry at position 14.
// The reference points into the constant table and never dangles.
inline const CommandInfo& command_info(CommandId id) {
  return kCommands[static_cast<std::size_t>(id)];
}

}  // namespace quelt::commands
