/* The floor of bench/first_paint.py: a GTK window of Nuvra's size with one WebKitGTK web view
 * showing a static page shaped like Nuvra's sender list (no script, no other file). It picks the
 * renderer as Nuvra does: the DMABUF renderer off when no DRI device is present, unless the
 * user chose. Its web data goes to a directory of its own under $XDG_DATA_HOME.
 *
 *   cc -O2 static_page.c $(pkg-config --cflags --libs webkit2gtk-4.1) -o static_page
 */
#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>Static</title><style>"
    "html,body{margin:0;height:100%;background:#f6f7fb;font:14px system-ui,sans-serif;color:#111827}"
    ".side{width:320px;height:100%;background:#fff;border-right:1px solid #e5e7eb}"
    ".bar{height:44px;border-bottom:1px solid #e5e7eb}"
    ".row{padding:8px 12px}.name{font-weight:600}.sub{color:#4b5563;font-size:13px}"
    "</style></head><body><div class='side'><div class='bar'></div><div class='bar'></div>"
    "<div class='row'><div class='name'>Ada Lovelace</div><div class='sub'>Notes on the engine</div></div>"
    "<div class='row'><div class='name'>Charles Babbage</div><div class='sub'>Difference engine parts</div></div>"
    "<div class='row'><div class='name'>Grace Hopper</div><div class='sub'>Compiler meeting</div></div>"
    "<div class='row'><div class='name'>Alan Turing</div><div class='sub'>On computable numbers</div></div>"
    "</div></body></html>";

static int has_render_node(void) {
    DIR* dri = opendir("/dev/dri");
    if (!dri) return 0;
    int found = 0;
    for (struct dirent* e; (e = readdir(dri)) != NULL;)
        if (strncmp(e->d_name, "renderD", 7) == 0 || strncmp(e->d_name, "card", 4) == 0) found = 1;
    closedir(dri);
    return found;
}

int main(int argc, char** argv) {
    if (!has_render_node()) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    gtk_init(&argc, &argv);

    gchar* data = g_build_filename(g_get_user_data_dir(), "static-page", NULL);
    gchar* cache = g_build_filename(g_get_user_cache_dir(), "static-page", NULL);
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, NULL);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    g_free(data);
    g_free(cache);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Static page");
    gtk_window_set_default_size(GTK_WINDOW(window), 1260, 840);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
