// Nuvra, the desktop program: everything happens in the window's event loop.
#include "gui/window.hpp"

int main(int argc, char** argv) { return nuvra::gui::run_app(argc, argv); }
