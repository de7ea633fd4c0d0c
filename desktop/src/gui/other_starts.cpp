/*
 * Listens on the profile's instance socket and brings the window forward when another start asks
 * for it. answer_other_starts wraps the listening descriptor in a GSocketService, whose
 * connections reach on_incoming on the main loop. A connection of the same user becomes a Request,
 * from which on_line reads a single line; finish then answers, closes and frees it. The callback
 * in present_window decides which answer is sent.
 */
#include "gui/other_starts.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

#include "app/app_log.hpp"
#include "app/single_instance.hpp"

// Last: Xlib's macros (Status, Bool, ...) would rename what the headers above declare.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace nuvra::gui {
namespace {

// Set before the service starts and kept from then on, since a request can arrive at any time
// while the main loop runs.
std::function<bool(const std::string&)>* present_window = nullptr;

struct Request {
    GSocketConnection* connection;
    GDataInputStream* input;
};

// Ends the request on both paths out of on_line; an empty answer closes the connection without
// writing a byte. `request` is gone afterwards.
void finish(Request* request, std::string_view answer) {
    if (!answer.empty()) {
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(request->connection));
        g_output_stream_write_all(out, answer.data(), answer.size(), nullptr, nullptr, nullptr);
    }
    g_io_stream_close(G_IO_STREAM(request->connection), nullptr, nullptr);
    g_object_unref(request->input);
    g_object_unref(request->connection);
    delete request;
}

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<Request*>(data);
    gsize length = 0;
    char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
    const auto startup_id = line ? app::read_present_request(std::string_view(line, length)) : std::nullopt;
    g_free(line);
    // Null covers a closed connection, a failed read and a line that is no present request; an
    // empty id is still a request and goes on.
    if (!startup_id) {
        finish(request, {});
        return;
    }
    const bool shown = present_window && (*present_window)(*startup_id);
    if (shown) {
        app::log_system(LogLevel::Info, app::module_system,
                        "Another start of Nuvra with this profile: its window was brought to the front");
    }
    finish(request, shown ? app::presented_answer : app::closing_answer);
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
    // Only the user who runs the program may ask anything of it (the socket's directory is
    // private as well).
    GCredentials* peer = g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
    const bool same_user = peer && g_credentials_get_unix_user(peer, nullptr) == ::getuid();
    if (peer) g_object_unref(peer);
    if (!same_user) return FALSE;
    // The signal only lends the connection, so the reference taken here keeps it open after this
    // handler returns, until finish drops it.
    auto* request = new Request{G_SOCKET_CONNECTION(g_object_ref(connection)),
                                g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)))};
    g_data_input_stream_read_line_async(request->input, G_PRIORITY_DEFAULT, nullptr, on_line, request);
    return TRUE;
}

}  // namespace

void answer_other_starts(int listening_fd, std::function<bool(const std::string&)> present) {
    present_window = new std::function<bool(const std::string&)>(std::move(present));
    GError* error = nullptr;
    GSocket* socket = g_socket_new_from_fd(listening_fd, &error);
    GSocketService* service = socket ? g_socket_service_new() : nullptr;
    if (!socket || !g_socket_listener_add_socket(G_SOCKET_LISTENER(service), socket, nullptr, &error)) {
        // The window works on; a later start that gets no answer says so and ends.
        app::log_system(LogLevel::Warn, app::module_system,
                        std::string("Later starts cannot reach this window: ") +
                            (error && error->message ? error->message : "unknown error"));
        if (error) g_error_free(error);
        // A GSocket owns the descriptor once made, so dropping it closes the descriptor; when
        // making it failed, the descriptor is still ours to close.
        if (socket) g_object_unref(socket);
        else ::close(listening_fd);
        if (service) g_object_unref(service);
        return;
    }
    g_object_unref(socket);
    g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), nullptr);
    g_socket_service_start(service);
}

void present_for_start(GtkWindow* window, const std::string& startup_id) {
    // Must come before gtk_window_present: the display has to know the id when the window asks for
    // the focus.
    if (!startup_id.empty()) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
#ifdef GDK_WINDOWING_X11
        if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, startup_id.c_str());
#endif
#ifdef GDK_WINDOWING_WAYLAND
        if (GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, startup_id.c_str());
#endif
        (void)display;
    }
    gtk_window_present(window);
    // Tells the desktop that this launch is over, so its busy feedback for the id ends; the asking
    // process opens no window that would do so.
    if (!startup_id.empty()) gdk_notify_startup_complete_with_id(startup_id.c_str());
}

}  // namespace nuvra::gui
