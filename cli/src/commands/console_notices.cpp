/*
 * Turns the mail core's notices into console output: texts are written at once, while slow steps
 * and folder bars are handed back as objects that adapt the terminal's own displays to the core's
 * interfaces. The caller owns each returned object, and the display inside it lives exactly as
 * long.
 */
#include "commands/console_notices.hpp"

#include <cstdio>

#include "terminal/message_text.hpp"
#include "terminal/slow_notice.hpp"
#include "terminal/stdin_reader.hpp"

namespace qel::commands {
namespace {

class ConsoleSlowStep : public mail::SlowStepDisplay {
public:
    explicit ConsoleSlowStep(std::string message) : notice_(std::move(message)) {}
    void update(std::string message) override { notice_.update(std::move(message)); }

private:
    terminal::SlowNotice notice_;
};

class ConsoleFolderBar : public mail::FolderBarDisplay {
public:
    explicit ConsoleFolderBar(uint64_t total) : progress_(terminal::new_search_progress(total)) {}
    void update(uint64_t step, std::string_view label) override { progress_.update(step, label); }
    void finish() override { progress_.finish(); }

private:
    terminal::SearchProgress progress_;
};

}  // namespace

void ConsoleNotices::write(mail::NoticeStream stream, std::string_view text) {
    // Only Out selects standard output; any other stream value goes to standard error. The result
    // of the write is ignored.
    FILE* out = stream == mail::NoticeStream::Out ? stdout : stderr;
    (void)terminal::write_message(out, text);
}

std::unique_ptr<mail::SlowStepDisplay> ConsoleNotices::slow_step(std::string message) {
    return std::make_unique<ConsoleSlowStep>(std::move(message));
}

std::unique_ptr<mail::FolderBarDisplay> ConsoleNotices::folder_bar(uint64_t total) {
    return std::make_unique<ConsoleFolderBar>(total);
}

}  // namespace qel::commands
