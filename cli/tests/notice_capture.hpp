#pragma once
// Collects what the mail core reports (mail/notices.hpp) for one scope: the texts for standard
// output and standard error, and the slow steps it started.

#include <string>
#include <vector>

#include "mail/notices.hpp"

namespace qel::test {

class NoticeCapture : public mail::NoticeSink {
public:
    NoticeCapture() : scope_(*this) {}

    std::string out;
    std::string err;
    std::vector<std::string> steps;  // the messages of the slow steps, updates included

    void write(mail::NoticeStream stream, std::string_view text) override {
        (stream == mail::NoticeStream::Out ? out : err).append(text);
    }
    std::unique_ptr<mail::SlowStepDisplay> slow_step(std::string message) override {
        steps.push_back(std::move(message));
        return std::make_unique<Step>(steps);
    }
    std::unique_ptr<mail::FolderBarDisplay> folder_bar(uint64_t) override { return nullptr; }

private:
    struct Step : mail::SlowStepDisplay {
        explicit Step(std::vector<std::string>& into) : into_(into) {}
        void update(std::string message) override { into_.push_back(std::move(message)); }
        std::vector<std::string>& into_;
    };
    mail::NoticeScope scope_;
};

}  // namespace qel::test
