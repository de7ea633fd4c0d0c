#pragma once
// The framed boxes shown before a command changes or sends mail without --yes, and their
// questions. Values from messages are shown with control characters made harmless.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "confirm/confirm.hpp"

namespace qel::confirm {

// One message as the flag and delete boxes show it.
struct MessageBoxFields {
    uint32_t uid = 0;
    std::string_view folder;
    std::string_view sender;
    std::string_view subject;
    std::string_view date;
    // The delete box's line above the fields and its question, where they are not those of a
    // move to the Trash folder (a delete for good says so).
    std::string_view lead;
    std::string_view question;
};

// The proposed e-mail of the send box.
struct ProposedEmail {
    std::string_view from;
    std::string_view to;
    std::optional<std::string_view> cc;
    std::optional<std::string_view> bcc;
    std::string_view subject;
    std::vector<std::string> attachments;
    std::string_view body;
};

// The body's counts in the send box.
struct BodyStats {
    size_t lines = 0;
    size_t words = 0;
    size_t characters = 0;
};

// Lines split at LF (a CR before the LF belongs to the line end; a final line end starts no
// further line).
std::vector<std::string_view> split_body_lines(std::string_view body);
BodyStats body_stats(std::string_view body);

// The box texts, every line ended by a line feed.
std::string flag_box_text(const MessageBoxFields& message);
std::string delete_box_text(const MessageBoxFields& message);
std::string send_box_text(const ProposedEmail& email);

// "mark this email as Read" / "... Unread", "star/flag this email" / "unstar/unflag this email",
// joined by " and ", read first.
std::string flag_action_text(std::optional<bool> read, std::optional<bool> star);

// Each answer is none when nobody could be asked: standard input ended and no terminal was there
// (unanswered_question then ends the command).
std::optional<bool> confirm_flag_change(const MessageBoxFields& message, std::optional<bool> read,
                                        std::optional<bool> star);
std::optional<bool> confirm_delete(const MessageBoxFields& message);
// True to send now, false to keep the message as a draft.
std::optional<bool> confirm_send(const ProposedEmail& email);

// The same with explicit input and output (tests, and callers with their own streams).
std::optional<bool> confirm_flag_change(const PromptIo& io, const MessageBoxFields& message, std::optional<bool> read,
                                        std::optional<bool> star);
std::optional<bool> confirm_delete(const PromptIo& io, const MessageBoxFields& message);
std::optional<bool> confirm_send(const PromptIo& io, const ProposedEmail& email);

// The send question loop alone: asks until the answer is y, yes, n or no; the end of the
// terminal's input is no, no terminal at all none.
std::optional<bool> ask_send_question(const PromptIo& io);

}  // namespace qel::confirm
