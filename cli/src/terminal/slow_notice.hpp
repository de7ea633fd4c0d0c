#pragma once
// The notice for a slow step and the progress bar of a search over several folders.
//
// A person at a terminal sees "<message>..." on standard error when a step takes longer than
// 2 seconds; the line disappears when the step ends. Scripts, pipes and --json runs never see it.
// Create the guard at the start of the step and let it go out of scope when the step ends.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace qel::terminal {

// Where a notice goes; the standard form writes to standard error under the tests of the
// terminal, --json and the debug log. Tests give their own.
struct SlowNoticeOutput {
    std::chrono::milliseconds delay{2000};
    std::function<bool()> may_print;              // tested when the delay has passed
    std::function<void(std::string_view)> print;  // writes the notice line
    std::function<bool()> may_erase;              // tested when the step ends after a notice
    std::function<void()> erase;                  // removes the notice line
};

SlowNoticeOutput standard_slow_notice_output();

class SlowNotice {
public:
    explicit SlowNotice(std::string message);
    SlowNotice(std::string message, SlowNoticeOutput output);
    ~SlowNotice();  // stops the notice thread; erases the line when a notice was printed
    SlowNotice(const SlowNotice&) = delete;
    SlowNotice& operator=(const SlowNotice&) = delete;

    bool printed() const;
    // Replaces the message: a notice already on the screen is redrawn with it in place, one not
    // printed yet shows it when the delay has passed.
    void update(std::string message);

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        bool stopped = false;
        std::atomic<bool> printed{false};
        std::string text;  // the message now
    };
    std::shared_ptr<Shared> shared_;
    SlowNoticeOutput output_;
    std::thread thread_;
};

// The message names the step without trailing dots; the notice adds "...".
inline SlowNotice start_slow_notice(std::string message) { return SlowNotice(std::move(message)); }

// The one-line bar of a search over several folders, on standard error.
class SearchProgress {
public:
    SearchProgress(uint64_t total, bool enabled) : total_(total), enabled_(enabled) {}
    ~SearchProgress() { finish(); }
    SearchProgress(const SearchProgress&) = delete;
    SearchProgress& operator=(const SearchProgress&) = delete;

    // Redraws the bar for the step now under way (counted from 1) and its label.
    void update(uint64_t step, std::string_view label) const;
    // Clears the bar's line; harmless when repeated.
    void finish() const;

    uint64_t total() const { return total_; }
    bool enabled() const { return enabled_; }

private:
    uint64_t total_;
    bool enabled_;
};

// Enabled when the total is above 1 on an interactive terminal, without --json or the debug log.
SearchProgress new_search_progress(uint64_t total);
inline void update_search_progress(const SearchProgress& progress, uint64_t step, std::string_view label) {
    progress.update(step, label);
}
inline void finish_search_progress(const SearchProgress& progress) { progress.finish(); }

// The columns a one-line notice may take on standard error's terminal (one less than its width).
unsigned slow_notice_columns();

// A notice line cut with "..." to at most `columns` display columns.
std::string fit_notice_line(std::string_view line, unsigned columns);

// The bar's text: CR, "Searching [", 16 cells, "] ", step/total, " · ", label, ESC [K.
std::string search_progress_text(uint64_t step, uint64_t total, std::string_view label);

}  // namespace qel::terminal
