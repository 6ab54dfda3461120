// Events to pages: a named event with a JSON payload, run through the bridge's dispatcher in
// each target window whose page the core admits to events.

#include "context/command_authority.hpp"
#include "platform/linux/page_bridge_linux.hpp"
#include "platform/linux/shell_host_linux.hpp"
#include "platform/linux/window_linux.hpp"
#include "util/json_write.hpp"

namespace quelt::platform::linux_adapter {

Status GtkShellHost::emit(std::string_view event, std::string_view payload_json,
                          std::string_view target) {
  std::string event_json;
  json::append_string(event_json, event);
  const std::string script = event_dispatch_script(event_json, payload_json);
  for (auto& [label, window] : windows_) {
    if (!target.empty() && label != target) {
      continue;
    }
    if (auto url = window->page_url(); url && context::may_receive_events(*url)) {
      (void)window->eval_script(script);
    }
  }
  return {};
}

}  // namespace quelt::platform::linux_adapter
