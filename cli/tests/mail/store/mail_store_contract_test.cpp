// The behaviour every mail store promises, checked on both: the demo mailbox (always) and the
// server store against the loopback Dovecot (when tests/net/test_net_integration.py has started
// the servers; without them the server cases are skipped).
//
// Each test starts from the same three messages in one folder: the demo mailbox's INBOX, or a
// fresh folder of its own on the server.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "demo/demo_state.hpp"
#include "mail/imap/session.hpp"
#include "mail/store/open_store.hpp"
#include "test_support.hpp"

namespace qel::store {
namespace {

// One message in a form both worlds can store: DemoWorld copies the fields into a DemoEmail,
// ServerWorld builds a mail text and IMAP flags from them. Null marks an absent header, so the
// optional pointers need a check before they are made into strings.
struct FixtureMessage {
    const char* sender;
    const char* to;
    const char* cc;   // or none
    const char* bcc;  // or none
    const char* subject;
    const char* date;
    const char* received;  // the same time as the server's INTERNALDATE, which its date searches read
    const char* message_id;
    const char* in_reply_to;  // also the References
    const char* body;
    // On the server this becomes the \Seen flag, and `starred` becomes \Flagged.
    bool read;
    bool starred;
};

// Oldest first: the stores give them ascending UIDs in this order.
const FixtureMessage kMessages[] = {
    {"Ann Smith <ann@example.test>", "me@example.test", nullptr, nullptr, "Quarterly plans",
     "Mon, 01 Jan 2024 10:00:00 +0000", "01-Jan-2024 10:00:00 +0000", "<plans-1@example.test>", nullptr,
     "Let us meet about the plans. Keyword: zebrafish.", false, false},
    {"Bob Jones <bob@example.test>", "me@example.test", "Carol <carol@example.test>", nullptr, "Re: Quarterly plans",
     "Tue, 02 Jan 2024 10:00:00 +0000", "02-Jan-2024 10:00:00 +0000", "<plans-2@example.test>",
     "<plans-1@example.test>", "Sounds good.", true, false},
    {"Ann Smith <ann@example.test>", "me@example.test, Dan <dan@example.test>", nullptr, "erin@example.test", "Lunch",
     "Wed, 03 Jan 2024 10:00:00 +0000", "03-Jan-2024 10:00:00 +0000", "<lunch-1@example.test>", nullptr,
     "Lunch on Friday?", false, true},
};

// An unset variable reads as an empty string; building a std::string from the null pointer getenv
// returns would be undefined.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A store holding the fixture messages in `folder`, with private configuration and cache
// directories for the test's duration.
class StoreWorld {
public:
    // Worlds are destroyed through a pointer to this class, and ServerWorld deletes its folder in
    // its destructor, so this has to be virtual.
    virtual ~StoreWorld() = default;
    // Empty when the world can be built; else why the test is skipped.
    virtual std::string unavailable() const { return {}; }
    // Reports trouble through ASSERT macros, which only return from this function. The caller must
    // look at HasFatalFailure before going on.
    virtual void seed() = 0;
    virtual std::unique_ptr<MailStore> open() = 0;
    virtual std::string folder() const = 0;
    virtual std::string expected_badge() const = 0;

protected:
    // Must stay above the two variables, whose initialisers use it. Members are destroyed in
    // reverse order and after the derived destructor has run, so ServerWorld still cleans up with
    // the private directories in place.
    test::TempDir dir_;
    test::ScopedEnv env_{"QEL_CONFIG_DIR", (dir_ / "config").string()};
    test::ScopedEnv cache_env_{"QEL_CACHE_DIR", (dir_ / "cache").string()};
};

// The opened store is given nothing but the built-in account, so the messages reach it only
// through the state that seed() saves.
class DemoWorld : public StoreWorld {
public:
    void seed() override {
        demo::DemoState state;
        uint32_t uid = 0;
        for (const auto& m : kMessages) {
            demo::DemoEmail email;
            // Gives 1, 2 and 3 in fixture order, so the newest message has the highest UID, as on
            // the server.
            email.uid = ++uid;
            email.folder = "INBOX";
            email.sender = m.sender;
            email.to = m.to;
            if (m.cc) email.cc = std::string(m.cc);
            if (m.bcc) email.bcc = std::string(m.bcc);
            email.subject = m.subject;
            email.date = m.date;
            email.message_id = m.message_id;
            // With a single reply in the fixture, the parent is the whole reference chain, so both
            // headers hold the same id.
            if (m.in_reply_to) email.in_reply_to = email.references = std::string(m.in_reply_to);
            email.body = m.body;
            email.read = m.read;
            email.starred = m.starred;
            state.emails.push_back(std::move(email));
        }
        ASSERT_TRUE(demo::save_demo_state(state).ok());
    }
    std::unique_ptr<MailStore> open() override { return open_store(true, builtin_demo_account()); }
    std::string folder() const override { return "INBOX"; }
    std::string expected_badge() const override { return "DEMO"; }
};

// Works in a folder of its own on the test server, created by seed() and deleted by the
// destructor. Sent and Trash belong to the account and are shared with other tests and runs, so
// checks on those two must allow for foreign messages.
class ServerWorld : public StoreWorld {
public:
    ServerWorld() {
        // The process id and the clock keep runs apart; the counter keeps two worlds of one
        // process apart even if the clock gives them the same value.
        static std::atomic<int> counter{0};
        folder_ = "Contract-" + std::to_string(::getpid()) + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                  std::to_string(++counter);
    }
    ~ServerWorld() override {
        // A skipped test, or one whose folder could not be created, has nothing to delete and
        // makes no connection here.
        if (!seeded_) return;
        auto session = imap::connect_imap(account());
        // Clean-up is done as far as possible: a failure here leaves the folder behind but does
        // not change the test's result.
        if (!session) return;
        (void)(*session)->run(imap::Command("DELETE").sp().astring(folder_));
        (void)(*session)->logout();
    }
    std::string unavailable() const override {
        // This one variable stands for the whole server setup. account() reads the two port
        // variables without a check, so whoever sets this one has to set those too.
        return env("QEL_TEST_CA_FILE").empty() ? "test servers not running" : "";
    }
    void seed() override {
        auto session = imap::connect_imap(account());
        ASSERT_TRUE(session.ok()) << session.error();
        ASSERT_TRUE((*session)->create(folder_).ok());
        // Set right after the folder exists and before the messages go in, so that a failed APPEND
        // below still gets the folder deleted.
        seeded_ = true;
        for (const auto& m : kMessages) {
            std::string text = std::string("From: ") + m.sender + "\r\nTo: " + m.to + "\r\nSubject: " + m.subject +
                               "\r\nDate: " + m.date + "\r\nMessage-ID: " + m.message_id + "\r\n";
            if (m.cc) text += std::string("Cc: ") + m.cc + "\r\n";
            // A Bcc header is not normally found in delivered mail; it is stored here because the
            // "bcc" search case has to find erin in it.
            if (m.bcc) text += std::string("Bcc: ") + m.bcc + "\r\n";
            if (m.in_reply_to) text += std::string("In-Reply-To: ") + m.in_reply_to + "\r\nReferences: " + m.in_reply_to + "\r\n";
            // The empty line after Content-Type ends the headers, so the optional ones must be
            // added before this.
            text += std::string("Content-Type: text/plain; charset=utf-8\r\n\r\n") + m.body + "\r\n";
            // Gives "()" for the first message, "(\Seen)" for the second and "(\Flagged)" for the
            // third. The space is needed only for a message with both flags, which would get
            // "(\Seen \Flagged)".
            std::string flags = "(";
            if (m.read) flags += "\\Seen";
            if (m.starred) flags += std::string(m.read ? " " : "") + "\\Flagged";
            flags += ")";
            imap::Command append("APPEND");
            // The date sets the message's INTERNALDATE. Without it the server would use the time
            // of the upload, and the "since" and "before" searches would see all three messages as
            // new.
            append.sp().astring(folder_).sp().text(flags).sp().text(std::string("\"") + m.received + "\"").sp().literal(text);
            ASSERT_TRUE((*session)->run(append).ok());
        }
        (void)(*session)->logout();
    }
    std::unique_ptr<MailStore> open() override { return open_store(false, account()); }
    std::string folder() const override { return folder_; }
    std::string expected_badge() const override { return ""; }

private:
    static config::EmailConfig account() {
        config::EmailConfig account;
        account.name = "work";
        account.imap_host = "localhost";
        // atoi turns an unset port into 0.
        account.imap_port = static_cast<uint16_t>(std::atoi(env("QEL_TEST_IMAPS_PORT").c_str()));
        account.smtp_host = "localhost";
        account.smtp_port = static_cast<uint16_t>(std::atoi(env("QEL_TEST_SUBMISSION_PORT").c_str()));
        account.username = "alice@example.test";
        account.password = "alice-pw";
        account.timeout = 10;
        return account;
    }

    std::string folder_;
    bool seeded_ = false;
};

// The test parameter. A new kind needs its own branch in SetUp and in store_name, since both treat
// whatever is not Demo as the server.
enum class Kind { Demo, Server };

// Builds a world for the parameter, fills it and opens the store before each test. Tests use
// store_ and folder_ and mostly reach the world only through those.
class MailStoreContract : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        if (GetParam() == Kind::Demo) world_ = std::make_unique<DemoWorld>();
        else world_ = std::make_unique<ServerWorld>();
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so store_ is never
        // used while it is still null.
        if (auto why = world_->unavailable(); !why.empty()) GTEST_SKIP() << why;
        world_->seed();
        // A failed ASSERT inside seed() comes back here like a normal return; without this check a
        // store would be opened on missing or partial data.
        if (HasFatalFailure()) return;
        store_ = world_->open();
        folder_ = world_->folder();
    }

    // The default of 10 is more than the three fixture messages, so only tests that pass a smaller
    // number see the limit at work.
    std::vector<mail::EmailSummary> list(const std::string& folder, uint32_t number = 10, bool unread_only = false,
                                         const std::optional<std::string>& sender = std::nullopt) {
        auto rows = store_->list(folder, number, unread_only, sender, {});
        // An ASSERT cannot be used in a function that returns a value. A failure is recorded and
        // an empty list returned, so the caller's own checks still run.
        EXPECT_TRUE(rows.ok()) << rows.error();
        return rows ? *rows : std::vector<mail::EmailSummary>{};
    }

    // Keeps the order of the rows, so comparing the result with a list checks the sorting as well
    // as the selection.
    static std::vector<std::string> subjects(const std::vector<mail::EmailSummary>& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows) out.push_back(row.subject);
        return out;
    }

    // The fixture message with that subject, as listed now.
    mail::EmailSummary row(const std::string& subject) {
        // Lists again on each call, so a row fetched after a change shows the flags as the store
        // reports them now.
        for (const auto& r : list(folder_)) {
            if (r.subject == subject) return r;
        }
        // Marks the test as failed but does not stop it; the caller goes on with an empty summary.
        ADD_FAILURE() << "no message " << subject;
        return {};
    }

    // Declared before store_ and so destroyed after it: the store is gone by the time ServerWorld
    // deletes the folder.
    std::unique_ptr<StoreWorld> world_;
    std::unique_ptr<MailStore> store_;
    std::string folder_;
};

TEST_P(MailStoreContract, FoldersAndBadge) {
    auto folders = store_->folders(false);
    ASSERT_TRUE(folders.ok()) << folders.error();
    // Checks only that these are present, because the account can hold more folders, such as INBOX
    // on the server.
    for (const std::string& name : {folder_, std::string("Sent"), std::string("Trash")}) {
        EXPECT_NE(std::find(folders->begin(), folders->end(), store::ListedFolder{name}), folders->end()) << name;
    }
    EXPECT_EQ(store_->badge(), world_->expected_badge());
}

TEST_P(MailStoreContract, ListsNewestFirstWithFlagsAndFilters) {
    auto rows = list(folder_);
    ASSERT_EQ(subjects(rows), (std::vector<std::string>{"Lunch", "Re: Quarterly plans", "Quarterly plans"}));
    EXPECT_GT(rows[0].uid, rows[1].uid);
    EXPECT_GT(rows[1].uid, rows[2].uid);
    EXPECT_FALSE(rows[0].read);
    EXPECT_TRUE(rows[0].starred);
    EXPECT_TRUE(rows[1].read);
    EXPECT_FALSE(rows[1].starred);
    EXPECT_EQ(rows[0].sender_email, "ann@example.test");

    // The limit counts from the newest message, so the oldest of the three drops out.
    EXPECT_EQ(subjects(list(folder_, 2)), (std::vector<std::string>{"Lunch", "Re: Quarterly plans"}));
    EXPECT_EQ(subjects(list(folder_, 10, true)), (std::vector<std::string>{"Lunch", "Quarterly plans"}));
    EXPECT_EQ(subjects(list(folder_, 10, false, "bob@example.test")), (std::vector<std::string>{"Re: Quarterly plans"}));
}

TEST_P(MailStoreContract, ReadAndRawMarkTheMessageRead) {
    const uint32_t uid = row("Quarterly plans").uid;
    auto summary = store_->summary(folder_, uid);
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_EQ(summary->subject, "Quarterly plans");
    // row() lists the folder again, so this would notice if the summary call had set the read
    // flag.
    EXPECT_FALSE(row("Quarterly plans").read) << "a look-up leaves the message unread";

    auto message = store_->read(folder_, uid, false, {});
    ASSERT_TRUE(message.ok()) << message.error();
    EXPECT_EQ(message->subject, "Quarterly plans");
    EXPECT_EQ(message->sender_email, "ann@example.test");
    EXPECT_NE(message->body.find("zebrafish"), std::string::npos) << message->body;
    EXPECT_TRUE(row("Quarterly plans").read);

    // Raw access is tried on another message that is still unread, because the first one has been
    // marked by read() and would prove nothing.
    const uint32_t lunch = row("Lunch").uid;
    auto raw = store_->raw(folder_, lunch, {});
    ASSERT_TRUE(raw.ok()) << raw.error();
    EXPECT_NE(raw->find("Subject: Lunch"), std::string::npos) << *raw;
    EXPECT_NE(raw->find("Lunch on Friday?"), std::string::npos) << *raw;
    EXPECT_TRUE(row("Lunch").read);
}

TEST_P(MailStoreContract, MissingMessageIsNotFound) {
    // Lunch has the highest UID in the folder, so 100 above it no message exists.
    const uint32_t missing = row("Lunch").uid + 100;
    // The stores may word and capitalise the error differently; only "not found" is part of the
    // promise. The cast to unsigned char is needed because tolower is undefined for negative
    // values.
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    auto summary = store_->summary(folder_, missing);
    ASSERT_FALSE(summary.ok());
    EXPECT_NE(lower(summary.error()).find("not found"), std::string::npos) << summary.error();
    auto message = store_->read(folder_, missing, false, {});
    ASSERT_FALSE(message.ok());
    EXPECT_NE(lower(message.error()).find("not found"), std::string::npos) << message.error();
}

TEST_P(MailStoreContract, FlagsAreSetClearedAndLeft) {
    const uint32_t uid = row("Quarterly plans").uid;
    ASSERT_TRUE(store_->set_flags(folder_, uid, true, true).ok());
    auto changed = row("Quarterly plans");
    EXPECT_TRUE(changed.read);
    EXPECT_TRUE(changed.starred);

    // The first flag is read, the second starred. Nullopt means "leave alone" and differs from
    // false, which would clear the star.
    ASSERT_TRUE(store_->set_flags(folder_, uid, false, std::nullopt).ok());
    changed = row("Quarterly plans");
    EXPECT_FALSE(changed.read);
    EXPECT_TRUE(changed.starred) << "a flag not named stays as it was";
}

TEST_P(MailStoreContract, RemoveMovesTheMessageToTrash) {
    const uint32_t uid = row("Lunch").uid;
    auto removed = store_->remove(folder_, uid, false);
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(*removed, mail::Disposal::ToTrash);
    EXPECT_EQ(subjects(list(folder_)), (std::vector<std::string>{"Re: Quarterly plans", "Quarterly plans"}));
    // Trash is not the test's own folder and may hold messages from earlier runs, so only its
    // newest entry is looked at.
    auto trash = list("Trash", 1);
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_EQ(trash[0].subject, "Lunch");
}

// Every search criterion, alone, gives the same messages on every store.
TEST_P(MailStoreContract, SearchHonoursEveryCriterion) {
    using Criteria = mail::SearchCriteria;
    using Subjects = std::vector<std::string>;
    const Subjects all = {"Lunch", "Re: Quarterly plans", "Quarterly plans"};
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*set)(Criteria&);
        Subjects expected;
    };
    // The dates fix the borders: "since" 2 January includes the message of that day, while
    // "before" 2 January excludes it and leaves only the one of 1 January. The two cases also use
    // different date formats, and both must be understood. "friday" finding "Friday?" shows that
    // case does not matter.
    const Case cases[] = {
        {"query in a body", [](Criteria& c) { c.query = "zebrafish"; }, {"Quarterly plans"}},
        {"sender", [](Criteria& c) { c.sender = "ann@example.test"; }, {"Lunch", "Quarterly plans"}},
        {"recipient in Cc", [](Criteria& c) { c.recipient = "carol"; }, {"Re: Quarterly plans"}},
        {"participant as sender", [](Criteria& c) { c.participant = "bob"; }, {"Re: Quarterly plans"}},
        {"to", [](Criteria& c) { c.to = "dan@example.test"; }, {"Lunch"}},
        {"cc", [](Criteria& c) { c.cc = "carol"; }, {"Re: Quarterly plans"}},
        {"bcc", [](Criteria& c) { c.bcc = "erin"; }, {"Lunch"}},
        {"subject", [](Criteria& c) { c.subject = "plans"; }, {"Re: Quarterly plans", "Quarterly plans"}},
        {"body", [](Criteria& c) { c.body = "friday"; }, {"Lunch"}},
        {"content in a subject", [](Criteria& c) { c.content = "sounds good"; }, {"Re: Quarterly plans"}},
        {"unread", [](Criteria& c) { c.unread = true; }, {"Lunch", "Quarterly plans"}},
        {"starred", [](Criteria& c) { c.starred = true; }, {"Lunch"}},
        {"since", [](Criteria& c) { c.since = "2024-01-02"; }, {"Lunch", "Re: Quarterly plans"}},
        {"before", [](Criteria& c) { c.before = "02-Jan-2024"; }, {"Quarterly plans"}},
        {"larger than every message", [](Criteria& c) { c.larger = "10K"; }, {}},
        {"larger than none", [](Criteria& c) { c.larger = "10"; }, all},
        {"two at once", [](Criteria& c) { c.sender = "ann"; c.starred = true; }, {"Lunch"}},
    };
    for (const Case& c : cases) {
        // A new request for each case, so that no criterion carries over from the one before.
        SearchRequest request;
        request.folder = folder_;
        c.set(request.criteria);
        auto found = store_->search(request, false);
        ASSERT_TRUE(found.ok()) << c.what << ": " << found.error();
        EXPECT_EQ(subjects(found->emails), c.expected) << c.what;
        EXPECT_EQ(found->scope, (std::vector<std::string>{folder_})) << c.what;
    }
}

TEST_P(MailStoreContract, SendersAreCountedPerAddress) {
    // Both numbers are above what the folder holds, so neither cuts the result short. Ann comes
    // first with two messages, both unread, and Bob follows with one.
    auto listed = store_->senders(folder_, 50, 10, mail::SenderSort::Count, {});
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_EQ(listed->scanned, 3u);
    ASSERT_EQ(listed->senders.size(), 2u);
    EXPECT_EQ(listed->senders[0].sender_email, "ann@example.test");
    EXPECT_EQ(listed->senders[0].email_count, 2u);
    EXPECT_EQ(listed->senders[0].unread_count, 2u);
    EXPECT_EQ(listed->senders[1].sender_email, "bob@example.test");
    EXPECT_EQ(listed->senders[1].email_count, 1u);
}

TEST_P(MailStoreContract, ConversationsThreadReplies) {
    ConversationQuery query;
    query.folder = folder_;
    query.show_all = true;
    auto listed = store_->conversations(query, {});
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_EQ(listed->scanned, 3u);
    ASSERT_EQ(listed->conversations.size(), 2u);
    const auto& newest = listed->conversations[0];
    EXPECT_EQ(newest.subject, "Lunch");
    EXPECT_EQ(newest.message_count, 1u);
    const auto& thread = listed->conversations[1];
    // The thread goes by the subject without the reply's "Re:". One of its two messages is unread,
    // as Bob's reply is stored as read.
    EXPECT_EQ(thread.subject, "Quarterly plans");
    EXPECT_EQ(thread.message_count, 2u);
    EXPECT_EQ(thread.unread_count, 1u);
    ASSERT_TRUE(thread.messages.has_value());
    EXPECT_EQ(thread.messages->size(), 2u);
}

TEST_P(MailStoreContract, SyncReportsTheFolder) {
    // A window of 10 covers all three messages, so the totals below are those of the whole folder.
    auto stats = store_->sync(folder_, true, sync::SyncMode::window(10));
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_EQ(stats->mode, "window");
    ASSERT_EQ(stats->folders.size(), 1u);
    EXPECT_EQ(stats->folders[0].folder, folder_);
    EXPECT_EQ(stats->folders[0].total_messages, 3u);
    EXPECT_EQ(stats->folders[0].unread_messages, 2u);
    EXPECT_EQ(stats->folders[0].bodies_downloaded, 0u) << "headers only";
}

TEST_P(MailStoreContract, StorageStatusCountsTheFolder) {
    list(folder_);  // a server store learns the folder's size by refreshing it
    // The account name is passed in and comes back in the result, so "work" is right for the demo
    // store too.
    auto stats = store_->storage_status("work", folder_);
    EXPECT_EQ(stats.account, "work");
    ASSERT_EQ(stats.folders.size(), 1u);
    EXPECT_EQ(stats.folders[0].folder, folder_);
    EXPECT_EQ(stats.folders[0].server_total, 3u);
}

TEST_P(MailStoreContract, SendKeepsACopyInSent) {
    // Sent is shared between runs on the server, so the clock value makes sure that the message
    // found below is the one sent here.
    const std::string subject =
        "Contract send " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    mail::send::OutgoingMail mail;
    mail.to = "bob@example.test";
    mail.subject = subject;
    mail.body = "Hello Bob";
    testing::internal::CaptureStdout();
    Status sent = store_->send(mail);
    // The capture ends before the first check, as a failing ASSERT would otherwise return with
    // standard output still redirected.
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(sent.ok()) << sent.error() << "\n" << printed;
    EXPECT_NE(printed.find("successfully"), std::string::npos) << printed;
    // Looks through the newest five, so a few other messages filed at the same time do not hide
    // this one.
    auto subjects_in_sent = subjects(list("Sent", 5));
    EXPECT_NE(std::find(subjects_in_sent.begin(), subjects_in_sent.end(), subject), subjects_in_sent.end());
}

// The result becomes the last part of the test's name, as in FoldersAndBadge/Demo. GoogleTest
// demands that it be unique for each parameter and made of letters, digits and underscores.
std::string store_name(const ::testing::TestParamInfo<Kind>& param) {
    return param.param == Kind::Demo ? "Demo" : "Server";
}

INSTANTIATE_TEST_SUITE_P(Stores, MailStoreContract, ::testing::Values(Kind::Demo, Kind::Server), store_name);

}  // namespace
}  // namespace qel::store
