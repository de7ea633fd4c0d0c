// Every command and alias parses to the right record with the right field values.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/command_records.hpp"
#include "cli_test_support.hpp"

namespace qel::cli {
namespace {

using test::parse_line;
using test::record_of;

// A command line and the position its record must have among the alternatives of CliCommand.
// Adding or moving an alternative shifts these numbers, so the table has to change with the
// variant.
struct AliasCase {
    const char* line;
    std::size_t variant;  // index in CliCommand
};

// Checks only which alternative is chosen; the field values are left to the tests below. Commands
// listed with a number or a flag get just enough arguments to parse.
TEST(CommandRecords, EveryCommandAndHiddenAliasReachesItsRecord) {
    const AliasCase cases[] = {
        {"list", 0},           {"ls", 0},
        {"conversations", 1},  {"threads", 1},          {"convos", 1},       {"chats", 1},
        {"read 1", 2},         {"cat 1", 2},
        {"search", 3},         {"find", 3},
        {"senders", 4},        {"contacts", 4},         {"people", 4},
        {"folders", 5},        {"folders-list", 5},
        {"sync", 6},           {"pull", 6},             {"synchronize", 6},
        {"storage", 7},        {"cache", 7},
        {"send", 8},           {"compose", 8},
        {"reply 1", 9},        {"rep 1", 9},
        {"forward 1", 10},     {"fwd 1", 10},
        {"flag 1 --read", 11},
        {"delete 1", 12},      {"rm 1", 12},
        {"account", 13},       {"accounts", 13},        {"acc", 13},
        {"welcome", 14},
        {"update", 15},        {"self-update", 15},
        {"feedback", 16},      {"fb", 16},
    };
    for (const auto& c : cases) {
        ParseOutcome outcome = parse_line(c.line);
        // The assertions come before the dereference below and end the whole test at the first
        // failure, so later rows are not tried after one breaks.
        ASSERT_EQ(outcome.kind, ParseOutcome::Kind::Command) << c.line << "\n" << outcome.text;
        ASSERT_TRUE(outcome.parsed.command.has_value()) << c.line;
        EXPECT_EQ(outcome.parsed.command->index(), c.variant) << c.line;
    }
}

// A line without a subcommand is still a successful parse of kind Command, with an empty command.
// record_of reports that as a failure, so this test looks at the outcome directly.
TEST(CommandRecords, NoSubcommandGivesNoRecord) {
    for (const char* line : {"", "-a work", "--debug --timeout 5"}) {
        ParseOutcome outcome = parse_line(line);
        ASSERT_EQ(outcome.kind, ParseOutcome::Kind::Command) << line;
        EXPECT_FALSE(outcome.parsed.command.has_value()) << line;
    }
}

TEST(CommandRecords, ListDefaultsAndAliases) {
    // record_of returns a default T when a line fails to parse, so one bad line can show up as its
    // own failure and then again in the expectations that follow.
    auto plain = record_of<ListOptions>("list");
    EXPECT_FALSE(plain.folder);
    EXPECT_EQ(plain.number, 10u);
    EXPECT_FALSE(plain.unread_only || plain.json || plain.offline || plain.refresh);

    // The word after -f is its value even though it starts with a hyphen, and a count may carry a
    // plus sign.
    auto full = record_of<ListOptions>("ls -f -Archive -n +5 --unread -O --refresh --json");
    EXPECT_EQ(full.folder, "-Archive");
    EXPECT_EQ(full.number, 5u);
    EXPECT_TRUE(full.unread_only && full.offline && full.refresh && full.json);

    // Zero is accepted as a count. A leading zero does not mean octal: 030 is 30, not 24. The
    // third line has the value joined to its option and is the largest 32-bit unsigned number.
    EXPECT_EQ(record_of<ListOptions>("list -n 0").number, 0u);
    EXPECT_EQ(record_of<ListOptions>("list -n 030").number, 30u);
    EXPECT_EQ(record_of<ListOptions>("list -n4294967295").number, 4294967295u);
    // Two short flags in one word: the u must still be seen with the O behind it.
    EXPECT_TRUE(record_of<ListOptions>("list -uO").unread_only);
    // With an equals sign the rest of the word is the value, even when it spells another option.
    EXPECT_EQ(record_of<ListOptions>("list --folder=--json").folder, "--json");
}

// The large count below is 2^64 - 1, which a 32-bit field would cut or refuse. Number and scan
// have separate defaults, 10 and 100, and an explicit 0 replaces either.
TEST(CommandRecords, ConversationsCountsAre64Bit) {
    auto r = record_of<ConversationsOptions>("conversations");
    EXPECT_EQ(r.number, 10u);
    EXPECT_EQ(r.scan, 100u);
    r = record_of<ConversationsOptions>("threads -n 0 --scan 0");
    EXPECT_EQ(r.number, 0u);
    EXPECT_EQ(r.scan, 0u);
    r = record_of<ConversationsOptions>("convos -n 18446744073709551615 -s +5 -p Alice --starred --unread "
                                        "--all-folders -f INBOX --exclude-newsletters --newsletters-only --show-all");
    EXPECT_EQ(r.number, 18446744073709551615u);
    EXPECT_EQ(r.scan, 5u);
    EXPECT_EQ(r.participant, "Alice");
    EXPECT_EQ(r.folder, "INBOX");
    // Flags that contradict each other, such as excluding newsletters and showing only
    // newsletters, are both recorded; parsing does not choose between them.
    EXPECT_TRUE(r.starred_only && r.unread_only && r.all_folders && r.exclude_newsletters && r.newsletters_only &&
                r.show_all);
}

TEST(CommandRecords, ReadAttachmentValues) {
    auto r = record_of<ReadOptions>("read 42");
    EXPECT_EQ(r.uid, 42u);
    // No --attachment at all leaves the list empty. The option without a value adds one empty
    // string, so code that reads the record can tell the two apart.
    EXPECT_TRUE(r.attachment.empty());

    EXPECT_EQ(record_of<ReadOptions>("read 42 --attachment").attachment, std::vector<std::string>{""});
    // Values add up in the order given, whether the option is repeated or, as in the next check,
    // followed by several words. They stay text, so "2" is not turned into a number here.
    EXPECT_EQ(record_of<ReadOptions>("read 42 --attachment doc.pdf --attachment 2").attachment,
              (std::vector<std::string>{"doc.pdf", "2"}));
    EXPECT_EQ(record_of<ReadOptions>("read 42 --attachment 1 2").attachment, (std::vector<std::string>{"1", "2"}));
    // --save-attachment fills the same list as --attachment. The -d behind it ends the list and is
    // read as an option, not as another value.
    EXPECT_EQ(record_of<ReadOptions>("read 42 --save-attachment x -d /tmp/out").attachment,
              std::vector<std::string>{"x"});
    EXPECT_EQ(record_of<ReadOptions>("read 42 -d /tmp/out").attachment_dir, "/tmp/out");
    EXPECT_EQ(record_of<ReadOptions>("read 42 --attachment=-x.pdf").attachment, std::vector<std::string>{"-x.pdf"});

    // The plural --save-attachments is a flag of its own with its own field, unlike the singular
    // form above, which takes values.
    r = record_of<ReadOptions>("cat 7 --html --json --keep-tracking --save-attachments -f Sent -O --refresh");
    EXPECT_TRUE(r.html && r.json && r.keep_tracking && r.save_attachments && r.offline && r.refresh);
    EXPECT_FALSE(r.raw);
    EXPECT_EQ(r.folder, "Sent");
}

TEST(CommandRecords, SearchFilters) {
    // The query is optional: a bare search parses and leaves it unset.
    auto r = record_of<SearchOptions>("search");
    EXPECT_FALSE(r.query);
    EXPECT_EQ(r.number, 10u);

    // Gives every text filter its own distinct value, so that two fields swapped in the conversion
    // would show. Dates and the size stay as typed; "5M" is not converted at this stage.
    r = record_of<SearchOptions>(
        "find invoice -n 3 -p Alice --sender Git -r Bob --to t --cc c --bcc b -s Subj -b Body -c Cont "
        "--unread-only --flagged --since 2026-01-01 --before 2026-02-01 --larger 5M --json -O");
    EXPECT_EQ(r.query, "invoice");
    EXPECT_EQ(r.number, 3u);
    EXPECT_EQ(r.participant, "Alice");
    EXPECT_EQ(r.sender, "Git");
    EXPECT_EQ(r.recipient, "Bob");
    EXPECT_EQ(r.to, "t");
    EXPECT_EQ(r.cc, "c");
    EXPECT_EQ(r.bcc, "b");
    EXPECT_EQ(r.subject, "Subj");
    EXPECT_EQ(r.body, "Body");
    EXPECT_EQ(r.content, "Cont");
    // --unread-only and --flagged end up in the fields unread and starred.
    EXPECT_TRUE(r.unread && r.starred && r.json && r.offline);
    EXPECT_EQ(r.since, "2026-01-01");
    EXPECT_EQ(r.before, "2026-02-01");
    EXPECT_EQ(r.larger, "5M");

    r = record_of<SearchOptions>("search --all-folders --include-spam");
    EXPECT_TRUE(r.all_folders && r.include_spam);
    // A query that begins with a hyphen is taken as the query.
    EXPECT_EQ(record_of<SearchOptions>("search -x").query, "-x");
    // After a bare double hyphen the next word is the query, whatever it looks like.
    EXPECT_EQ(record_of<SearchOptions>("search -- -u").query, "-u");
    EXPECT_EQ(record_of<SearchOptions>("search --subject=-x").subject, "-x");
    // A list of folders is kept as one string; the comma is not split in the record.
    EXPECT_EQ(record_of<SearchOptions>("search -f INBOX,Sent").folder, "INBOX,Sent");
}

// Unread has three spellings, with a hyphen, with an underscore and short, that must give the same
// value. With no --sort the order is Recent.
TEST(CommandRecords, SendersSortWords) {
    const std::pair<const char*, SenderSort> cases[] = {
        {"senders", SenderSort::Recent},
        {"senders --sort recent", SenderSort::Recent},
        {"senders --sort unread", SenderSort::Unread},
        {"senders --sort unread-first", SenderSort::Unread},
        {"senders --sort unread_first", SenderSort::Unread},
        {"people --sort=count", SenderSort::Count},
    };
    for (const auto& [line, sort] : cases) EXPECT_EQ(record_of<SendersOptions>(line).sort, sort) << line;
    // The short -u sets show_unread, while -s is the scan count and has nothing to do with --sort.
    auto r = record_of<SendersOptions>("contacts -n 5 -s 50 -u --show-all -f Archive --json -O --refresh");
    EXPECT_EQ(r.number, 5u);
    EXPECT_EQ(r.scan, 50u);
    EXPECT_TRUE(r.show_unread && r.show_all && r.json && r.offline && r.refresh);
    EXPECT_EQ(r.folder, "Archive");
    EXPECT_EQ(record_of<SendersOptions>("senders").scan, 100u);
}

TEST(CommandRecords, FoldersFlags) {
    auto r = record_of<FoldersOptions>("folders-list --json -O --refresh");
    EXPECT_TRUE(r.json && r.offline && r.refresh);
}

TEST(CommandRecords, SyncUidsAndModes) {
    // The count has no default here, unlike the 10 of list: it stays unset, so a plain sync
    // differs from one with a number.
    auto r = record_of<SyncOptions>("sync");
    EXPECT_FALSE(r.number);
    EXPECT_FALSE(r.folder);
    EXPECT_TRUE(r.uid.empty());
    EXPECT_FALSE(r.fill_missing || r.refresh_flags || r.headers_only || r.all_folders || r.all_accounts);

    const std::vector<std::uint32_t> expected{42, 43, 44};
    // The same three uids with commas, with repeated options, as separate words, and with both an
    // equals sign and a plus sign.
    for (const char* line : {"sync --uid 42,43,44", "sync --uid 42 --uid 43 --uid 44", "sync --uid 42 43 44",
                             "sync --uid=42,43 --uid +44"}) {
        EXPECT_EQ(record_of<SyncOptions>(line).uid, expected) << line;
    }
    // Commas, repetition and separate words can be mixed, and the order on the line is kept.
    EXPECT_EQ(record_of<SyncOptions>("sync --uid 42,43 --uid 44 45").uid,
              (std::vector<std::uint32_t>{42, 43, 44, 45}));

    EXPECT_EQ(record_of<SyncOptions>("pull -n 50").number, 50u);
    // --fill and --incremental are two names for the one field fill_missing.
    EXPECT_TRUE(record_of<SyncOptions>("synchronize --fill").fill_missing);
    EXPECT_TRUE(record_of<SyncOptions>("sync --incremental").fill_missing);
    r = record_of<SyncOptions>("sync --uid 42 -f Archive --headers-only --json");
    EXPECT_EQ(r.folder, "Archive");
    EXPECT_TRUE(r.headers_only && r.json);
    EXPECT_TRUE(record_of<SyncOptions>("sync --refresh-flags --all-folders").refresh_flags);
    EXPECT_TRUE(record_of<SyncOptions>("sync --all-accounts").all_accounts);
}

TEST(CommandRecords, StorageLevelsAndSubcommands) {
    auto r = record_of<StorageOptions>("storage");
    // The record has two levels: options of storage itself, and an optional command that holds one
    // of several alternatives. Without a subcommand that inner command is unset, even when options
    // such as -f are given.
    EXPECT_FALSE(r.command);
    r = record_of<StorageOptions>("cache -f INBOX --json");
    EXPECT_FALSE(r.command);
    EXPECT_EQ(r.folder, "INBOX");
    EXPECT_TRUE(r.json);

    // Here the index counts the alternatives of StorageCommand's value, not those of CliCommand.
    struct Case {
        const char* line;
        std::size_t variant;
    };
    // prune and slim lead to PruneBodies, while clear, purge and reset lead to PurgeAll. Mixing up
    // these two groups would turn a partial cleanup into a full one, so each alias is listed.
    const Case cases[] = {
        {"storage status", 0},       {"storage prune-bodies", 1}, {"storage prune --all", 1},
        {"storage slim --all", 1},   {"cache prune --dry-run", 1}, {"storage purge-all", 2},
        {"storage clear", 2},        {"storage purge", 2},         {"storage reset", 2},
    };
    for (const auto& c : cases) {
        auto record = record_of<StorageOptions>(c.line);
        // The command is optional and is dereferenced on the next line, so it has to be present
        // first.
        ASSERT_TRUE(record.command) << c.line;
        EXPECT_EQ(record.command->value.index(), c.variant) << c.line;
    }

    // -f takes the next word as it stands, so --json becomes the folder name and the json flag
    // stays off.
    auto status = std::get<StorageCommand::Status>(record_of<StorageOptions>("storage status -f --json").command->value);
    EXPECT_EQ(status.folder, "--json");
    EXPECT_FALSE(status.json);

    auto prune = std::get<StorageCommand::PruneBodies>(
        record_of<StorageOptions>("storage prune-bodies --older-than 30d").command->value);
    EXPECT_EQ(prune.older_than, "30d");
    EXPECT_FALSE(prune.keep_latest);

    prune = std::get<StorageCommand::PruneBodies>(
        record_of<StorageOptions>("storage prune-bodies --all --keep-latest +20 --include-unread --dry-run -y --json "
                                  "-f Sent --all-accounts")
            .command->value);
    EXPECT_EQ(prune.keep_latest, 20u);
    EXPECT_TRUE(prune.all && prune.include_unread && prune.dry_run && prune.yes && prune.json && prune.all_accounts);
    EXPECT_EQ(prune.folder, "Sent");
    // An explicit 0 is a value and differs from an unset keep_latest: an empty optional would not
    // compare equal to 0.
    EXPECT_EQ(std::get<StorageCommand::PruneBodies>(
                  record_of<StorageOptions>("storage prune-bodies --keep-latest 0").command->value)
                  .keep_latest,
              0u);
    EXPECT_TRUE(std::get<StorageCommand::PruneBodies>(
                    record_of<StorageOptions>("storage prune-bodies --orphans-only").command->value)
                    .orphans_only);

    // The -f after purge-all belongs to the subcommand's own record.
    auto purge = std::get<StorageCommand::PurgeAll>(
        record_of<StorageOptions>("storage purge-all --include-orphans --all-accounts -y --json -f X").command->value);
    EXPECT_TRUE(purge.include_orphans && purge.all_accounts && purge.yes && purge.json);
    EXPECT_EQ(purge.folder, "X");

    // The storage level and the subcommand level keep their own values.
    r = record_of<StorageOptions>("storage -f A status -f B");
    EXPECT_EQ(r.folder, "A");
    EXPECT_EQ(std::get<StorageCommand::Status>(r.command->value).folder, "B");
}

TEST(CommandRecords, Composition) {
    auto send = record_of<SendOptions>("send");
    // None of the fields is required at this stage: a bare send parses with everything unset.
    EXPECT_FALSE(send.to || send.cc || send.bcc || send.subject || send.body || send.draft_file);
    EXPECT_TRUE(send.attachments.empty());

    send = record_of<SendOptions>("compose -t x -s y -b z --cc c --bcc b -A build.log -A log.txt -d draft.toml");
    EXPECT_EQ(send.to, "x");
    EXPECT_EQ(send.subject, "y");
    EXPECT_EQ(send.body, "z");
    EXPECT_EQ(send.cc, "c");
    EXPECT_EQ(send.bcc, "b");
    // Each -A adds one file, in order.
    EXPECT_EQ(send.attachments, (std::vector<std::string>{"build.log", "log.txt"}));
    EXPECT_EQ(send.draft_file, "draft.toml");
    // The quotes enclose the whole argument because the test's splitter knows quotes only at the
    // start of a word. Written as --body="- item one", it would be cut at the blanks.
    EXPECT_EQ(record_of<SendOptions>("send \"--body=- item one\"").body, "- item one");
    // A lone hyphen is kept as the body text; the record gives it no special meaning.
    EXPECT_EQ(record_of<SendOptions>("send -b -").body, "-");

    // Has -f twice in a row in different roles: the bare f is the file of -A, and -f then takes -X
    // as the folder.
    auto reply = record_of<ReplyOptions>("rep 42 --all -b Thanks -y --no-quote -t a --cc c --bcc b -s S -A f -f -X");
    EXPECT_EQ(reply.uid, 42u);
    EXPECT_TRUE(reply.all && reply.no_quote);
    EXPECT_EQ(reply.body, "Thanks");
    EXPECT_EQ(reply.to, "a");
    EXPECT_EQ(reply.subject, "S");
    EXPECT_EQ(reply.folder, "-X");
    EXPECT_EQ(reply.attachments, std::vector<std::string>{"f"});

    auto forward = record_of<ForwardOptions>("fwd 42 -t x --no-attachments --as-attachment --no-quote -A a -b FYI");
    EXPECT_EQ(forward.uid, 42u);
    EXPECT_EQ(forward.to, "x");
    // --no-attachments and -A on one line are not a parse error; both reach the record.
    EXPECT_TRUE(forward.no_attachments && forward.as_attachment && forward.no_quote);
    EXPECT_EQ(forward.attachments, std::vector<std::string>{"a"});
    // A forward without a recipient parses too, and leaves to unset.
    EXPECT_FALSE(record_of<ForwardOptions>("forward 42").to);
}

TEST(CommandRecords, FlagAndDelete) {
    auto flag = record_of<FlagOptions>("flag 42 --unstar");
    EXPECT_EQ(flag.uid, 42u);
    // The four changes are separate booleans, not one state. Two of them can be set together, as
    // below, and those not named must stay false.
    EXPECT_TRUE(flag.unstar && !flag.read && !flag.unread && !flag.star);
    flag = record_of<FlagOptions>("flag 42 --read --star -f Spam");
    EXPECT_TRUE(flag.read && flag.star && !flag.unread && !flag.unstar);
    EXPECT_EQ(flag.folder, "Spam");
    flag = record_of<FlagOptions>("flag 42 --unread --unstar");
    EXPECT_TRUE(flag.unread && flag.unstar && !flag.read && !flag.star);

    auto del = record_of<DeleteOptions>("rm 42 -y -f Spam");
    EXPECT_EQ(del.uid, 42u);
    EXPECT_EQ(del.folder, "Spam");
    // The largest 32-bit uid must survive the conversion.
    EXPECT_EQ(record_of<DeleteOptions>("delete 4294967295").uid, 4294967295u);
}

TEST(CommandRecords, AccountSubcommandsAndAliases) {
    auto plain = record_of<AccountOptions>("account");
    EXPECT_FALSE(plain.command);
    // -d sets default_ on the account level and does not count as a subcommand.
    auto flags = record_of<AccountOptions>("acc -d --json");
    EXPECT_TRUE(flags.default_ && flags.json);
    EXPECT_FALSE(flags.command);

    // The index counts the alternatives of AccountCommand's value.
    struct Case {
        const char* line;
        std::size_t variant;
    };
    // verify and its aliases parse without a name, as list does, while the others here are given
    // an argument.
    const Case cases[] = {
        {"account list", 0},          {"accounts ls", 0},         {"account show w", 1},
        {"account add w", 2},         {"account verify", 3},      {"account test", 3},
        {"account check", 3},         {"account edit w", 4},      {"account delete w", 5},
        {"account remove w", 5},      {"account rm w", 5},        {"account set-default w", 6},
        {"account autodiscover a@example.com", 7},                {"account discover a@example.com", 7},
        {"account auth w", 8},        {"account login w", 8},
    };
    for (const auto& c : cases) {
        auto record = record_of<AccountOptions>(c.line);
        ASSERT_TRUE(record.command) << c.line;
        EXPECT_EQ(record.command->value.index(), c.variant) << c.line;
    }

    auto list = std::get<AccountCommand::List>(record_of<AccountOptions>("account list --json -d").command->value);
    EXPECT_TRUE(list.json && list.default_);
    // The account level's flags stay on that level.
    auto both = record_of<AccountOptions>("account --json list");
    // The outer flag is set and the inner one is not, so code that handles the list has to look at
    // both levels if either should count.
    EXPECT_TRUE(both.json);
    EXPECT_FALSE(std::get<AccountCommand::List>(both.command->value).json);

    // The address can come as the second word or through --email, and the two have separate
    // fields. Optional values are unset by default rather than empty or zero.
    auto add = std::get<AccountCommand::Add>(record_of<AccountOptions>("account add work").command->value);
    EXPECT_EQ(add.account_name, "work");
    EXPECT_FALSE(add.email || add.email_flag || add.imap_host || add.imap_port || add.timeout || add.password);
    EXPECT_FALSE(add.oauth2 || add.default_ || add.no_verify || add.json || add.password_env_var);

    // Every option at once. Several password sources are accepted together and each lands in its
    // own field, so choosing among them is not the parser's work. --password-env-var takes no
    // value: the --password-cmd behind it is still read as an option.
    add = std::get<AccountCommand::Add>(
        record_of<AccountOptions>("account add work a@example.com --email b@example.com --imap-host i --imap-port 65535 "
                                  "--smtp-host s --smtp-port 0 --oauth2 --client-id c --tenant-id t --password p "
                                  "--password-plain pp --password-env-var --password-cmd cmd --password-stdin -d "
                                  "--no-verify --timeout 0 --json")
            .command->value);
    EXPECT_EQ(add.email, "a@example.com");
    EXPECT_EQ(add.email_flag, "b@example.com");
    EXPECT_EQ(add.imap_host, "i");
    // 65535 is the highest port number. Port 0 and timeout 0 below are accepted as values and stay
    // distinct from unset ones.
    EXPECT_EQ(add.imap_port, 65535);
    EXPECT_EQ(add.smtp_host, "s");
    EXPECT_EQ(add.smtp_port, 0);
    EXPECT_EQ(add.client_id, "c");
    EXPECT_EQ(add.tenant_id, "t");
    EXPECT_EQ(add.password, "p");
    EXPECT_EQ(add.password_plain, "pp");
    EXPECT_EQ(add.password_cmd, "cmd");
    EXPECT_EQ(add.timeout, 0u);
    EXPECT_TRUE(add.oauth2 && add.password_env_var && add.password_stdin && add.default_ && add.no_verify &&
                add.json);

    auto verify = std::get<AccountCommand::Verify>(record_of<AccountOptions>("account verify").command->value);
    // Even the target may be left out of verify.
    EXPECT_FALSE(verify.target || verify.email || verify.imap_port || verify.timeout);
    EXPECT_FALSE(verify.oauth2 || verify.json || verify.password_env_var);
    verify = std::get<AccountCommand::Verify>(
        record_of<AccountOptions>("account test work --json --imap-port 993 --timeout 9").command->value);
    EXPECT_EQ(verify.target, "work");
    EXPECT_EQ(verify.imap_port, 993);
    EXPECT_EQ(verify.timeout, 9u);
    EXPECT_TRUE(verify.json);

    // For edit, --oauth2 takes true or false and has three outcomes: on, off, or not mentioned.
    // The unset case lets an edit that does not name it be told from one that turns it off; for
    // add it is a plain flag.
    const std::pair<const char*, std::optional<bool>> oauth_cases[] = {
        {"account edit work --oauth2 false", false},
        {"account edit work --oauth2 true", true},
        {"account edit work", std::nullopt},
    };
    for (const auto& [line, expected] : oauth_cases) {
        EXPECT_EQ(std::get<AccountCommand::Edit>(record_of<AccountOptions>(line).command->value).oauth2, expected)
            << line;
    }

    auto del = std::get<AccountCommand::Delete>(record_of<AccountOptions>("account rm work -y --json").command->value);
    EXPECT_EQ(del.account_name, "work");
    EXPECT_TRUE(del.yes && del.json);
    auto disc = std::get<AccountCommand::Autodiscover>(
        record_of<AccountOptions>("account discover a@example.com --json").command->value);
    EXPECT_EQ(disc.email, "a@example.com");
    EXPECT_TRUE(disc.json);
    // login is another name for auth, so the record is Auth.
    auto auth = std::get<AccountCommand::Auth>(record_of<AccountOptions>("account login w --status").command->value);
    EXPECT_EQ(auth.account_name, "w");
    EXPECT_TRUE(auth.status);
    auto setdef =
        std::get<AccountCommand::SetDefault>(record_of<AccountOptions>("account set-default w --json").command->value);
    EXPECT_EQ(setdef.account_name, "w");
    EXPECT_TRUE(setdef.json);
}

TEST(CommandRecords, Feedback) {
    auto plain = record_of<FeedbackOptions>("feedback");
    EXPECT_FALSE(plain.category || plain.message || plain.no_sysinfo);
    auto bug = record_of<FeedbackOptions>("feedback bug -m x");
    EXPECT_EQ(bug.category, FeedbackCategory::Bug);
    EXPECT_EQ(bug.message, "x");
    // The quoted words reach the parser as one argument, so the blank stays inside the message.
    auto praise = record_of<FeedbackOptions>("fb praise -m \"Details here\" --no-sysinfo");
    EXPECT_EQ(praise.category, FeedbackCategory::Praise);
    EXPECT_EQ(praise.message, "Details here");
    EXPECT_TRUE(praise.no_sysinfo);
    // The word behind -m is the message and must not be taken for a category.
    EXPECT_FALSE(record_of<FeedbackOptions>("feedback -m Details").category);
    EXPECT_EQ(record_of<FeedbackOptions>("feedback general").category, FeedbackCategory::General);
}

// Builds the matches by hand and calls the conversion functions directly, without
// parse_command_line, to check the errors that the conversion itself returns.
TEST(CommandRecords, ConversionFailuresAreReported) {
    // Empty matches: no subcommand is set, which must give an error rather than a read through a
    // null pointer.
    ParseMatches root;
    auto none = parse_cli_command(root);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message, "a subcommand is required but one was not provided");

    root.subcommand = std::make_shared<ParseMatches>();
    root.subcommand->name = "bogus";
    auto bogus = parse_cli_command(root);
    EXPECT_EQ(bogus.error().kind, RecordErrorKind::InvalidSubcommand);
    EXPECT_EQ(bogus.error().message, "the subcommand 'bogus' wasn't recognized");

    // The same child is reused and only its name changes. The name is now known, so the error
    // moves from the subcommand to its missing uid.
    root.subcommand->name = "read";
    auto no_uid = parse_cli_command(root);
    EXPECT_EQ(no_uid.error().kind, RecordErrorKind::MissingRequiredArgument);
    EXPECT_EQ(no_uid.error().message, "the following required argument was not provided: uid");

    // The nested function gets the account level's matches, whose subcommand names the action.
    ParseMatches account;
    account.name = "account";
    account.subcommand = std::make_shared<ParseMatches>();
    account.subcommand->name = "delete";
    auto no_name = account_command_from_matches(account);
    EXPECT_EQ(no_name.error().message,
              "the following required argument was not provided: account_name");
    // show (and auth) may name none: the global -a account, else the default one.
    account.subcommand->name = "show";
    auto unnamed = account_command_from_matches(account);
    ASSERT_TRUE(unnamed.ok());
    // A missing name becomes an empty string here, not an error as for delete above.
    EXPECT_EQ(std::get<commands::AccountCommand::Show>(unnamed->value).account_name, "");

    ParseMatches storage;
    // With no subcommand at this level the function returns an error; the unset command seen for a
    // plain "storage" line comes from the record one level up.
    auto no_sub = storage_command_from_matches(storage);
    EXPECT_EQ(no_sub.error().kind, RecordErrorKind::MissingSubcommand);
}

}  // namespace
}  // namespace qel::cli
