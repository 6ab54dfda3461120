/*
 * Switches the program's start at sign-in on and off through two registry values of the same name:
 * the command line under the Run key, and the system's approval bytes under a second key. Enabling
 * writes the command and disabling deletes it, and both then clear the approval value; the state
 * read is a combination of the two. The startup refresh rewrites an outdated command but leaves an
 * entry that is off alone. The coroutine makes a change, reads the state afresh and succeeds only
 * when the two agree.
 */
#include "launch_at_login/launch_at_login.hpp"

#include <system_error>

#include "platform/registry_values.hpp"
#include "util/json_write.hpp"

namespace quelt::launch_at_login {
namespace {

using platform::Registry;
using platform::RegistryType;

}  // namespace

std::string LaunchAtLoginStatus::to_json() const {
  return write_launch_at_login_status_json(*this);
}

std::string write_launch_at_login_status_json(const LaunchAtLoginStatus& status) {
  return json::JsonObject{}
      .field("enabled", status.enabled)
      .field("start_minimized", status.start_minimized)
      .field("needs_install", status.needs_install)
      .finish();
}

std::optional<std::string> read_run_command(Registry& registry) {
  auto key = registry.open_key(kRunKey, Registry::Access::kRead);
  if (!key) {
    return std::nullopt;
  }
  auto value = (*key)->query_value(kValueName);
  if (!value) {
    return std::nullopt;
  }
  return platform::registry_text(*value);
}

Result<std::vector<std::uint8_t>> read_run_value(platform::RegistryKey& key) {
  auto value = key.query_value(kValueName);
  if (!value) {
    return fail(std::move(value.error()));
  }
  // Both callers rely on this refusal: for is_launch_at_login_enabled a value of another type
  // counts as no switch, and clear_startup_approval leaves such a value in place.
  if (value->type != RegistryType::kBinary) {
    return platform::fail_registry(platform::kErrorInvalidData);
  }
  return std::move(value->data);
}

Status delete_run_value(platform::RegistryKey& key) { return key.delete_value(kValueName); }

bool is_launch_at_login_enabled(Registry& registry) {
  // Without a readable command there is nothing to start, so the approval value is not even looked
  // at.
  if (!read_run_command(registry)) {
    return false;
  }
  auto key = registry.open_key(kApprovalKey, Registry::Access::kRead);
  if (!key) {
    return true;
  }
  auto bytes = read_run_value(**key);
  // The check for an empty value has to come before the first byte is read below.
  if (!bytes || bytes->empty()) {
    return true;
  }
  // Only the lowest bit decides: 0x02 & 0x01 is 0, so the entry is on; 0x03 & 0x01 is 1, so it is
  // off.
  return ((*bytes)[0] & 0x01U) == 0;
}

void clear_startup_approval(Registry& registry) {
  auto key = registry.open_key(kApprovalKey, Registry::Access::kReadWrite);
  // The key here is the approval key, although the helper's name speaks of the Run value; both
  // keys use the same value name.
  if (!key || !read_run_value(**key)) {
    return;
  }
  (void)delete_run_value(**key);
}

Status enable_launch_at_login(Registry& registry, platform::ProcessEnv& process) {
  auto command = login_command_line(process);
  if (!command) {
    return fail(std::move(command.error()));
  }
  auto key = registry.create_key(kRunKey);
  if (!key) {
    return fail(std::move(key.error()));
  }
  const auto data = platform::registry_text_bytes(*command);
  // A failed write returns before the approval value is touched, so the user's switch stays as it
  // was.
  if (auto written = (*key)->set_value(kValueName, RegistryType::kString, data); !written) {
    return written;
  }
  clear_startup_approval(registry);  // the Run key is still open, as the system expects
  return {};
}

Status disable_launch_at_login(Registry& registry) {
  if (auto key = registry.open_key(kRunKey, Registry::Access::kReadWrite)) {
    auto value = (*key)->query_value(kValueName);
    // A value that is not text is left in place; it already counts as off when the state is read.
    if (value && platform::registry_text(*value)) {
      if (auto deleted = delete_run_value(**key); !deleted) {
        return deleted;
      }
    }
  }
  // Reached also when there was no command to delete; after a failed delete the approval value is
  // kept.
  clear_startup_approval(registry);
  return {};
}

void refresh_launch_at_login(Registry& registry, platform::ProcessEnv& process) {
  // This test keeps the refresh from undoing the user's choice, since enabling also clears the
  // approval value.
  if (!is_launch_at_login_enabled(registry)) {
    return;
  }
  const auto command = login_command_line(process);
  if (!command) {
    return;
  }
  // The stored command differs when, for example, the program now runs from another folder; when
  // it is the same, nothing is written.
  if (const auto stored = read_run_command(registry); stored && *stored == *command) {
    return;
  }
  (void)enable_launch_at_login(registry, process);
}

void refresh_launch_at_login_at_startup(Registry& registry, platform::ProcessEnv& process) {
  refresh_launch_at_login(registry, process);
}

Status set_launch_at_login_blocking(Registry& registry, platform::ProcessEnv& process,
                                    bool enabled) {
  return enabled ? enable_launch_at_login(registry, process) : disable_launch_at_login(registry);
}

runtime::Task<Result<LaunchAtLoginStatus>> set_launch_at_login(runtime::Runtime& runtime,
                                                               LaunchAtLoginPorts ports,
                                                               bool enabled,
                                                               std::optional<std::string> reason) {
  reason.reset();  // accepted and checked by the caller; it changes nothing
  // Bound to a named local before the co_await (see runtime.hpp on g++ 12).
  auto change = [&registry = ports.registry, &process = ports.process, enabled] {
    return set_launch_at_login_blocking(registry, process, enabled);
  };
  auto changed = co_await runtime.run_blocking(std::move(change));
  // One check covers both a change that failed and a body that the pool could not complete.
  if (!changed) {
    co_return fail(std::move(changed.error()));
  }
  // The read-back waits on the registry's lock and the disk as the change did: on the blocking
  // pool too, never on a worker that others wait for.
  auto read_back = [&registry = ports.registry, read_start_minimized = ports.read_start_minimized] {
    LaunchAtLoginStatus status;
    status.enabled = is_launch_at_login_enabled(registry);
    // An empty std::function throws when called, so a missing reader counts as not minimized.
    status.start_minimized = read_start_minimized && read_start_minimized();
    status.needs_install = false;
    return status;
  };
  auto read = co_await runtime.run_blocking(std::move(read_back));
  if (!read) {
    co_return fail(std::move(read.error()));
  }
  const LaunchAtLoginStatus status = *read;
  // This catches, for example, an overlapping writer that switched the entry off between the
  // change and the read-back.
  if (status.enabled != enabled) {
    co_return fail("the system did not keep the change", ErrorKind::kIo);
  }
  co_return status;
}

}  // namespace quelt::launch_at_login
