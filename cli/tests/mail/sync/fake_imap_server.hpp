#pragma once
// A small IMAP server model for sync tests: folders of messages with UIDs and flags, answering
// LIST, SELECT, EXAMINE, FETCH, UID FETCH, UID SEARCH ALL, UID SEARCH UID and LOGOUT over
// in-memory transports;
// with `condstore` set also CAPABILITY, SELECT ... (CONDSTORE), UID SEARCH RETURN (ALL) of a
// sequence range and UID FETCH ... (CHANGEDSINCE n), each message keeping a mod-sequence.
// Tests change the mailbox between runs (or during one, from a hook), read the commands the client
// sent, and inject faults: a connection that drops after a number of FETCH items, a connection
// refused, one the server keeps waiting, commands answered with NO, unsolicited FETCH responses.
// Several connections may talk to it at once, from several threads; each has its own selected
// folder, its own view of the message sequence numbers (taken at SELECT or EXAMINE: messages
// expunged or delivered later do not renumber it) and its own fault state.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "mail/imap/client.hpp"
#include "mail/imap/session.hpp"
#include "mail/imap/transport.hpp"
#include "mail/net/net_test_support.hpp"

namespace qel::test {

struct FakeMessage {
    uint32_t uid = 0;
    std::vector<std::string> flags;
    uint64_t modseq = 0;
    std::string raw;  // header block, empty line, body

    std::string header() const {
        size_t end = raw.find("\r\n\r\n");
        return end == std::string::npos ? raw : raw.substr(0, end + 4);
    }
};

struct FakeFolder {
    std::string name;
    uint32_t uidvalidity = 1;
    uint32_t uidnext = 1;
    std::vector<FakeMessage> messages;
    bool selectable = true;
    uint64_t highest_modseq = 1;
    bool no_modseq = false;  // SELECT ... (CONDSTORE) answers NOMODSEQ
    bool listed = true;      // false: LIST leaves it out, SELECT opens it all the same

    FakeMessage& add(std::string subject, std::vector<std::string> flags = {}, std::string body = "Hello.\r\n") {
        FakeMessage m;
        m.uid = uidnext++;
        m.flags = std::move(flags);
        m.modseq = ++highest_modseq;
        m.raw = "From: Alice <alice@example.org>\r\nSubject: " + subject + "\r\nMessage-ID: <" + std::to_string(m.uid) +
                "." + name + "@example.org>\r\n\r\n" + body;
        messages.push_back(std::move(m));
        return messages.back();
    }
    FakeMessage* find(uint32_t uid) {
        for (auto& m : messages)
            if (m.uid == uid) return &m;
        return nullptr;
    }
    // Another client's changes, as a server with mod-sequences records them.
    void set_flags(uint32_t uid, std::vector<std::string> flags) {
        FakeMessage* m = find(uid);
        m->flags = std::move(flags);
        m->modseq = ++highest_modseq;
    }
    void expunge(uint32_t uid) {
        std::erase_if(messages, [&](const FakeMessage& m) { return m.uid == uid; });
        ++highest_modseq;
    }
};

class FakeImapServer {
public:
    std::deque<FakeFolder> folders;  // references stay valid as folders are added
    std::vector<std::string> commands;  // every command line without its tag, in order
    std::vector<int> command_connections;  // the connection (1: the first) of each command
    int connections = 0;
    bool condstore = false;  // offers CONDSTORE and ESEARCH (asked for with CAPABILITY at connect)

    // Faults.
    std::optional<int> drop_after_items;               // close the connection after this many FETCH items
    std::optional<int> drop_connection;                // ...only this one (1: the first), any when unset
    std::optional<int> refuse_connection;              // the connector fails for this connection
    std::function<bool(const std::string&)> refuse;    // answer NO to commands it selects
    std::string unsolicited;                           // untagged lines sent before every FETCH answer
    bool list_fails = false;
    // The connector opens a loopback connection that is never answered and reads from it until the
    // connection is cut, release_stalled is called or 60 s pass; then it fails.
    std::optional<int> stall_connection;
    std::optional<int> throw_on_connection;  // the connector throws for this connection
    // Called with each command (connection, line without tag): `before_command` outside the
    // server's lock (it may wait for another connection), `on_command` under it (it may change
    // the mailbox) just before the answer.
    std::function<void(int, const std::string&)> before_command;
    std::function<void(int, const std::string&)> on_command;

    void release_stalled() {
        std::lock_guard lock(mutex_);
        stall_listener_.reset();  // the connection waiting on it is reset
    }
    // The stalled connector has given up and returned.
    bool stall_over() const { return stall_over_; }
    // Waits until the stalled connector has returned.
    void wait_for_stall_over() const {
        for (int i = 0; i < 60000 && !stall_over_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    FakeFolder& folder(const std::string& name) {
        for (auto& f : folders)
            if (f.name == name) return f;
        FakeFolder created;
        created.name = name;
        folders.push_back(std::move(created));
        return folders.back();
    }

    std::vector<std::string> commands_starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : commands)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }

    // A connector handing out logged-in sessions to this server.
    std::function<Result<std::unique_ptr<imap::ImapSession>>(const config::EmailConfig&)> connector();

    // Answers one command line; returns what the server sends.
    std::string answer(const std::string& line);

    bool dropped() const { return dropped_; }
    void reset_drop() {
        dropped_ = false;
        items_sent_ = 0;
        drop_after_items.reset();
    }

private:
    std::string fetch(const std::string& tag, const std::string& args, bool by_uid);
    std::string item_text(uint32_t sequence, const FakeMessage& m, const std::string& items, bool by_uid);

    FakeFolder* selected_ = nullptr;
    std::vector<uint32_t> view_;  // the UIDs by sequence number, as the connection answered now sees them
    int items_sent_ = 0;
    bool dropped_ = false;
    int connection_ = 0;  // the connection answered now
    std::mutex mutex_;
    std::optional<net::test::SilentListener> stall_listener_;
    std::atomic<bool> stall_over_{false};

    friend class FakeTransport;
};

class FakeTransport : public imap::Transport {
public:
    FakeTransport(FakeImapServer& server, int number) : server_(server), number_(number) {}
    std::optional<size_t> read(char* buffer, size_t size, imap::ImapError&) override {
        size_t n = std::min(size, out_.size() - pos_);
        std::memcpy(buffer, out_.data() + pos_, n);
        pos_ += n;
        return n;  // 0: the server closed the connection
    }
    bool write(std::string_view data, imap::ImapError&) override {
        in_.append(data);
        size_t end;
        while ((end = in_.find("\r\n")) != std::string::npos) {
            std::string line = in_.substr(0, end);
            in_.erase(0, end + 2);
            if (server_.before_command) server_.before_command(number_, line.substr(line.find(' ') + 1));
            std::lock_guard lock(server_.mutex_);
            // The server's per-connection state is this connection's while it answers.
            server_.connection_ = number_;
            server_.selected_ = selected_;
            server_.view_ = std::move(view_);
            server_.items_sent_ = items_sent_;
            server_.dropped_ = dropped_;
            if (!server_.dropped_) out_ += server_.answer(line);
            selected_ = server_.selected_;
            view_ = std::move(server_.view_);
            items_sent_ = server_.items_sent_;
            dropped_ = server_.dropped_;
        }
        return true;
    }

private:
    FakeImapServer& server_;
    const int number_;
    FakeFolder* selected_ = nullptr;
    std::vector<uint32_t> view_;
    int items_sent_ = 0;
    bool dropped_ = false;
    std::string in_;
    std::string out_;
    size_t pos_ = 0;
};

inline std::function<Result<std::unique_ptr<imap::ImapSession>>(const config::EmailConfig&)>
FakeImapServer::connector() {
    return [this](const config::EmailConfig&) -> Result<std::unique_ptr<imap::ImapSession>> {
        std::unique_lock lock(mutex_);
        const int number = ++connections;
        dropped_ = false;
        selected_ = nullptr;
        if (refuse_connection == number) return make_error("connection refused");
        if (throw_on_connection == number) throw std::runtime_error("connector failed");
        if (stall_connection == number) {
            const net::SocketAddress address = stall_listener_.emplace().address();
            lock.unlock();
            // A real socket, watched like every connection the client opens, so that the client
            // can cut it; the server never says a word on it.
            if (auto socket = net::connect_tcp_with_timeout(address, "127.0.0.1", std::chrono::seconds(60))) {
                char byte = 0;
                (void)net::socket_read_some(socket->fd(), &byte, 1);
            }
            stall_over_ = true;  // the last use of the server
            return make_error("connection timed out");
        }
        auto session = std::make_unique<imap::ImapSession>(std::make_unique<FakeTransport>(*this, number));
        if (condstore) {
            lock.unlock();
            (void)session->capability();
        }
        return session;
    };
}

namespace fake_detail {
inline std::string unquote(std::string s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}
inline bool in_set(const std::string& set, uint32_t value, uint32_t star) {
    size_t start = 0;
    while (start <= set.size()) {
        size_t comma = set.find(',', start);
        std::string part = set.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t colon = part.find(':');
        auto num = [&](const std::string& t) { return t == "*" ? star : static_cast<uint32_t>(std::stoul(t)); };
        if (colon == std::string::npos) {
            if (num(part) == value) return true;
        } else {
            uint32_t a = num(part.substr(0, colon)), b = num(part.substr(colon + 1));
            if (value >= std::min(a, b) && value <= std::max(a, b)) return true;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return false;
}
}  // namespace fake_detail

inline std::string FakeImapServer::item_text(uint32_t sequence, const FakeMessage& m, const std::string& items,
                                             bool by_uid) {
    std::string parts;
    auto add = [&](const std::string& p) { parts += (parts.empty() ? "" : " ") + p; };
    if (by_uid || items.find("UID") != std::string::npos) add("UID " + std::to_string(m.uid));
    if (items.find("CHANGEDSINCE") != std::string::npos) add("MODSEQ (" + std::to_string(m.modseq) + ")");
    if (items.find("FLAGS") != std::string::npos) {
        std::string f;
        for (const auto& flag : m.flags) f += (f.empty() ? "" : " ") + flag;
        add("FLAGS (" + f + ")");
    }
    if (items.find("BODY.PEEK[HEADER]") != std::string::npos) {
        std::string h = m.header();
        add("BODY[HEADER] {" + std::to_string(h.size()) + "}\r\n" + h);
    } else if (items.find("BODY.PEEK[]") != std::string::npos) {
        add("BODY[] {" + std::to_string(m.raw.size()) + "}\r\n" + m.raw);
    }
    return "* " + std::to_string(sequence) + " FETCH (" + parts + ")\r\n";
}

inline std::string FakeImapServer::fetch(const std::string& tag, const std::string& args, bool by_uid) {
    if (selected_ == nullptr) return tag + " BAD no mailbox selected\r\n";
    size_t space = args.find(' ');
    std::string set = args.substr(0, space);
    std::string items = args.substr(space + 1);
    std::string out = unsolicited;
    auto& msgs = selected_->messages;
    // The connection's sequence numbers: its view, then messages delivered since in UID order.
    std::vector<uint32_t> numbering = view_;
    for (const auto& m : msgs)
        if (numbering.empty() || m.uid > numbering.back()) numbering.push_back(m.uid);
    auto sequence_of = [&](uint32_t uid) {
        auto at = std::lower_bound(numbering.begin(), numbering.end(), uid);
        return static_cast<uint32_t>(at - numbering.begin() + 1);
    };
    const uint32_t star = by_uid ? (msgs.empty() ? 0 : msgs.back().uid) : static_cast<uint32_t>(numbering.size());
    std::optional<uint64_t> changed_since;
    if (size_t at = items.find("(CHANGEDSINCE "); at != std::string::npos)
        changed_since = std::stoull(items.substr(at + 14));
    bool any = false;
    for (size_t i = 0; i < msgs.size(); ++i) {
        const uint32_t sequence = sequence_of(msgs[i].uid);
        const uint32_t key = by_uid ? msgs[i].uid : sequence;
        if (!fake_detail::in_set(set, key, star)) continue;
        if (changed_since && msgs[i].modseq <= *changed_since) {
            any = true;
            continue;
        }
        any = true;
        if (drop_after_items && (!drop_connection || *drop_connection == connection_) &&
            items_sent_ >= *drop_after_items) {
            dropped_ = true;
            return out;
        }
        out += item_text(sequence, msgs[i], items, by_uid);
        ++items_sent_;
    }
    // "n:*" always includes the last message (RFC 3501).
    if (by_uid && !any && !msgs.empty() && set.find(":*") != std::string::npos &&
        (!changed_since || msgs.back().modseq > *changed_since)) {
        out += item_text(sequence_of(msgs.back().uid), msgs.back(), items, by_uid);
    }
    return out + tag + " OK FETCH completed\r\n";
}

inline std::string FakeImapServer::answer(const std::string& line) {
    size_t space = line.find(' ');
    std::string tag = line.substr(0, space);
    std::string rest = line.substr(space + 1);
    commands.push_back(rest);
    command_connections.push_back(connection_);
    if (on_command) on_command(connection_, rest);
    if (refuse && refuse(rest)) return tag + " NO refused\r\n";
    if (rest.rfind("LIST ", 0) == 0) {
        if (list_fails) return tag + " NO list failed\r\n";
        std::string out;
        for (const auto& f : folders)
            if (f.listed) out += "* LIST (" + std::string(f.selectable ? "" : "\\Noselect") + ") \"/\" \"" + f.name + "\"\r\n";
        return out + tag + " OK LIST completed\r\n";
    }
    if (rest == "CAPABILITY")
        return "* CAPABILITY IMAP4rev1 CONDSTORE ESEARCH\r\n" + tag + " OK Capability completed\r\n";
    const bool examine = rest.rfind("EXAMINE ", 0) == 0;
    if (examine || rest.rfind("SELECT ", 0) == 0) {
        std::string name = rest.substr(examine ? 8 : 7);
        const bool with_condstore = name.size() > 12 && name.substr(name.size() - 12) == " (CONDSTORE)";
        if (with_condstore) name.resize(name.size() - 12);
        name = fake_detail::unquote(name);
        selected_ = nullptr;
        for (auto& f : folders)
            if (f.name == name && f.selectable) selected_ = &f;
        if (selected_ == nullptr) return tag + " NO Mailbox doesn't exist: " + name + "\r\n";
        view_.clear();
        for (const auto& m : selected_->messages) view_.push_back(m.uid);
        std::string modseq;
        if (with_condstore)
            modseq = selected_->no_modseq ? "* OK [NOMODSEQ] No mod-sequences\r\n"
                                          : "* OK [HIGHESTMODSEQ " + std::to_string(selected_->highest_modseq) + "] Highest\r\n";
        return modseq + "* " + std::to_string(selected_->messages.size()) + " EXISTS\r\n* OK [UIDVALIDITY " +
               std::to_string(selected_->uidvalidity) + "] UIDs valid\r\n* OK [UIDNEXT " +
               std::to_string(selected_->uidnext) + "] Predicted next UID\r\n" + tag +
               (examine ? " OK [READ-ONLY] Examine completed\r\n" : " OK [READ-WRITE] Select completed\r\n");
    }
    if (rest.rfind("UID FETCH ", 0) == 0) return fetch(tag, rest.substr(10), true);
    if (rest.rfind("FETCH ", 0) == 0) return fetch(tag, rest.substr(6), false);
    if (rest == "UID SEARCH ALL") {
        if (selected_ == nullptr) return tag + " BAD no mailbox selected\r\n";
        std::string out = "* SEARCH";
        for (const auto& m : selected_->messages) out += " " + std::to_string(m.uid);
        return out + "\r\n" + tag + " OK SEARCH completed\r\n";
    }
    // UID SEARCH UID <set>: the UIDs of the set the folder holds, as a list or (ESEARCH) a set.
    const bool esearch_uids = condstore && rest.rfind("UID SEARCH RETURN (ALL) UID ", 0) == 0;
    if (esearch_uids || rest.rfind("UID SEARCH UID ", 0) == 0) {
        if (selected_ == nullptr) return tag + " BAD no mailbox selected\r\n";
        const std::string set = rest.substr(esearch_uids ? 28 : 15);
        const uint32_t star = selected_->messages.empty() ? 0 : selected_->messages.back().uid;
        std::vector<uint32_t> found;
        for (const auto& m : selected_->messages)
            if (fake_detail::in_set(set, m.uid, star)) found.push_back(m.uid);
        std::string out;
        for (uint32_t uid : found) out += (out.empty() ? "" : esearch_uids ? "," : " ") + std::to_string(uid);
        if (esearch_uids)
            return "* ESEARCH (TAG \"" + tag + "\") UID" + (out.empty() ? "" : " ALL " + out) + "\r\n" + tag +
                   " OK SEARCH completed\r\n";
        return "* SEARCH" + (out.empty() ? "" : " " + out) + "\r\n" + tag + " OK SEARCH completed\r\n";
    }
    if (condstore && rest.rfind("UID SEARCH RETURN (ALL) ", 0) == 0) {
        if (selected_ == nullptr) return tag + " BAD no mailbox selected\r\n";
        // The connection's sequence numbers, as for FETCH; the UIDs found as a compact set.
        const std::string set = rest.substr(24);
        std::vector<uint32_t> numbering = view_;
        for (const auto& m : selected_->messages)
            if (numbering.empty() || m.uid > numbering.back()) numbering.push_back(m.uid);
        std::string found;
        for (size_t i = 0; i < numbering.size(); ++i) {
            if (!selected_->find(numbering[i]) ||
                !fake_detail::in_set(set, static_cast<uint32_t>(i + 1), static_cast<uint32_t>(numbering.size())))
                continue;
            found += (found.empty() ? "" : ",") + std::to_string(numbering[i]);
        }
        return "* ESEARCH (TAG \"" + tag + "\") UID" + (found.empty() ? "" : " ALL " + found) + "\r\n" + tag +
               " OK SEARCH completed\r\n";
    }
    if (rest == "LOGOUT") return "* BYE Logging out\r\n" + tag + " OK Logout completed\r\n";
    return tag + " BAD unknown command\r\n";
}

}  // namespace qel::test
