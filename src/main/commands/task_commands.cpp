// The task commands: started by the dispatcher on a worker thread, they read their parameters,
// await their body and reply when it ends. The body's outcome is bound to a local before it is
// written (see runtime.hpp on g++ 12 and co_await expressions).

#include "main/commands/commands.hpp"

namespace quelt::commands {

using runtime::Runtime;
using runtime::Task;

// The references are held across the await. `call` is kept alive by the dispatcher's task, while
// `bodies` and `runtime` must last as long as the task does.
Task<void> run_open_external_url(const CommandBodies& bodies, Runtime& runtime, Call& call) {
  // An owned handle is taken, not `call.app()`, because it is moved into the body and has to last
  // while that is suspended.
  shell::AppHandle app = call.app_handle();
  std::string url = call.string("url");
  // Leaving here starts no body. The `co_return` gives the dispatcher a normal end, so its failure
  // callback is not what answers the page.
  if (!call.parameters_ok() || !call.available(bodies.open_external_url)) {
    co_return;
  }
  auto outcome = co_await bodies.open_external_url(runtime, std::move(app), std::move(url));
  call.reply(written(std::move(outcome), write_null));
}

Task<void> run_fetch_translation_asset(const CommandBodies& bodies, Runtime& runtime, Call& call) {
  std::string name = call.string("name");
  if (!call.parameters_ok() || !call.available(bodies.fetch_translation_asset)) {
    co_return;
  }
  auto outcome = co_await bodies.fetch_translation_asset(runtime, std::move(name));
  // `reply_bytes` takes the whole outcome, failure included, so no writer is needed.
  call.reply_bytes(std::move(outcome));
}

Task<void> run_device_http_request(const CommandBodies& bodies, Runtime& runtime, Call& call) {
  std::string url = call.string("url");
  std::string method = call.string("method");
  // Body and headers may both be left out, as for a plain GET. Only `url` and `method` are
  // required.
  auto body = call.optional_string("body");
  auto headers = call.optional_text_map("headers");
  if (!call.parameters_ok() || !call.available(bodies.device_http_request)) {
    co_return;
  }
  auto outcome = co_await bodies.device_http_request(runtime, std::move(url), std::move(method),
                                                     std::move(body), std::move(headers));
  // An HTTP error status is still a success of the command: a 404 arrives as a record with
  // `status` 404. Only an error in the body's result makes the call fail.
  call.reply(written(std::move(outcome),
                     [](const DeviceHttpResponse& response) { return write_record(response); }));
}

Task<void> run_sync_socket_open(const CommandBodies& bodies, Runtime& runtime, Call& call) {
  auto window = call.window();
  shell::AppHandle app = call.app_handle();
  // The sockets are dereferenced only after the check below, because the lookup can fail. The
  // state is not copied, so it must outlive the await.
  auto* sockets = call.state<sync_socket::SyncSockets>(kSocketsParam);
  std::string url = call.string("url");
  if (!call.parameters_ok() || !call.available(bodies.sync_socket_open)) {
    co_return;
  }
  auto outcome = co_await bodies.sync_socket_open(runtime, std::move(window), std::move(app),
                                                  *sockets, std::move(url));
  // The id must not pass through a double: 9007199254740993 would come out as 9007199254740992 and
  // name another socket.
  call.reply(written(std::move(outcome), write_id));
}

Task<void> run_set_default_mail_app(const CommandBodies& bodies, Runtime& runtime, Call& call) {
  shell::AppHandle app = call.app_handle();
  // The app handle is the only thing read, so there is no `parameters_ok` check, just the one for
  // the body.
  if (!call.available(bodies.set_default_mail_app)) {
    co_return;
  }
  auto outcome = co_await bodies.set_default_mail_app(runtime, std::move(app));
  // `write_enum` has a single overload, so it can be passed by name, unlike `write_record`.
  call.reply(written(std::move(outcome), write_enum));
}

Task<void> run_clear_default_mail_app(const CommandBodies& bodies, Runtime& runtime, Call& call) {
  shell::AppHandle app = call.app_handle();
  if (!call.available(bodies.clear_default_mail_app)) {
    co_return;
  }
  auto outcome = co_await bodies.clear_default_mail_app(runtime, std::move(app));
  call.reply(written(std::move(outcome), write_enum));
}

// A query in form, yet it runs as a task like the set and clear commands, so its reply too arrives
// after dispatch has returned.
Task<void> run_default_mail_app_status(const CommandBodies& bodies, Runtime& runtime, Call& call) {
  shell::AppHandle app = call.app_handle();
  if (!call.available(bodies.default_mail_app_status)) {
    co_return;
  }
  auto outcome = co_await bodies.default_mail_app_status(runtime, std::move(app));
  call.reply(written(std::move(outcome),
                     [](const DefaultMailStatus& status) { return write_record(status); }));
}

Task<void> run_show_mail_notification(const CommandBodies& bodies, Runtime& runtime, Call& call) {
  shell::AppHandle app = call.app_handle();
  std::string title = call.string("title");
  std::string body = call.string("body");
  // Without an `emailId` the notification is still shown, and the body gets no message to tie it
  // to.
  auto email_id = call.optional_string("emailId");
  if (!call.parameters_ok() || !call.available(bodies.show_mail_notification)) {
    co_return;
  }
  auto outcome = co_await bodies.show_mail_notification(runtime, std::move(app), std::move(title),
                                                        std::move(body), std::move(email_id));
  call.reply(written(std::move(outcome), write_null));
}

Task<void> run_clear_mail_notifications(const CommandBodies& bodies, Runtime& runtime, Call& call) {
  shell::AppHandle app = call.app_handle();
  if (!call.available(bodies.clear_mail_notifications)) {
    co_return;
  }
  // Takes no filter such as an email id, so the page cannot ask for a single notification to be
  // cleared.
  auto outcome = co_await bodies.clear_mail_notifications(runtime, std::move(app));
  call.reply(written(std::move(outcome), write_null));
}

Task<void> run_reveal_download(const CommandBodies& bodies, Runtime& runtime, Call& call) {
  // Read before `id`, so a missing state is reported ahead of a bad argument. The pointer is used
  // only once both are known to be good.
  auto* downloads = call.state<downloads::CompletedDownloads>();
  std::string id = call.string("id");
  if (!call.parameters_ok() || !call.available(bodies.reveal_download)) {
    co_return;
  }
  // The id comes from the page and is not looked up here. Resolving it against the completed
  // downloads, and failing for an unknown one, is left to the body.
  auto outcome = co_await bodies.reveal_download(runtime, *downloads, std::move(id));
  call.reply(written(std::move(outcome), write_null));
}

Task<void> run_open_download(const CommandBodies& bodies, Runtime& runtime, Call& call) {
  shell::AppHandle app = call.app_handle();
  auto* downloads = call.state<downloads::CompletedDownloads>();
  std::string id = call.string("id");
  if (!call.parameters_ok() || !call.available(bodies.open_download)) {
    co_return;
  }
  // Differs from revealing by the app handle, which is moved in, whereas the downloads stay shared
  // state.
  auto outcome = co_await bodies.open_download(runtime, std::move(app), *downloads, std::move(id));
  call.reply(written(std::move(outcome), write_null));
}

Task<void> run_set_launch_at_login(const CommandBodies& bodies, Runtime& runtime, Call& call) {
  const bool enabled = call.boolean("enabled");
  // The reason is optional for switching on as well as off; the wrapper does not link it to
  // `enabled`.
  auto reason = call.optional_string("reason");
  if (!call.parameters_ok() || !call.available(bodies.set_launch_at_login)) {
    co_return;
  }
  auto outcome = co_await bodies.set_launch_at_login(runtime, enabled, std::move(reason));
  // The reply is the status record returned by the body, not an echo of `enabled`, so the page
  // should take its new state from it. The generic lambda lets the outcome's type pick the
  // `write_record` overload.
  call.reply(written(std::move(outcome), [](const auto& status) { return write_record(status); }));
}

}  // namespace quelt::commands
