#include "terminal/slow_notice.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "base/terminal_safe.hpp"
#include "platform/debug_log.hpp"
#include "platform/terminal.hpp"
#include "terminal/stdin_reader.hpp"
#include "terminal/terminal.hpp"

namespace qel::terminal {

namespace {

// One write under the stream's lock, so the line never interleaves with other output.
void write_stderr(std::string_view text) {
    StreamLock lock(stderr);
    write_text(stderr, text);
    std::fflush(stderr);
}

}  // namespace

// A line as wide as the terminal would leave the cursor at its edge, where terminals differ, so
// one column stays free.
unsigned slow_notice_columns() {
    const unsigned width = platform::terminal_columns(STDERR_FILENO).value_or(terminal_width(80));
    return width > 1 ? width - 1 : width;
}

std::string fit_notice_line(std::string_view line, unsigned columns) {
    if (display_width(line) <= columns) return std::string(line);
    return truncate_to_width(line, columns);
}

SlowNoticeOutput standard_slow_notice_output() {
    SlowNoticeOutput out;
    out.may_print = [] { return is_interactive_terminal() && !json_output_requested(); };
    // Cut to the terminal's width: a line that wrapped would take two rows, and erasing one would
    // leave a copy of the other behind at each redraw.
    out.print = [](std::string_view message) {
        write_stderr(fit_notice_line(fmt::format("{}...", message), slow_notice_columns()) + "\n");
    };
    out.may_erase = [] { return platform::is_terminal(STDERR_FILENO) && !platform::debug_log_enabled(); };
    // Cursor up one line, erase that line: the next output starts where the notice was.
    out.erase = [] { write_stderr("\x1b[1A\x1b[2K"); };
    return out;
}

SlowNotice::SlowNotice(std::string message) : SlowNotice(std::move(message), standard_slow_notice_output()) {}

SlowNotice::SlowNotice(std::string message, SlowNoticeOutput output)
    : shared_(std::make_shared<Shared>()), output_(std::move(output)) {
    shared_->text = base::sanitize_for_terminal(message);
    try {
        // Printed under the lock, so that an update never redraws a line half written.
        thread_ = std::thread([shared = shared_, out = output_] {
            std::unique_lock lock(shared->mutex);
            if (shared->wake.wait_for(lock, out.delay, [&] { return shared->stopped; })) return;
            if (!out.may_print()) return;
            out.print(shared->text);
            shared->printed.store(true);
        });
    } catch (const std::system_error&) {
        // Without a thread the step simply runs without its notice.
    }
}

SlowNotice::~SlowNotice() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopped = true;
    }
    shared_->wake.notify_all();
    if (thread_.joinable()) thread_.join();
    if (shared_->printed.load() && output_.may_erase()) output_.erase();
}

bool SlowNotice::printed() const { return shared_->printed.load(); }

void SlowNotice::update(std::string message) {
    std::lock_guard lock(shared_->mutex);
    shared_->text = base::sanitize_for_terminal(message);
    if (shared_->stopped || !shared_->printed.load() || !output_.may_erase()) return;
    output_.erase();
    output_.print(shared_->text);
}

std::string search_progress_text(uint64_t step, uint64_t total, std::string_view label) {
    uint64_t divisor = total == 0 ? 1 : total;
    uint64_t filled = std::min(step, total) * 16 / divisor;
    std::string bar;
    for (uint64_t i = 0; i < 16; ++i) bar += i < filled ? "\u2588" : "\u2591";
    return fmt::format("\rSearching [{}] {}/{} \u00B7 {}\x1b[K", bar, step, total, base::sanitize_for_terminal(label));
}

SearchProgress new_search_progress(uint64_t total) {
    bool enabled = total > 1 && is_interactive_terminal() && !json_output_requested() && !platform::debug_log_enabled();
    return SearchProgress(total, enabled);
}

void SearchProgress::update(uint64_t step, std::string_view label) const {
    if (!enabled_) return;
    // The bar is redrawn from the start of its line: it must stay on one row.
    const std::string prefix = search_progress_text(step, total_, "");
    const unsigned taken = display_width(prefix) - display_width("\x1b[K");
    const unsigned room = slow_notice_columns() > taken ? slow_notice_columns() - taken : 0;
    write_stderr(search_progress_text(step, total_, fit_notice_line(base::sanitize_for_terminal(label), room)));
}

void SearchProgress::finish() const {
    if (!enabled_) return;
    write_stderr("\r\x1b[2K");
}

}  // namespace qel::terminal
