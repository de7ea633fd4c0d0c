/*
 * Runs JavaScript sent over a Unix socket in the window's page and sends back the result.
 * start_test_control opens the socket, and on_incoming makes a Client for each connection. From
 * there the callbacks form a loop: read_next waits for a line, on_line hands it to run_request,
 * and on_result writes the reply and calls read_next again. A client therefore has at most one
 * request under way, and its replies come in the order of its requests.
 */
#include "gui/test_control.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

namespace nuvra::gui {
namespace {

using Json = nlohmann::json;

WebKitWebView* controlled_view = nullptr;
// Empty unless the socket was made, which is how stop_test_control knows whether there is a file
// to remove.
std::string socket_path;
void (*close_program)() = nullptr;

// One connected test; lives until its peer closes the connection.
struct Client {
    GSocketConnection* connection;
    GDataInputStream* input;
};

void read_next(Client* client);

void close_client(Client* client) {
    g_object_unref(client->input);
    g_object_unref(client->connection);
    delete client;
}

void write_reply(Client* client, const Json& reply) {
    // The compact dump escapes line breaks inside strings, so the reply stays on one line; invalid
    // UTF-8 is replaced instead of making dump throw.
    const std::string line = reply.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(client->connection));
    g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
}

struct PendingCall {
    Client* client;
};

void on_result(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingCall*>(data);
    Client* client = pending->client;
    delete pending;
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    Json reply;
    if (!value) {
        reply = {{"ok", false}, {"error", error && error->message ? error->message : "unknown error"}};
        if (error) g_error_free(error);
    } else {
        // undefined has no JSON form, so a body that returns nothing is answered with null.
        char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        Json parsed = text ? Json::parse(text, nullptr, false) : Json(nullptr);
        g_free(text);
        g_object_unref(value);
        reply = {{"ok", true}, {"value", parsed.is_discarded() ? Json(nullptr) : parsed}};
    }
    write_reply(client, reply);
    read_next(client);
}

void run_request(Client* client, const std::string& line) {
    // With exceptions off, a malformed line gives a discarded value, which is no object and so
    // gets the error reply below; the connection stays open.
    const Json request = Json::parse(line, nullptr, false);
    if (!request.is_object() || !request.contains("js") || !request["js"].is_string() || !controlled_view) {
        write_reply(client, {{"ok", false}, {"error", "expected {\"js\": \"...\"}"}});
        read_next(client);
        return;
    }
    const Json args = request.contains("args") ? request["args"] : Json::object();
    // The arguments are JSON text, which is a JavaScript expression as it stands.
    const std::string body = "const args = " + args.dump() + ";\n" + request["js"].get<std::string>();
    webkit_web_view_call_async_javascript_function(controlled_view, body.c_str(), static_cast<gssize>(body.size()),
                                                   nullptr, nullptr, "nuvra-test-control", nullptr, on_result,
                                                   new PendingCall{client});
}

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
    auto* client = static_cast<Client*>(data);
    gsize length = 0;
    char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
    // Null means the peer closed, the read failed or the line was not UTF-8; an empty line is not
    // null and gets an error reply.
    if (!line) {
        close_client(client);
        return;
    }
    const std::string text(line, length);
    g_free(line);
    run_request(client, text);
}

void read_next(Client* client) {
    g_data_input_stream_read_line_async(client->input, G_PRIORITY_DEFAULT, nullptr, on_line, client);
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
    auto* client = new Client{G_SOCKET_CONNECTION(g_object_ref(connection)),
                              g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)))};
    read_next(client);
    return TRUE;
}

}  // namespace

bool start_test_control(WebKitWebView* view, void (*close)()) {
    const char* path = std::getenv(test_control_variable);
    if (!path || !*path) return true;
    controlled_view = view;
    close_program = close;
    // Requests that come after the window closed get an error, not a view that is gone.
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { controlled_view = nullptr; }), nullptr);
    GSocketService* service = g_socket_service_new();
    GSocketAddress* address = g_unix_socket_address_new(path);
    GError* error = nullptr;
    // Only the user who started the program may connect.
    const mode_t old_mask = ::umask(0177);
    const bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                                         G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
    ::umask(old_mask);
    g_object_unref(address);
    if (!listening) {
        std::fprintf(stderr, "%s: cannot listen on %s: %s\n", test_control_variable, path,
                     error && error->message ? error->message : "unknown error");
        if (error) g_error_free(error);
        g_object_unref(service);
        return false;
    }
    // Recorded only after the bind succeeded, so a file that already stood at the path is not
    // deleted at the end.
    socket_path = path;
    // A test ends the program with SIGTERM: the program closes as it does when its window closes,
    // so the socket file is removed.
    for (int signal : {SIGTERM, SIGINT}) {
        // GLib runs this from the main loop, not inside the signal handler, so close_program may
        // start threads and use GTK.
        g_unix_signal_add(signal, +[](gpointer) -> gboolean {
            close_program();
            return G_SOURCE_REMOVE;
        }, nullptr);
    }
    g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), nullptr);
    g_socket_service_start(service);
    std::fprintf(stderr, "%s: test control listening on %s\n", test_control_variable, path);
    return true;
}

void stop_test_control() {
    if (!socket_path.empty()) (void)::unlink(socket_path.c_str());
    socket_path.clear();
}

}  // namespace nuvra::gui
