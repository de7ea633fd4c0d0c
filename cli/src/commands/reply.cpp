// The reply command: reads the message answered, works out recipients, subject, quote and the
// threading headers, gets the reply text and hands everything to the compose core.

#include <algorithm>

#include <fmt/format.h>

#include "base/terminal_safe.hpp"
#include "commands/compose.hpp"
#include "commands/compose_source.hpp"
#include "commands/handlers.hpp"
#include "commands/reply_parts.hpp"
#include "mail/address.hpp"
#include "mail/dates.hpp"
#include "mail/store/open_store.hpp"
#include "terminal/stdin_reader.hpp"
#include "unicode/text.hpp"

namespace qel::commands {

namespace {

// Makes one comma-separated recipient string for the compose step; an empty list gives an empty
// string, which run_reply_command treats as no recipient.
std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

}  // namespace

// The reply goes to Reply-To if it is not blank, otherwise to the sender. When that target is the
// user's own address, as when answering a message they sent, the original recipients take its
// place.
ReplyRecipients reply_recipients(const mail::MessageDetail& source, std::string_view username, bool all) {
    std::string target = source.reply_to && !unicode::trim(*source.reply_to).empty() ? *source.reply_to : source.sender;
    std::string own = unicode::to_lower(username);
    bool target_is_own = mail::normalize_address(target) == own;
    ReplyRecipients out;
    if (!all) {
        if (target_is_own && source.to) {
            // Without all, only the first other recipient is answered: a message the user sent to
            // a and b gets a reply to a. If the user was the sole recipient, the target is kept
            // and they write to themselves.
            auto others = mail::exclude_address(*source.to, username);
            out.to = {others.empty() ? target : others.front()};
        } else {
            out.to = {target};
        }
        return out;
    }
    // Each address once over To and Cc: a sender who was also in Cc gets one copy.
    std::vector<std::string> seen;
    // Compares normalized addresses but stores the text as written, display name included. The
    // address must be worked out before text is moved away. To is filled before Cc, so an address
    // found in both stays in To.
    auto add = [&](std::vector<std::string>& field, std::string text) {
        std::string address = mail::normalize_address(text);
        if (std::find(seen.begin(), seen.end(), address) != seen.end()) return;
        seen.push_back(std::move(address));
        field.push_back(std::move(text));
    };
    // Reply-To can name several mailboxes, so it is split and each one checked for duplicates on
    // its own.
    if (!target_is_own) {
        for (std::string& text : mail::mailbox_texts(target)) add(out.to, std::move(text));
    }
    if (source.to) {
        for (std::string& entry : mail::exclude_address(*source.to, username)) add(out.to, std::move(entry));
    }
    if (source.cc) {
        for (std::string& entry : mail::exclude_address(*source.cc, username)) add(out.cc, std::move(entry));
    }
    // Reached when the target is the user's own address and To names nobody else. The own address
    // then stands in, so To is not empty even if Cc has entries.
    if (out.to.empty()) out.to = {target};
    return out;
}

std::optional<std::string> reply_references(const mail::MessageDetail& source) {
    std::string text;
    // The blank keeps the two parts apart: "<a>" and "<b>" give "<a> <b>". With no Message-ID it
    // is left at the end, and the trim below removes it; two blank parts also end up as none.
    if (source.references) text += unicode::trim(*source.references) + " ";
    if (source.message_id) text += unicode::trim(*source.message_id);
    std::string trimmed = unicode::trim(text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// The body "a\r\nb\n" becomes "> a\n> b\n": the CR is dropped and the final line feed adds no
// empty quoted line. An empty body leaves just the introduction.
std::string reply_quote(const mail::MessageDetail& source) {
    std::string quote = fmt::format("On {}, {} wrote:\n", mail::format_rfc2822_time(source.timestamp), source.sender);
    std::string_view body = source.body;
    size_t start = 0;
    while (start < body.size()) {
        size_t lf = body.find('\n', start);
        std::string_view line = body.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        quote += "> ";
        quote += line;
        quote += "\n";
        // A last line without a line feed has been quoted by now. Going on would compute the next
        // start from npos.
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return quote;
}

Status run_reply_command(uint32_t uid, const OptText& folder, bool all, const OptText& to_arg, const OptText& cc_arg,
                         const OptText& bcc_arg, const OptText& subject_arg, const OptText& body_arg, bool no_quote,
                         const std::vector<std::string>& attachments, bool yes, bool demo, const EmailConfig& account,
                         bool several_accounts) {
    auto mailbox = store::open_store(demo, account);
    auto fetched = fetch_source_email(*mailbox, uid, folder, account, several_accounts, "reply");
    if (!fetched) return make_error(fetched.error());
    // This refers into fetched, which therefore has to live as long as source is used.
    const mail::MessageDetail& source = fetched.value();

    // The notice goes to standard error and does not stop the reply, so it also appears when the
    // body is given by option or pipe. The link comes from the message and is escaped before it is
    // printed.
    if (source.is_newsletter) {
        std::string notice =
            "⚠️  Notice: This email appears to be an automated newsletter/subscription (List-Unsubscribe detected).\n"
            "Replies are typically sent to an unmonitored mailbox.\n";
        if (source.list_unsubscribe) {
            notice += fmt::format("To unsubscribe instead, visit: {}\n",
                                  base::sanitize_for_terminal(base::escape_bidi_controls_in_url(*source.list_unsubscribe)));
        }
        notice += "\n";
        terminal::write_text(stderr, notice);
    }

    // All parts are computed up front, since both the unattended path and the questions use them
    // as defaults.
    ReplyRecipients recipients = reply_recipients(source, account.username, all);
    std::string to_joined = join(recipients.to);
    std::string cc_joined = join(recipients.cc);
    std::string subject = prefix_subject(source.subject, "Re:");
    OptText in_reply_to = source.message_id;
    OptText references = reply_references(source);
    std::string quote = reply_quote(source);

    // Both paths end here, so the threading headers, attachments and account are the same for
    // each. The lambda captures by reference and must run before this function returns.
    auto hand_over = [&](const OptText& to, const OptText& cc, const OptText& bcc, const std::string& subj,
                         const std::string& body) {
        bool sent = false;
        Status done = run_send_command(account.name, to, cc, bcc, subj, body, in_reply_to, references, std::nullopt,
                                       std::nullopt, attachments, yes, demo, account, {}, &sent);
        // The source is marked read on the sent flag and not on the status, so an ending without a
        // sent message leaves it as it was.
        if (sent) mark_source_read(*mailbox, uid, folder);
        return done;
    };
    auto non_interactive = [&](const std::string& body) -> Status {
        // An option replaces the computed value and does not add to it: --to drops the worked-out
        // To list, and an empty --cc drops the computed Cc.
        std::string to = to_arg.value_or(to_joined);
        OptText cc = cc_arg ? cc_arg : (recipients.cc.empty() ? OptText() : OptText(cc_joined));
        OptText bcc = bcc_arg;
        // A computed To alone normally passes this test; it catches options that empty the fields.
        // A reply with only Cc or Bcc is allowed.
        if (to.empty() && cc.value_or("").empty() && bcc.value_or("").empty()) {
            return make_error(std::string(kNoRecipient));
        }
        return hand_over(to, cc, bcc, subject_arg.value_or(subject), body);
    };

    // A body given as an option wins, and standard input is then not read at all. The blank line
    // sets the reply apart from the quote.
    if (body_arg) return non_interactive(no_quote ? *body_arg : *body_arg + "\n\n" + quote);
    if (!stdin_is_terminal()) {
        auto piped = read_piped_text();
        if (!piped) return make_error(piped.error());
        return non_interactive(no_quote ? piped.value() : piped.value() + "\n\n" + quote);
    }
    // --yes takes the computed recipients and subject; the body has no default.
    if (yes) return make_error(std::string(kNoBodyWithYes));

    // Every question offers a default here, an empty one included.
    const ComposeDefaults defaults{to_arg.value_or(to_joined), cc_arg.value_or(cc_joined), bcc_arg.value_or(""),
                                   subject_arg.value_or(subject)};
    // The quote is passed separately from the defaults, and left out entirely with no_quote.
    auto asked = ask_compose_answers("reply", defaults, no_quote ? OptText() : OptText(quote));
    if (!asked) return make_error(asked.error());
    // No answers and no error means there is nothing to send, so the command ends with success and
    // the source keeps its read state.
    if (!*asked) return {};
    const ComposeAnswers& a = **asked;
    return hand_over(a.to, a.cc, a.bcc, a.subject, a.body);
}

}  // namespace qel::commands
