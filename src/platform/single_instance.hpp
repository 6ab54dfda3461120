#pragma once
// One running instance per user: a later launch hands its arguments to the first and ends.

#include <functional>
#include <string>
#include <vector>

#include "platform/process_env.hpp"
#include "util/result.hpp"

namespace quelt::platform {

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // kHandOverFailed: another instance runs, but it could not be reached or did not accept the
  // launch in time; this launch must end without running on its own.
  enum class Role { kPrimary, kHandedOver, kHandOverFailed };
  // Claims the instance for this process, or forwards `args` (program name first) and `cwd`
  // to the running one. As primary, `on_second_instance` later runs on the main thread for
  // every forwarded launch.
  virtual Result<Role> claim_or_forward(
      const std::vector<OsString>& args, const std::string& cwd,
      std::function<void(std::vector<OsString> args, std::string cwd)> on_second_instance) = 0;
  // Gives up the claim (before a restart starts the next process). Idempotent.
  virtual void release() = 0;
};

}  // namespace quelt::platform
