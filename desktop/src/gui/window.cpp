#include "gui/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/ipc.hpp"
#include "app/logger.hpp"
#include "app/navigation.hpp"
#include "app/shutdown.hpp"
#include "app/single_instance.hpp"
#include "app/startup_runs.hpp"
#include "gui/embedded_assets.hpp"
#include "gui/other_starts.hpp"
#include "gui/test_control.hpp"
#include "gui/web_setup.hpp"
#include "qel_cli/failure_drafts.hpp"

namespace nuvra::gui {

namespace {

constexpr const char* scheme = "nuvra";
constexpr const char* start_url = "nuvra://localhost/index.html";

// A development build may show the front-end's development server instead of the embedded files.
#ifndef NUVRA_DEV_URL
#define NUVRA_DEV_URL ""
#endif
constexpr std::string_view dev_url = NUVRA_DEV_URL;

// The icon theme's files relative to the program's directory once installed ("../share/icons");
// a build tree has them in "icons" beside the program.
#ifndef NUVRA_INSTALLED_ICONS
#define NUVRA_INSTALLED_ICONS "../share/icons"
#endif
constexpr const char* icon_name = "nuvra";

// The page's background (index.html), shown by the window before the page has painted.
constexpr const char* page_background_colour = "#f6f7fb";

// The one web view; touched only on the main thread.
WebKitWebView* main_view = nullptr;
app::AppContext* context = nullptr;

// Set on the main thread once the window has closed: the program is ending its work.
bool closing = false;
std::thread closer;

// Runs `fn` on the main thread (at once when called there).
void run_on_main(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void evaluate(const std::string& script) {
    if (!main_view) return;
    webkit_web_view_evaluate_javascript(main_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Events of the runs started before the page has asked for anything (the page's first runs) are
// held until its first call, by which time it listens.
bool page_asked = false;
std::vector<std::string> held_events;

// Window events reach the page through __NUVRA_IPC__.__emit; the payload is JSON text, which is
// a JavaScript expression as it stands.
class WindowAppHandle : public AppHandle {
public:
    bool emit(std::string_view event, const std::string& payload) override {
        std::string script = fmt::format("window.__NUVRA_IPC__&&window.__NUVRA_IPC__.__emit({},{})",
                                         nlohmann::json(std::string(event)).dump(), payload);
        run_on_main([script = std::move(script)] {
            if (page_asked) evaluate(script);
            else held_events.push_back(script);
        });
        return true;
    }
};

void release_held_events() {
    if (page_asked) return;
    page_asked = true;
    for (const auto& script : held_events) evaluate(script);
    held_events.clear();
    held_events.shrink_to_fit();
}

// GTK's native file chooser, shown on the main thread while the calling pool thread waits.
class NativeFileDialog : public qel_cli::FileDialog {
public:
    std::optional<std::vector<std::string>> pick_files(const std::optional<std::string>& title) override {
        auto promise = std::make_shared<std::promise<std::optional<std::vector<std::string>>>>();
        auto future = promise->get_future();
        run_on_main([promise, title] {
            if (closing) {  // asked for as the window closed: there is nothing to show it over
                promise->set_value(std::nullopt);
                return;
            }
            GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
                title ? title->c_str() : nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
            gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
            std::optional<std::vector<std::string>> chosen;
            if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
                chosen.emplace();
                GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
                for (GSList* n = names; n; n = n->next) {
                    chosen->emplace_back(static_cast<const char*>(n->data));
                    g_free(n->data);
                }
                g_slist_free(names);
            }
            g_object_unref(chooser);
            promise->set_value(std::move(chosen));
        });
        return future.get();
    }
};

void serve_embedded_file(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const EmbeddedFile* file = find_embedded_file(path ? path : "/");
    if (!file) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::string mime = file->mime;
    if (auto semi = mime.find(';'); semi != std::string::npos) mime.resize(semi);
    GInputStream* stream = g_memory_input_stream_new_from_data(file->data, static_cast<gssize>(file->size), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(file->size), mime.c_str());
    g_object_unref(stream);
}

void send_reply(std::int64_t id, const app::IpcReply& reply) {
    evaluate(fmt::format("window.__NUVRA_IPC__&&window.__NUVRA_IPC__.__reply({},{},{})", id, reply.ok ? "true" : "false",
                         reply.json));
}

// One message of the page: {"id":n,"cmd":"name","args":"<JSON text>"} or {"id":n,"cmd":"name","bytes":true}.
void on_ipc_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* raw = jsc_value_to_string(value);
    const std::string text = raw ? raw : "";
    g_free(raw);
    const auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return;
    const auto id_it = message.find("id");
    const auto cmd_it = message.find("cmd");
    if (id_it == message.end() || !id_it->is_number_integer() || cmd_it == message.end() || !cmd_it->is_string()) return;
    const std::int64_t id = id_it->get<std::int64_t>();
    release_held_events();

    app::IpcCall call;
    call.command = cmd_it->get<std::string>();
    const auto bytes_it = message.find("bytes");
    if (bytes_it == message.end() || *bytes_it != true) {
        const auto args_it = message.find("args");
        call.args_json = args_it != message.end() && args_it->is_string() ? args_it->get<std::string>() : "{}";
    }
    call.respond = [id](app::IpcReply reply) {
        run_on_main([id, reply = std::move(reply)] { send_reply(id, reply); });
    };
    const std::string command = call.command;
    if (!app::dispatch_ipc_command(*context, std::move(call)))
        send_reply(id, app::IpcReply::failure(app::command_not_found(command)));
}

// Where the pointer is in the view (CSS pixels at the default zoom), so the page can tell which
// message frame a link belongs to.
std::pair<int, int> pointer_in_view() {
    int x = -1, y = -1;
    GdkWindow* window = main_view ? gtk_widget_get_window(GTK_WIDGET(main_view)) : nullptr;
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (window && pointer) gdk_window_get_device_position(window, pointer, &x, &y, nullptr);
    return {x, y};
}

// Calls one of the injected bridge's functions for message frames with JSON arguments.
void call_bridge(const char* function, const std::string& json_args) {
    evaluate(fmt::format("window.__NUVRA_IPC__&&window.__NUVRA_IPC__.{}({})", function, json_args));
}

// A link the user followed to the web (or a mail address) opens in the desktop's default
// application, with the same scheme check as open_external_url; nothing else leaves the view.
void open_outside(WebKitNavigationAction* action, const std::string& instead = {}) {
    if (!webkit_navigation_action_is_user_gesture(action)) return;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!instead.empty()) (void)app::open_url(*context->launcher, instead);
    else if (uri) (void)app::open_url(*context->launcher, uri);
}

// New windows (links with a target, window.open) are never web views of their own.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    open_outside(action);
    return nullptr;
}

// The page stays on the embedded front-end and a message frame on its own document. Message
// frames run no script, so their links are caught here: web and mail links go to the opener,
// anchors and the page's own "#action:" links back to the page (with the pointer's position, so
// the page knows which message they belong to).
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const char* page = webkit_web_view_get_uri(view);
    const bool link_click =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    const auto verdict = app::decide_navigation(uri ? uri : "", page ? page : "", link_click, dev_url);
    switch (verdict.verdict) {
        case app::NavigationVerdict::Load: return FALSE;
        case app::NavigationVerdict::OpenOutside: open_outside(action, verdict.target); break;
        case app::NavigationVerdict::ToPage: {
            const auto [x, y] = pointer_in_view();
            call_bridge("__frameLink", fmt::format("{},{},{}", nlohmann::json(verdict.target).dump(), x, y));
            break;
        }
        case app::NavigationVerdict::Refuse: break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The link under the pointer, for the page's preview of where a click goes (message frames
// cannot tell the page themselves). Sent only when it changes.
void on_mouse_target_changed(WebKitWebView* view, WebKitHitTestResult* hit, guint, gpointer) {
    static std::string shown;
    const char* link = webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
    const char* page = webkit_web_view_get_uri(view);
    const std::string href = link ? app::displayed_link(link, page ? page : "") : std::string();
    if (href == shown) return;
    shown = href;
    const auto [x, y] = pointer_in_view();
    call_bridge("__linkHover", fmt::format("{},{},{}", href.empty() ? "null" : nlohmann::json(href).dump(), x, y));
}

// The DOM `key` value of a key, or "" for keys the page has no use for (modifiers alone).
std::string dom_key(guint keyval) {
    switch (keyval) {
        case GDK_KEY_Escape: return "Escape";
        case GDK_KEY_Return: case GDK_KEY_KP_Enter: case GDK_KEY_ISO_Enter: return "Enter";
        case GDK_KEY_Tab: case GDK_KEY_ISO_Left_Tab: return "Tab";
        case GDK_KEY_BackSpace: return "Backspace";
        case GDK_KEY_Delete: case GDK_KEY_KP_Delete: return "Delete";
        case GDK_KEY_Up: case GDK_KEY_KP_Up: return "ArrowUp";
        case GDK_KEY_Down: case GDK_KEY_KP_Down: return "ArrowDown";
        case GDK_KEY_Left: case GDK_KEY_KP_Left: return "ArrowLeft";
        case GDK_KEY_Right: case GDK_KEY_KP_Right: return "ArrowRight";
        case GDK_KEY_Home: case GDK_KEY_KP_Home: return "Home";
        case GDK_KEY_End: case GDK_KEY_KP_End: return "End";
        case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up: return "PageUp";
        case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down: return "PageDown";
        default: break;
    }
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return fmt::format("F{}", keyval - GDK_KEY_F1 + 1);
    const gunichar c = gdk_keyval_to_unicode(keyval);
    if (c < 0x20 || c == 0x7F) return {};
    char utf8[8] = {};
    const int n = g_unichar_to_utf8(c, utf8);
    return std::string(utf8, static_cast<std::size_t>(n));
}

// Keys pressed while the focus is inside a message frame never reach the page's listeners (the
// frame runs no script), so every key is also offered to the page; the injected bridge passes it
// on as a keydown only when the focus really is in a frame. The frame still gets the key (copy,
// select all).
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
    const std::string key = dom_key(event->keyval);
    if (key.empty()) return FALSE;
    nlohmann::json init = {{"key", key},
                           {"ctrlKey", (event->state & GDK_CONTROL_MASK) != 0},
                           {"shiftKey", (event->state & GDK_SHIFT_MASK) != 0},
                           {"altKey", (event->state & GDK_MOD1_MASK) != 0},
                           {"metaKey", (event->state & (GDK_META_MASK | GDK_SUPER_MASK)) != 0}};
    call_bridge("__frameKey", init.dump());
    return FALSE;
}

// A program the launcher opened is reaped by the main loop when it ends; one still running when
// Nuvra ends goes on.
void collect_when_ended(pid_t pid) {
    g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

// The window has closed (or a test's SIGTERM asked for it): the runs of qel still going are ended
// and every thread the program started is joined, on a thread of its own, while the main loop
// goes on answering what those threads ask of it; then the main loop ends.
void close_program() {
    if (closing) return;
    closing = true;
    main_view = nullptr;
    try {
        closer = std::thread([] {
            app::end_running_work(*context);
            run_on_main([] { gtk_main_quit(); });
        });
    } catch (const std::system_error&) {
        app::end_running_work(*context);
        gtk_main_quit();
    }
}

// Closing the window (its close button, Alt+F4) first lets the page make the saves that wait for
// a pause in typing (the drafts): the page gets "nuvra:before-close", and the window goes once
// the page has handled it, or after a second when the page does not answer.
constexpr unsigned before_close_limit_ms = 1000;
bool close_asked = false;

// Then a message still on its way to the mail server keeps the window open until the page has
// its answer (and, when it went out, has removed its draft): a close neither loses a message nor
// leaves a draft of one the server took, to be sent twice. The page says "Sending…" meanwhile.
// Past the limit the window goes all the same and the send is stopped; the page tells of it at
// the next start.
constexpr unsigned send_poll_ms = 200;
constexpr std::chrono::seconds send_wait_limit{30};
bool page_saved = false;
std::chrono::steady_clock::time_point send_deadline;

void destroy_window(GtkWidget* window) {
    if (closing) return;
    gtk_widget_destroy(window);
}

// The page's count of sends awaiting their answer; 0 when the page cannot say.
int sends_pending_in(GObject* view, GAsyncResult* result) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        if (error) g_error_free(error);
        return 0;
    }
    const int pending = jsc_value_is_number(value) ? jsc_value_to_int32(value) : 0;
    g_object_unref(value);
    return pending;
}

// Keeps `window` referenced while the page is asked; asks again every moment while a send waits.
void close_once_sent(GtkWidget* window) {
    if (closing) return;
    if (!main_view || std::chrono::steady_clock::now() >= send_deadline) {
        destroy_window(window);
        return;
    }
    static const char script[] = "typeof window.__nuvraSendsPending === 'function' ? window.__nuvraSendsPending() : 0";
    g_object_ref(window);
    webkit_web_view_evaluate_javascript(
        main_view, script, -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            auto* w = static_cast<GtkWidget*>(data);
            if (sends_pending_in(view, result) <= 0) {
                destroy_window(w);
            } else {
                g_object_ref(w);
                g_timeout_add_full(
                    G_PRIORITY_DEFAULT, send_poll_ms,
                    [](gpointer again) -> gboolean {
                        close_once_sent(static_cast<GtkWidget*>(again));
                        return G_SOURCE_REMOVE;
                    },
                    w, [](gpointer again) { g_object_unref(again); });
            }
            g_object_unref(w);
        },
        window);
}

// The page has made its saves (or did not answer in time): next, the sends.
void after_page_saved(GtkWidget* window) {
    if (closing || page_saved) return;
    page_saved = true;
    send_deadline = std::chrono::steady_clock::now() + send_wait_limit;
    close_once_sent(window);
    // A page that stops answering keeps the window no longer than the limit either.
    g_object_ref(window);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::chrono::milliseconds(send_wait_limit).count()) + send_poll_ms,
        [](gpointer data) -> gboolean {
            destroy_window(static_cast<GtkWidget*>(data));
            return G_SOURCE_REMOVE;
        },
        window, [](gpointer data) { g_object_unref(data); });
}

gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer) {
    if (!main_view || close_asked) return close_asked;  // a second request waits for the first
    close_asked = true;
    static const char script[] = "window.dispatchEvent(new Event('nuvra:before-close')); true";
    g_object_ref(window);
    webkit_web_view_evaluate_javascript(
        main_view, script, -1, nullptr, nullptr, nullptr,
        [](GObject*, GAsyncResult*, gpointer data) {
            auto* w = static_cast<GtkWidget*>(data);
            after_page_saved(w);
            g_object_unref(w);
        },
        window);
    g_object_ref(window);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, before_close_limit_ms,
        [](gpointer data) -> gboolean {
            after_page_saved(static_cast<GtkWidget*>(data));
            return G_SOURCE_REMOVE;
        },
        window, [](gpointer data) { g_object_unref(data); });
    return TRUE;
}

// Every window shows the application icon "nuvra" of the icon theme. The directories beside the
// program come first, so a program installed under a prefix outside XDG_DATA_DIRS, or run from
// its build tree, finds its own icon (a user's icon theme that draws "nuvra" still wins).
void use_application_icon() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        GtkIconTheme* theme = gtk_icon_theme_get_default();
        for (const char* relative : {"icons", NUVRA_INSTALLED_ICONS})
            gtk_icon_theme_prepend_search_path(theme, (exe.parent_path() / relative).lexically_normal().c_str());
    }
    gtk_window_set_default_icon_name(icon_name);
}

}  // namespace

int run_app(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    use_private_file_modes();
    // One window per profile: a start that finds this profile's window running brings that
    // window to the front and ends, before it touches the display or the web view's storage.
    // (The display connection would take the startup-notification id out of the environment.)
    const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
    auto instance = app::claim_profile(app::application_directory(), startup_id ? startup_id : "",
                                       std::chrono::seconds(15), app::runtime_directory());
    if (!instance) {
        std::fprintf(stderr, "error while starting Nuvra: %s\n", instance.error().c_str());
        return 1;
    }
    if (!instance->primary) {
        std::fprintf(stderr, "Nuvra is already running with this profile; its window was brought to the front.\n");
        return 0;
    }
    choose_renderer();
    choose_script_tiers();
    g_set_prgname("nuvra");
    g_set_application_name("Nuvra");
    gtk_init(&argc, &argv);
    use_application_icon();

    app::AppContext app_context;
    app_context.app = std::make_shared<WindowAppHandle>();
    app_context.dialog = std::make_shared<NativeFileDialog>();
    app_context.launcher = std::make_shared<app::SpawnLauncher>(collect_when_ended);
    app_context.updater = std::make_shared<app::SystemUpdater>();
    app_context.pool = std::make_shared<app::BlockingPool>();
    app_context.kept_lists = app::application_directory() / "lists";
    context = &app_context;

    WebKitWebContext* web_context = make_private_web_context();
    if (!web_context) return 1;
    webkit_web_context_register_uri_scheme(web_context, scheme, serve_embedded_file, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::nuvra", G_CALLBACK(on_ipc_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "nuvra");
    const std::string bridge_source =
        fmt::format("window.__NUVRA_APP_INFO__={{name:\"Nuvra\",version:{}}};\n{}",
                    nlohmann::json(app::app_version).dump(), ipc_bridge_script);
    WebKitUserScript* bridge = webkit_user_script_new(bridge_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);

    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
    main_view = WEBKIT_WEB_VIEW(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "mouse-target-changed", G_CALLBACK(on_mouse_target_changed), nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);

    // Until the page paints, the view and the window show the page's background colour, not
    // white or the theme's grey.
    GdkRGBA page_background{};
    gdk_rgba_parse(&page_background, page_background_colour);
    webkit_web_view_set_background_color(main_view, &page_background);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string window_css = fmt::format("window {{ background-color: {}; }}", page_background_colour);
    gtk_css_provider_load_from_data(css, window_css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_window_set_title(GTK_WINDOW(window), "Nuvra");
    gtk_window_set_role(GTK_WINDOW(window), "main");
    gtk_window_set_default_size(GTK_WINDOW(window), 1260, 840);
    GdkGeometry hints{};
    hints.min_width = 420;
    hints.min_height = 400;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { close_program(); }), nullptr);
    gtk_widget_show_all(window);

    // The log exists from here on: lines written before the window was made are not kept.
    if (auto st = app::install_log_plugin(); !st) {
        std::fprintf(stderr, "error while setting up Nuvra: %s\n", st.error().c_str());
        return 1;
    }
    // Which drafts qel left of messages that failed to send: kept with the profile, so sending such
    // a message after a restart still removes its draft.
    qel_cli::keep_failure_drafts_in(app::application_directory() / "failure-drafts");
    if (!start_test_control(main_view, close_program)) return 1;
    // Later starts with this profile reach this window from here on (they wait meanwhile).
    answer_other_starts(instance->primary->release_listener(), [window](const std::string& id) {
        if (closing) return false;
        present_for_start(GTK_WINDOW(window), id);
        return true;
    });

    // The page's first qel runs start now, while the web view starts its processes and loads the
    // page; the page's calls for them get their answers.
    app_context.startup = app::StartupRuns::start(app_context);

    webkit_web_view_load_uri(main_view, dev_url.empty() ? start_url : std::string(dev_url).c_str());
    gtk_main();
    // The main loop ends only once close_program's thread has done its work.
    if (closer.joinable()) closer.join();
    stop_test_control();
    context = nullptr;
    return 0;
}

}  // namespace nuvra::gui
