#pragma once
// What the mail core has to tell the person at the console while it works: finished lines for
// standard output or standard error, the notice of a step that may be slow, and the bar of a
// search over several folders. The core only reports them; the command that runs it shows them
// through the sink it installs (commands/console_notices.hpp). Without a sink nothing is shown.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qel::mail {

enum class NoticeStream { Out, Err };

// The display of one slow step; it ends when the object is destroyed.
class SlowStepDisplay {
public:
    virtual ~SlowStepDisplay() = default;
    virtual void update(std::string message) = 0;
};

// The display of a search over several folders; it ends when the object is destroyed.
class FolderBarDisplay {
public:
    virtual ~FolderBarDisplay() = default;
    virtual void update(uint64_t step, std::string_view label) = 0;
    virtual void finish() = 0;
};

class NoticeSink {
public:
    virtual ~NoticeSink() = default;
    // A finished text, written as it stands (line ends included) and flushed.
    virtual void write(NoticeStream stream, std::string_view text) = 0;
    // The message names the step without trailing dots.
    virtual std::unique_ptr<SlowStepDisplay> slow_step(std::string message) = 0;
    virtual std::unique_ptr<FolderBarDisplay> folder_bar(uint64_t total) = 0;
};

// Sends the notices of the core to `sink` while it lives.
class NoticeScope {
public:
    explicit NoticeScope(NoticeSink& sink);
    ~NoticeScope();
    NoticeScope(const NoticeScope&) = delete;
    NoticeScope& operator=(const NoticeScope&) = delete;

private:
    NoticeSink* previous_;
};

void say(NoticeStream stream, std::string_view text);
inline void say_out(std::string_view text) { say(NoticeStream::Out, text); }
inline void say_err(std::string_view text) { say(NoticeStream::Err, text); }

// A step that may be slow: create it where the step starts, let it go where it ends.
class SlowStep {
public:
    SlowStep() = default;
    explicit SlowStep(std::unique_ptr<SlowStepDisplay> display) : display_(std::move(display)) {}
    void update(std::string message) {
        if (display_) display_->update(std::move(message));
    }

private:
    std::unique_ptr<SlowStepDisplay> display_;
};
SlowStep start_slow_step(std::string message);

// The bar of a search over `total` folders.
class FolderBar {
public:
    FolderBar() = default;
    explicit FolderBar(std::unique_ptr<FolderBarDisplay> display) : display_(std::move(display)) {}
    // The step now under way (counted from 1) and its label.
    void update(uint64_t step, std::string_view label) const {
        if (display_) display_->update(step, label);
    }
    // Clears the bar; harmless when repeated.
    void finish() const {
        if (display_) display_->finish();
    }

private:
    std::unique_ptr<FolderBarDisplay> display_;
};
FolderBar start_folder_bar(uint64_t total);

}  // namespace qel::mail
