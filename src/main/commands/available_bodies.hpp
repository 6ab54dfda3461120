#pragma once
// The command bodies this build has, gathered in one place: the composition root builds the
// command table with available_command_bodies(), and a feature that lands adds its one line
// in available_bodies.cpp. Every seam left empty answers "<command> is not available in this
// build".

#include "main/commands/command_bodies.hpp"
#include "platform/file_manager.hpp"
#include "platform/notifications.hpp"
#include "platform/system_opener.hpp"

namespace quelt::commands {

CommandBodies available_command_bodies();

// The ports of the desktop-integration commands that only the composition root holds; they
// outlive the runtime's tasks.
struct DesktopIntegrationPorts {
  platform::Notifications& notifications;
  platform::FileManager& file_manager;
  platform::SystemOpener& opener;
};

// Fills show_mail_notification, clear_mail_notifications, reveal_download and open_download.
void add_desktop_integration_bodies(CommandBodies& bodies, DesktopIntegrationPorts ports);

// open_external_url as a task: the checks on the worker, the hand-over to the system's
// handler on the blocking pool (it may block while the handler starts). A blocking job that
// fails abnormally answers the runtime's task text.
runtime::Task<Status> open_external_url_task(runtime::Runtime& runtime, shell::AppHandle app,
                                             std::string url);

}  // namespace quelt::commands
