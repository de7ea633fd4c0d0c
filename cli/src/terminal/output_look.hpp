#pragma once
// How a command lays out its human output: for a person at a terminal (decorated tables fitted
// to the terminal's width, long lines wrapped) or in the fixed plain layout that pipes and files
// get. Colour is a separate choice: NO_COLOR, CLICOLOR=0 and TERM=dumb take the styles away and
// leave the layout as it is.

namespace qel::terminal {

struct OutputLook {
    bool on_terminal = false;  // standard output is a terminal and no --json was asked for
    bool color = false;        // ANSI styles (color_enabled)
    unsigned width = 80;       // terminal_width(80)

    // The decorated layout: on a terminal, and also in a pipe when colour was forced into it.
    bool decorated() const { return on_terminal || color; }
};

// Reads the environment, standard output and the command line once; callers pass the result on.
OutputLook output_look();

// The plain layout at 80 columns, as a pipe gets it.
inline OutputLook plain_look() { return {}; }

}  // namespace qel::terminal
