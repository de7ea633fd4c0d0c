/*
 * Prepares the process and the web view's storage before the window opens. The web processes
 * inherit the umask and the environment variables, so the functions that set them have to run
 * before a web process starts. make_private_web_context then creates the directories and a context
 * that stores its data there.
 */
#include "gui/web_setup.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/logger.hpp"
#include "app/system.hpp"

namespace nuvra::gui {
namespace {

namespace fs = std::filesystem;

// Creates the directory (and its parents) and makes it 0700, also when it existed before.
bool make_private_directory(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // create_directories leaves the mode of an existing directory alone, so chmod is needed even
    // when nothing was created.
    if (ec || ::chmod(dir.c_str(), 0700) != 0) {
        std::fprintf(stderr, "error while setting up Nuvra: cannot create the private directory %s: %s\n",
                     dir.c_str(), ec ? ec.message().c_str() : "chmod failed");
        return false;
    }
    return true;
}

bool has_render_node() {
    std::error_code ec;
    // A missing or unreadable /dev/dri sets ec, so the loop does not run and the answer is false.
    // Names such as renderD128 or card0 count.
    for (fs::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("renderD") || name.starts_with("card")) return true;
    }
    return false;
}

// Sets a variable of the web view's own, unless the user set it; the programs Nuvra starts do not
// get the value it set.
void set_for_web_view(const char* name, const char* value) {
    // A variable set to an empty string counts as set by the user.
    if (std::getenv(name) != nullptr) return;
    ::setenv(name, value, 1);
    app::keep_from_launched_programs(name);
}

}  // namespace

void use_private_file_modes() {
    const mode_t user_mask = ::umask(077);
    app::set_launcher_umask(user_mask);
}

void choose_renderer() {
    if (!has_render_node()) set_for_web_view("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

void choose_script_tiers() { set_for_web_view("JSC_useFTLJIT", "false"); }

WebKitWebContext* make_private_web_context() {
    const fs::path app_dir = app::application_directory();
    const fs::path data_dir = app_dir / "web";
    const fs::path cache_dir = app_dir / "web-cache";
    if (!make_private_directory(app_dir) || !make_private_directory(data_dir) || !make_private_directory(cache_dir))
        return nullptr;
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    // The context keeps its own reference to the manager; the caller owns the context.
    g_object_unref(manager);
    return context;
}

}  // namespace nuvra::gui
