// A small program that runs one piece of the interactive terminal kit, so black-box tests can
// drive it on a real terminal (tmux) and read the screen. It prints what the piece returned as
// RESULT[...] (bytes outside printable ASCII as \xNN) or ERROR[...].
//
//   qel_termkit_driver password <prompt>
//   qel_termkit_driver confirm <question> <y|n>
//   qel_termkit_driver prompt <label> [default]
//   qel_termkit_driver send
//   qel_termkit_driver notice <message> <milliseconds> [--json]
//   qel_termkit_driver progress <total> <milliseconds per step>
//   qel_termkit_driver attach
//   qel_termkit_driver editor [initial text]
//   qel_termkit_driver welcome demo|normal <account> <config path>
//   qel_termkit_driver pager <lines>          ("line 1" to "line <lines>", through the pager)

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "cli/welcome.hpp"
#include "confirm/boxes.hpp"
#include "confirm/confirm.hpp"
#include "terminal/attachment_prompt.hpp"
#include "terminal/external_editor.hpp"
#include "terminal/hidden_input.hpp"
#include "terminal/pager.hpp"
#include "terminal/slow_notice.hpp"

namespace {

std::string shown(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') out.push_back(static_cast<char>(c));
        else out += fmt::format("\\x{:02X}", c);
    }
    return out;
}

void result(std::string_view text) { std::printf("RESULT[%s]\n", shown(text).c_str()); }
void error(std::string_view text) { std::printf("ERROR[%s]\n", shown(text).c_str()); }

void report_terminal_mode() {
    termios mode{};
    if (::tcgetattr(STDIN_FILENO, &mode) != 0) return;
    std::printf("MODE[echo=%d icanon=%d isig=%d]\n", (mode.c_lflag & ECHO) ? 1 : 0, (mode.c_lflag & ICANON) ? 1 : 0,
                (mode.c_lflag & ISIG) ? 1 : 0);
}

void sleep_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int usage() {
    std::fprintf(stderr, "usage: qel_termkit_driver password|confirm|prompt|send|notice|progress|attach|editor|pager ...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2) return usage();
    std::string mode = argv[1];

    if (mode == "password" && argc >= 3) {
        auto r = qel::terminal::prompt_password(argv[2]);
        if (r) result(*r);
        else error(r.error());
        report_terminal_mode();
    } else if (mode == "confirm" && argc >= 4) {
        result(qel::confirm::confirm(argv[2], std::string(argv[3]) == "y") ? "true" : "false");
    } else if (mode == "prompt" && argc >= 3) {
        std::optional<std::string> fallback;
        if (argc >= 4) fallback = argv[3];
        auto r = qel::confirm::prompt_with_default(argv[2], fallback);
        if (r) result(*r);
        else error(r.error());
    } else if (mode == "send") {
        auto send = qel::confirm::confirm_send(
            {"me@example.com", "you@example.com", std::nullopt, std::nullopt, "Hello", {}, "Hi there\n"});
        result(!send ? "unanswered" : *send ? "send" : "draft");
    } else if (mode == "notice" && argc >= 4) {
        {
            auto notice = qel::terminal::start_slow_notice(argv[2]);
            sleep_ms(std::stol(argv[3]));
        }
        std::fprintf(stderr, "after the step\n");
    } else if (mode == "progress" && argc >= 4) {
        unsigned long total = std::stoul(argv[2]);
        {
            auto progress = qel::terminal::new_search_progress(total);
            for (unsigned long step = 1; step <= total; ++step) {
                qel::terminal::update_search_progress(progress, step, fmt::format("Folder{}", step));
                sleep_ms(std::stol(argv[3]));
            }
        }
        std::fprintf(stderr, "search done\n");
    } else if (mode == "attach") {
        auto r = qel::terminal::prompt_attachments();
        if (!r) {
            error(r.error());
        } else {
            std::printf("COUNT[%zu]\n", r->size());
            for (const auto& path : *r) result(path);
        }
        report_terminal_mode();
    } else if (mode == "editor") {
        std::optional<std::string> initial;
        if (argc >= 3) initial = argv[2];
        auto r = qel::terminal::edit_in_external_editor(initial);
        if (r) result(*r);
        else error(r.error());
    } else if (mode == "pager" && argc >= 3) {
        std::string text;
        for (long i = 1; i <= std::stol(argv[2]); ++i) text += fmt::format("line {}\n", i);
        auto status = qel::terminal::try_page_output(text);
        std::fprintf(stderr, "PAGER-DONE[%s]\n", status ? "ok" : shown(status.error()).c_str());
    } else if (mode == "welcome" && argc >= 5) {
        qel::cli::print_welcome(std::string(argv[2]) == "demo", argv[3], argv[4]);
    } else {
        return usage();
    }
    std::fflush(stdout);
    return 0;
}
