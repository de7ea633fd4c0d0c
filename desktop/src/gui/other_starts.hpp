// A later start of the program with the same profile asks this window, through the instance
// socket (app/single_instance.hpp), to come to the front, as GTK applications bring their window
// forward when started again.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace nuvra::gui {

// Answers the requests that reach `listening_fd` (taken over) on the main loop. `present` gets
// the start's startup-notification id (possibly empty) and returns false once the window has
// closed (the asking start then waits for this program to end and opens its own window).
// Connections of other users are closed unanswered.
void answer_other_starts(int listening_fd, std::function<bool(const std::string&)> present);

// Brings `window` to the front for a start with `startup_id` (empty when it had none): the
// startup notification's time lets the window manager give it the focus.
void present_for_start(GtkWindow* window, const std::string& startup_id);

}  // namespace nuvra::gui
