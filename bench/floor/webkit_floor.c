/* The floor of the page benchmarks: a bare WebKitGTK 4.1 window with nothing of the program in
 * it. It serves a folder of files under its own scheme (the program's web build, uncompressed,
 * no headers added) and reports, on standard output:
 *
 *   paint mode: "first frame after <ms>ms from process start", when the page's first
 *               contentful paint reaches the native side (the same way the program's page
 *               reports it: an observer in the page, then a message);
 *   echo mode:  "echo <name> <microseconds per call>" for awaited and overlapping
 *               script-message round trips, each answered by the native side with its own
 *               argument (a raw script-message echo with reply).
 *
 *   webkit_floor paint <web folder> <data folder> [--sandbox]
 *   webkit_floor echo  <web folder> <data folder> <awaited> <overlapping> [--sandbox]
 *
 * Process start is taken as the program takes it: while static objects are built, before main.
 * The window stays open until it is closed or the process is ended. */

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static double process_started_ms;

__attribute__((constructor)) static void note_process_start(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  process_started_ms = (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
}

static double now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
}

static const char *web_folder;

/* The same observation as the web application's own: the first contentful paint, or at once
 * where paint entries cannot be observed. */
static const char *paint_script =
    "(function () {"
    "  var sent = false;"
    "  function painted() { if (sent) return; sent = true;"
    "    window.webkit.messageHandlers.floor.postMessage('painted'); }"
    "  if (typeof PerformanceObserver === 'function' &&"
    "      PerformanceObserver.supportedEntryTypes.indexOf('paint') >= 0) {"
    "    new PerformanceObserver(function (list) {"
    "      list.getEntries().forEach(function (e) {"
    "        if (e.name === 'first-contentful-paint') painted(); });"
    "    }).observe({ type: 'paint', buffered: true });"
    "  } else { painted(); }"
    "})();";

static const char *echo_script_format =
    "(async function () {"
    "  const echo = window.webkit.messageHandlers.echo;"
    "  const report = (name, value) => window.webkit.messageHandlers.floor.postMessage("
    "      name + ' ' + value);"
    "  const awaited = %d, overlapping = %d;"
    "  for (let i = 0; i < 200; i++) await echo.postMessage(i);"
    "  let start = performance.now();"
    "  for (let i = 0; i < awaited; i++) { if ((await echo.postMessage(i)) !== i) {"
    "    report('error', 'wrong echo'); return; } }"
    "  report('awaited', ((performance.now() - start) * 1000 / awaited).toFixed(3));"
    "  start = performance.now();"
    "  const all = [];"
    "  for (let i = 0; i < overlapping; i++) all.push(echo.postMessage(i));"
    "  await Promise.all(all);"
    "  report('overlapping', ((performance.now() - start) * 1000 / overlapping).toFixed(3));"
    "  report('done', 0);"
    "})();";

static void on_floor_message(WebKitUserContentManager *manager, WebKitJavascriptResult *result,
                             gpointer user_data) {
  (void)manager;
  (void)user_data;
  char *text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  if (strcmp(text, "painted") == 0) {
    printf("first frame after %.3fms from process start\n", now_ms() - process_started_ms);
  } else {
    printf("echo %s\n", text);
  }
  fflush(stdout);
  g_free(text);
}

/* The raw echo: the reply is the message's own value. */
static gboolean on_echo_message(WebKitUserContentManager *manager, JSCValue *value,
                                WebKitScriptMessageReply *reply, gpointer user_data) {
  (void)manager;
  (void)user_data;
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

static void serve_file(WebKitURISchemeRequest *request, gpointer user_data) {
  (void)user_data;
  const char *path = webkit_uri_scheme_request_get_path(request);
  if (path == NULL || strcmp(path, "/") == 0 || strstr(path, "..") != NULL) path = "/index.html";
  char *file_path = g_build_filename(web_folder, path, NULL);
  gchar *contents = NULL;
  gsize length = 0;
  GError *error = NULL;
  if (!g_file_get_contents(file_path, &contents, &length, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file_path);
    return;
  }
  char *type = g_content_type_guess(file_path, NULL, 0, NULL);
  char *mime = g_content_type_get_mime_type(type);
  GInputStream *stream = g_memory_input_stream_new_from_data(contents, (gssize)length, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)length, mime);
  g_object_unref(stream);
  g_free(mime);
  g_free(type);
  g_free(file_path);
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s paint|echo <web folder> <data folder> [awaited overlapping] "
                    "[--sandbox]\n", argv[0]);
    return 2;
  }
  const gboolean echo_mode = strcmp(argv[1], "echo") == 0;
  web_folder = argv[2];
  const char *data_folder = argv[3];
  int awaited = 5000, overlapping = 1000;
  if (echo_mode && argc >= 6) {
    awaited = atoi(argv[4]);
    overlapping = atoi(argv[5]);
  }
  const gboolean sandbox = strcmp(argv[argc - 1], "--sandbox") == 0;

  gtk_init(&argc, &argv);
  char *data_dir = g_build_filename(data_folder, "Default", NULL);
  char *cache_dir = g_build_filename(data_folder, "Default", "Code Cache", NULL);
  WebKitWebsiteDataManager *data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, NULL);
  WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_set_sandbox_enabled(context, sandbox);
  webkit_web_context_register_uri_scheme(context, "floor-app", serve_file, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "floor-app");

  WebKitUserContentManager *content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_floor_message), NULL);
  char *script_text = NULL;
  if (echo_mode) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", NULL);
    g_signal_connect(content, "script-message-with-reply-received::echo",
                     G_CALLBACK(on_echo_message), NULL);
    script_text = g_strdup_printf(echo_script_format, awaited, overlapping);
  } else {
    script_text = g_strdup(paint_script);
  }
  WebKitUserScript *script = webkit_user_script_new(
      script_text, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      echo_mode ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      NULL, NULL);
  webkit_user_content_manager_add_script(content, script);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor-app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();

  webkit_user_script_unref(script);
  g_free(script_text);
  g_object_unref(content);
  g_object_unref(context);
  g_object_unref(data);
  g_free(cache_dir);
  g_free(data_dir);
  return 0;
}
