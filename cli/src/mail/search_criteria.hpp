#pragma once
// The filters of one `search` run, exactly as typed. Every search path reads it; none changes it.

#include <optional>
#include <string>

namespace qel::mail {

struct SearchCriteria {
    std::optional<std::string> query;
    std::optional<std::string> sender;
    std::optional<std::string> recipient;
    std::optional<std::string> participant;
    std::optional<std::string> to;
    std::optional<std::string> cc;
    std::optional<std::string> bcc;
    std::optional<std::string> subject;
    std::optional<std::string> body;
    std::optional<std::string> content;
    bool unread = false;
    bool starred = false;
    std::optional<std::string> since;
    std::optional<std::string> before;
    std::optional<std::string> larger;
};

}  // namespace qel::mail
