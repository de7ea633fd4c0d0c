/*
 * Checks how messages are grouped by sender and how the groups are printed. Data takes one path: a
 * vector of messages goes through aggregate_senders, which groups, sorts and cuts, and the
 * summaries then go to render_senders with a view that carries the heading values and display
 * switches. The grouping tests share one mailbox of seven messages and compare the order of
 * addresses. The output tests use small vectors with a timestamp of 0 and reuse the same summaries
 * while they change the view.
 */
#include <gtest/gtest.h>

#include "commands/senders.hpp"
#include "mail/search/sender_aggregation.hpp"
#include "terminal/output_look.hpp"

// The decorated layout in colour on an 80-column terminal, and the plain layout of a pipe.
const qel::terminal::OutputLook kConsole{true, true, 80};
const qel::terminal::OutputLook kPipe = qel::terminal::plain_look();

using namespace qel::mail;
using qel::mail::SenderSort;

namespace {

// An empty subject becomes "Subject " and the uid, so a test can read from latest_subject which
// message the group took it from.
EmailSummary message(uint32_t uid, std::string sender, std::string address, int64_t timestamp, bool read,
                     bool newsletter = false, std::string subject = "") {
    EmailSummary e;
    e.uid = uid;
    e.sender = std::move(sender);
    e.sender_email = std::move(address);
    e.timestamp = timestamp;
    e.read = read;
    e.is_newsletter = newsletter;
    e.subject = subject.empty() ? "Subject " + std::to_string(uid) : subject;
    return e;
}

// Newest first, with uids 5 and 6 tied at 50. Alice has three messages, two of them unread, Bob
// two read ones and Carol two unread ones, so sorting by date and by unread count gives different
// orders. Alice's address also varies in case and her display name changes.
std::vector<EmailSummary> mailbox() {
    return {
        message(1, "Alice <alice@x.org>", "alice@x.org", 300, false, true),
        message(2, "Bob <bob@y.org>", "bob@y.org", 250, true),
        message(3, "alice@x.org", "ALICE@X.org", 200, true, true),
        message(4, "Alicia <alice@x.org>", "alice@x.org", 100, false),
        message(5, "Carol <carol@z.org>", "carol@z.org", 50, false),
        message(6, "Carol <carol@z.org>", "carol@z.org", 50, false),
        message(7, "bob@y.org", "bob@y.org", 10, true),
    };
}

std::vector<std::string> addresses(const std::vector<SenderSummary>& senders) {
    std::vector<std::string> out;
    for (const auto& s : senders) out.push_back(s.sender_email);
    return out;
}

}  // namespace

TEST(SenderAggregation, GroupsByAddressIgnoringCase) {
    auto senders = aggregate_senders(mailbox(), 10, SenderSort::Recent);
    // Groups are ordered by their newest message: 300, 250, 50. Bob's second message at 10 does
    // not pull him down. This is an ASSERT because the lines below index three elements.
    ASSERT_EQ(addresses(senders), (std::vector<std::string>{"alice@x.org", "bob@y.org", "carol@z.org"}));
    const auto& alice = senders[0];
    EXPECT_EQ(alice.sender, "alice@x.org");  // two different display names: the address
    EXPECT_EQ(alice.organization, "x.org");
    EXPECT_EQ(alice.email_count, 3u);
    EXPECT_EQ(alice.unread_count, 2u);
    EXPECT_EQ(alice.newsletter_count, 2u);
    // Two of Alice's three messages are newsletters, so the group is mixed. It would count as a
    // newsletter sender only if all of them were, as the single-message case in the next test
    // shows.
    EXPECT_TRUE(alice.is_mixed);
    EXPECT_FALSE(alice.is_newsletter);
    EXPECT_EQ(alice.latest_subject, "Subject 1");
    EXPECT_EQ(senders[1].sender, "Bob");  // one name, once without: the name
    const auto& carol = senders[2];
    EXPECT_EQ(carol.latest_subject, "Subject 5");  // equal dates: the first read wins
    // The group keeps its messages as well as the counts, in the order they were read; the
    // renderer needs them for its tree lines.
    ASSERT_EQ(carol.emails.size(), 2u);
    EXPECT_EQ(carol.emails[0].uid, 5u);
    EXPECT_FALSE(carol.is_newsletter);
}

TEST(SenderAggregation, SortsAndCuts) {
    // Alice and Carol both have 2 unread and Alice stays first. Bob has the newer mail but nothing
    // unread, so he falls behind Carol.
    EXPECT_EQ(addresses(aggregate_senders(mailbox(), 10, SenderSort::Unread)),
              (std::vector<std::string>{"alice@x.org", "carol@z.org", "bob@y.org"}));
    // Alice leads with 3. Bob and Carol tie at 2 and stand in the same order as when sorted by
    // date.
    EXPECT_EQ(addresses(aggregate_senders(mailbox(), 10, SenderSort::Count)),
              (std::vector<std::string>{"alice@x.org", "bob@y.org", "carol@z.org"}));
    EXPECT_EQ(addresses(aggregate_senders(mailbox(), 1, SenderSort::Count)), (std::vector<std::string>{"alice@x.org"}));
    // A limit of 0 means no senders at all, not an unlimited list.
    EXPECT_TRUE(aggregate_senders(mailbox(), 0, SenderSort::Recent).empty());
    auto newsletter = aggregate_senders({message(1, "N <n@l.org>", "n@l.org", 5, true, true)}, 5, SenderSort::Recent);
    EXPECT_TRUE(newsletter[0].is_newsletter);
    EXPECT_FALSE(newsletter[0].is_mixed);
}

TEST(SendersOutput, PlainTablesPerMode) {
    // Timestamps of 0 render as "-", so the output does not depend on the clock.
    std::vector<EmailSummary> emails = {
        message(11, "Ann <ann@x.org>", "ann@x.org", 0, false, true, "Hello\tthere"),
        message(12, "Ann <ann@x.org>", "ann@x.org", 0, false),
        message(13, "Ben <ben@y.org>", "ben@y.org", 0, true, false, "Evil \x1b[2J subject"),
    };
    // All timestamps are equal, so Ann's latest subject comes from uid 11, the first one read, and
    // her group stays ahead of Ben's.
    auto senders = aggregate_senders(emails, 10, SenderSort::Recent);
    // The values are positional. The closing 3 is the number of messages scanned, which the
    // heading prints next to the number of senders found, here 2.
    qel::commands::SendersView view{"work", "me@x.org", "", true, "INBOX", true, SenderSort::Recent,
                                    false,  false,      3};
    // "Mixed (1/2)" is newsletters over messages. In subjects a tab becomes a blank and the escape
    // byte becomes the replacement character, which takes one column; the "[2J" after it stays as
    // ordinary text. With that, Ben's subject is 17 columns wide and sets the width of its column.
    EXPECT_EQ(qel::commands::render_senders(senders, view, kPipe),
              "Account: work (me@x.org) (default)\n"
              "Folder:  INBOX (default)\n"
              "Sort:    recent\n"
              "Showing: Top 2 senders scanned from last 3 emails. Use -n and -s options for more.\n"
              "\n"
              "Sender           Total  Unread  Type         Latest Subject     Latest Date\n"
              "Ann <ann@x.org>  2      2       Mixed (1/2)  Hello there        -\n"
              "Ben <ben@y.org>  1      0       Direct       Evil \xEF\xBF\xBD[2J subject  -\n");

    // Each group with more than one message is followed by a tree line per message, with a dot for
    // unread and a newspaper for a newsletter. Number 12 is no newsletter, so it has only the dot.
    view.show_all = true;
    std::string all = qel::commands::render_senders(senders, view, kPipe);
    EXPECT_NE(all.find("  \xE2\x94\x9C\xE2\x94\x80 \xE2\x97\x8F \xF0\x9F\x93\xB0 #11    [-] Hello there\n"
                       "  \xE2\x94\x94\xE2\x94\x80 \xE2\x97\x8F #12    [-] Subject 12\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("\xE2\x97\x8B  #13 Evil"), std::string::npos) << all;  // one message: shown in its row

    view.show_all = false;
    // In this mode the Total column goes away and the Unread cell holds unread over total, 2/2 for
    // Ann. The tree lines drop the dot, since the mode lists unread messages.
    view.show_unread = true;
    std::string unread = qel::commands::render_senders(senders, view, kPipe);
    EXPECT_NE(unread.find("Sender           Unread  Type"), std::string::npos) << unread;
    EXPECT_NE(unread.find("2/2"), std::string::npos);
    EXPECT_NE(unread.find("  \xE2\x94\x94\xE2\x94\x80 #12 [-] Subject 12\n"), std::string::npos) << unread;

    auto none = qel::commands::render_senders({}, view, kPipe);
    // The expected ending is 19 characters long. Comparing just the tail leaves the heading above
    // it out of the check.
    EXPECT_EQ(none.substr(none.size() - 19), "\nNo senders found.\n");
}

TEST(SendersOutput, DecoratedLayout) {
    std::vector<EmailSummary> emails = {message(11, "Ann <ann@x.org>", "ann@x.org", 0, false),
                                        message(12, "Ann <ann@x.org>", "ann@x.org", 0, false)};
    auto senders = aggregate_senders(emails, 10, SenderSort::Recent);
    // Here the account is not the default one and has a tag, so the title shows "[DEMO]" and no
    // "(default)". The first of the two switches before the count is show_unread.
    qel::commands::SendersView view{"work", "me@x.org", "DEMO", false, "INBOX", false, SenderSort::Count,
                                    true,   false,      2};
    std::string out = qel::commands::render_senders(senders, view, kConsole);
    EXPECT_NE(out.find("\xE2\x95\xAD\xE2\x94\x80 work (me@x.org) [DEMO] \xC2\xB7 INBOX \xC2\xB7 Sort: count"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Top 1 senders scanned from 2 emails"), std::string::npos);
    EXPECT_NE(out.find("Direct    "), std::string::npos);
    // Expanded by --show-unread (two unread): two tree lines, the last with the closing branch.
    EXPECT_NE(out.find("\xE2\x94\x94\xE2\x94\x80"), std::string::npos);
    EXPECT_NE(out.find("#12    "), std::string::npos);
    // The last cell of a line is not padded, so no line ends in blanks (colours aside).
    std::string plain;
    for (size_t i = 0; i < out.size(); ++i) {
        // Skips a colour sequence from the escape byte up to its closing "m"; the loop's own
        // increment then steps over the "m". Without this, a blank followed by a colour reset
        // would not stand directly before the newline and the check below would miss it.
        if (out[i] == '\x1b') {
            while (i < out.size() && out[i] != 'm') ++i;
            continue;
        }
        plain += out[i];
    }
    EXPECT_EQ(plain.find(" \n"), std::string::npos) << plain;
    // The decorated layout must also handle an empty list, where there is no row to take column
    // widths from.
    auto empty = qel::commands::render_senders({}, view, kConsole);
    EXPECT_NE(empty.find("No senders found"), std::string::npos);
}
