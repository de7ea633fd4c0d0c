// Every command line the bridge builds, read back by qel's own parser: values that look like
// options ("-", "--", "--help", "- item one") must arrive as values, in the right field.
#include "qel_cli/command_line.hpp"

#include <gmock/gmock.h>

#include "bridge_fixture.hpp"
#include "cli/command_line.hpp"
#include "qel_cli/account.hpp"
#include "qel_cli/actions.hpp"
#include "qel_cli/emails.hpp"
#include "qel_cli/mailbox.hpp"
#include "qel_cli/search.hpp"
#include "qel_cli/sync.hpp"

namespace nuvra::qel_cli {
namespace {

using test::answer;

// Each entry begins with a dash, so a parser that takes a field's value from the next argument
// could read it as an option or as the end of options. Two entries also hold spaces, as ordinary
// message text does.
const std::vector<std::string> tricky = {"-", "--", "--help", "-h", "-y", "- item one", "-- sent from my desk", "-V"};

// Returns a value, so it can't use gtest's fatal assertions, which need a void function. A failed
// parse is recorded and whatever was parsed is still returned; callers must therefore allow for a
// result without a command, as the next helper does.
qel::cli::ParsedCommandLine parse(const std::vector<std::string>& args) {
    const auto out = qel::cli::parse_command_line(args);
    EXPECT_EQ(out.kind, qel::cli::ParseOutcome::Kind::Command) << ::testing::PrintToString(args) << "\n" << out.text;
    if (!out.parsed.command) ADD_FAILURE() << "no command in " << ::testing::PrintToString(args);
    return out.parsed;
}

// The check comes before std::get, which would throw on another alternative. After a mismatch a
// default T goes back, so the caller's field comparisons still run and the failure carries the
// current SCOPED_TRACE value.
template <class T>
T as(const qel::cli::ParsedCommandLine& p) {
    if (!p.command || !std::holds_alternative<T>(*p.command)) {
        ADD_FAILURE() << "another command than expected";
        return T{};
    }
    return std::get<T>(*p.command);
}

TEST(CommandLine, FreeTextIsShownOnlyByItsLength) {
    CommandLine line;
    // The account loses its outer spaces, while the body and the folder go into the arguments
    // unchanged.
    line.account(std::string(" work ")).word("send").text("body", "h\xC3\xA9llo wörld").option("folder", "Sent Items");
    // Each call writes its own "--". The flag changes only the display: with true the operand is
    // shown by its length, but the argument list still holds it in full.
    line.operands({"-x", "a b"}, false).operands({"secret words"}, true);
    EXPECT_EQ(line.args(), (std::vector<std::string>{"--account=work", "send", "--body=h\xC3\xA9llo wörld",
                                                     "--folder=Sent Items", "--", "-x", "a b", "--", "secret words"}));
    // Lengths count characters, not bytes: the body takes 13 bytes in UTF-8, but its two accented
    // letters count once each, which gives 11. Other values are shown as they are, in quotes when
    // they contain a space.
    EXPECT_EQ(line.display(),
              "qel --account=work send --body=<11 chars> --folder=\"Sent Items\" -- -x \"a b\" -- <12 chars>");
    // A blank account counts as no account, so neither call adds an option and only the program
    // name is left.
    EXPECT_EQ(CommandLine().account(std::string("  ")).account(std::nullopt).display(), "qel");
}

TEST(QelReadsTheBridgesLines, Composition) {
    for (const auto& v : tricky) {
        SCOPED_TRACE(v);
        // The request is filled by position, so a member added to the struct in the middle shifts
        // all the values after it.
        SendRequest s{v, v, v, v, v, v, std::vector<std::string>{v}};
        // The whole parse result is kept because the account is in the globals, outside the
        // options of the command.
        auto sent = parse(build_send_args(s).args());
        EXPECT_EQ(sent.globals.account, v);
        const auto send = as<qel::cli::SendOptions>(sent);
        EXPECT_EQ(send.to, v);
        EXPECT_EQ(send.subject, v);
        EXPECT_EQ(send.body, v);
        EXPECT_EQ(send.cc, v);
        EXPECT_EQ(send.bcc, v);
        EXPECT_EQ(send.attachments, std::vector<std::string>{v});

        ReplyRequest r{7, v, v, v, v, true, v, v, std::vector<std::string>{v}};
        const auto reply = as<qel::cli::ReplyOptions>(parse(build_reply_args(r).args()));
        // The uid has a value of its own, which shows that none of the dash texts was taken as the
        // message number.
        EXPECT_EQ(reply.uid, 7u);
        EXPECT_EQ(reply.body, v);
        EXPECT_EQ(reply.to, v);
        EXPECT_EQ(reply.cc, v);
        EXPECT_EQ(reply.bcc, v);
        EXPECT_EQ(reply.folder, v);
        EXPECT_EQ(reply.attachments, std::vector<std::string>{v});

        ForwardRequest f{3, v, v, v, v, v, v, v, false, false};
        const auto forward = as<qel::cli::ForwardOptions>(parse(build_forward_args(f).args()));
        EXPECT_EQ(forward.to, v);
        EXPECT_EQ(forward.subject, v);
        EXPECT_EQ(forward.body, v);
        EXPECT_EQ(forward.cc, v);
        EXPECT_EQ(forward.bcc, v);
        EXPECT_EQ(forward.folder, v);
    }
}

TEST(QelReadsTheBridgesLines, ReadingSearchAndSync) {
    for (const auto& v : tricky) {
        SCOPED_TRACE(v);
        const auto read = as<qel::cli::ReadOptions>(parse(build_read_args(v, 9, true, v, true).args()));
        EXPECT_EQ(read.folder, v);
        EXPECT_TRUE(read.offline && read.html && read.json);
        // Saving attachments is a form of the read command, hence ReadOptions again. The parser
        // collects attachment targets in a list, so the single target comes back as a list of one.
        const auto save = as<qel::cli::ReadOptions>(parse(build_save_attachments_args(v, 9, v, v, v, false).args()));
        EXPECT_EQ(save.attachment, std::vector<std::string>{v});
        EXPECT_EQ(save.attachment_dir, v);
        EXPECT_EQ(save.folder, v);

        SearchRequest q{v, v, true, v, 5, v, v, v};
        const auto search = as<qel::cli::SearchOptions>(parse(build_search_args(q).args()));
        EXPECT_EQ(search.query, v);
        EXPECT_EQ(search.folder, v);
        EXPECT_EQ(search.recipient, v);
        EXPECT_EQ(search.sender, v);
        EXPECT_EQ(search.participant, v);

        SendersRequest sr{v, 100, 20, std::string("recent"), false, v};
        EXPECT_EQ(as<qel::cli::SendersOptions>(parse(build_senders_args(sr, true).args())).folder, v);
        // The unqualified SyncOptions is the bridge's request type; the one under qel::cli is what
        // the parser produces from it.
        SyncOptions so;
        so.folder = v;
        so.account = v;
        EXPECT_EQ(as<qel::cli::SyncOptions>(parse(build_sync_args(so).args())).folder, v);
    }
}

TEST(QelReadsTheBridgesLines, AccountAdd) {
    for (const auto& v : tricky) {
        SCOPED_TRACE(v);
        AddAccountInput in;
        in.name = v;
        in.email = v;
        in.password = "pw";
        in.imap_host = v;
        in.smtp_host = v;
        const auto parsed = as<qel::cli::AccountOptions>(parse(build_account_add_args(in)));
        // Stops the test before the next line dereferences an empty command.
        ASSERT_TRUE(parsed.command);
        const auto add = std::get<qel::cli::AccountCommand::Add>(parsed.command->value);
        EXPECT_EQ(add.account_name, v);
        EXPECT_EQ(add.email, v);
        EXPECT_EQ(add.imap_host, v);
        EXPECT_EQ(add.smtp_host, v);
    }
}

// These command lines have no builder to call here, so the run functions are executed against the
// fixture's fake qel and the arguments it recorded are parsed.
class QelReadsTheRunsLines : public test::BridgeTest {};

TEST_F(QelReadsTheRunsLines, FlagDeleteRawFoldersAndAccounts) {
    // The folder list needs JSON to succeed. The second answer names no words, so it serves the
    // other four runs, which accept empty output.
    qel.add(answer({"folders"}, "[]"));
    qel.add(answer({}, ""));
    for (const auto& v : tricky) {
        SCOPED_TRACE(v);
        // The fake keeps the calls of earlier rounds, so each round's five calls start at this
        // offset: 0, 5, 10 and so on up to 35 for the eighth value.
        const std::size_t before = qel.calls().size();
        ASSERT_TRUE(run_flag(nullptr, 4, "star", v, v));
        ASSERT_TRUE(run_delete(nullptr, 4, v, v));
        ASSERT_TRUE(run_get_email_raw(nullptr, 4, v, v));
        ASSERT_TRUE(run_list_folders(nullptr, false, v));
        ASSERT_TRUE(run_delete_account(nullptr, v));
        const auto calls = qel.calls();
        ASSERT_EQ(calls.size(), before + 5);
        const auto flag = parse(calls[before].argv);
        EXPECT_EQ(flag.globals.account, v);
        EXPECT_EQ(as<qel::cli::FlagOptions>(flag).folder, v);
        EXPECT_EQ(as<qel::cli::DeleteOptions>(parse(calls[before + 1].argv)).folder, v);
        EXPECT_EQ(as<qel::cli::ReadOptions>(parse(calls[before + 2].argv)).folder, v);
        EXPECT_EQ(parse(calls[before + 3].argv).globals.account, v);
        const auto removed = as<qel::cli::AccountOptions>(parse(calls[before + 4].argv));
        ASSERT_TRUE(removed.command);
        // Here the account is the object of the command, so it's expected in the Delete value and
        // not in the globals.
        EXPECT_EQ(std::get<qel::cli::AccountCommand::Delete>(removed.command->value).account_name, v);
    }
}

}  // namespace
}  // namespace nuvra::qel_cli
