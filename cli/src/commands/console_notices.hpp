#pragma once
// The console's display of what the mail core reports (mail/notices.hpp): texts go to standard
// output or standard error, fitted to a terminal's width (terminal/message_text.hpp), slow steps and folder bars are the terminal's own
// (terminal/slow_notice.hpp). Start-up installs it for the whole run.

#include "mail/notices.hpp"

namespace qel::commands {

class ConsoleNotices : public mail::NoticeSink {
public:
    void write(mail::NoticeStream stream, std::string_view text) override;
    std::unique_ptr<mail::SlowStepDisplay> slow_step(std::string message) override;
    std::unique_ptr<mail::FolderBarDisplay> folder_bar(uint64_t total) override;
};

// Installs the console's display while it lives.
class ConsoleNoticeScope {
public:
    ConsoleNoticeScope() : scope_(sink_) {}

private:
    ConsoleNotices sink_;
    mail::NoticeScope scope_;
};

}  // namespace qel::commands
