// Sync throughput against the loopback Dovecot of the test servers, beside its limit: the same
// UID FETCH stream read raw over one connection. Each measurement runs in a child process so
// that its peak memory (maxrss) is its own.
//
//   set -a; . <server dir>/env; set +a; build-bench/sync_bench [messages [name filter]]
//
// Fills a new folder of alice@example.test with deterministic messages written straight into its
// Maildir, then measures: raw full stream, sync window (headers, then bodies in batches of 50),
// sync fill-missing (full messages in batches of 50), raw header stream, sync headers only.
// Plain IMAP on loopback: the TLS layer is measured separately.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "base/errno_text.hpp"
#include "mail/sync/account.hpp"
#include "mail/sync/sync_mode.hpp"

namespace {

using namespace qel;

// An empty variable is treated like an unset one. The exit code 2 sets a missing setup apart from
// the code 1 used for failures at run time.
std::string need_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) {
        std::fprintf(stderr, "%s is not set (start the test servers and source their env file)\n", name);
        std::exit(2);
    }
    return v;
}

// Returns a connected descriptor that the caller must close, or ends the process. A failed
// socket() needs no check of its own, because connect on -1 fails too.
int connect_loopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

// Owns its descriptor from construction to destruction. Failures are reported through the error
// argument together with nullopt or false, not by exceptions.
class TcpTransport : public imap::Transport {
public:
    explicit TcpTransport(uint16_t port) : fd_(connect_loopback(port)) {}
    ~TcpTransport() override { ::close(fd_); }
    // A connection closed by the peer is not an error here: recv returns 0 and the caller receives
    // a size of 0.
    std::optional<size_t> read(char* buffer, size_t size, imap::ImapError& error) override {
        ssize_t n = ::recv(fd_, buffer, size, 0);
        if (n < 0) {
            error = imap::imap_error(imap::ImapErrorKind::Io, base::errno_text(errno));
            return std::nullopt;
        }
        return static_cast<size_t>(n);
    }
    bool write(std::string_view data, imap::ImapError& error) override {
        while (!data.empty()) {
            // send may take only part of the data, so the loop drops what was accepted and goes on
            // with the rest. MSG_NOSIGNAL turns a closed peer into an error return; without it
            // SIGPIPE would end the process.
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                error = imap::imap_error(imap::ImapErrorKind::Io, base::errno_text(errno));
                return false;
            }
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

private:
    int fd_;
};

// Deterministic realistic messages: a few header lines, 1 to 12 KiB of text.
void fill_maildir(const std::filesystem::path& maildir, int count) {
    // A fixed seed and plain remainders are used; the standard distributions may give different
    // values in different libraries.
    std::mt19937 rng(20261213);
    const char* words[] = {"meeting", "report", "invoice", "the", "and", "project", "update", "please", "review",
                           "schedule", "tomorrow", "budget", "team", "thanks", "regards", "attached", "question"};
    std::filesystem::create_directories(maildir / "cur");
    for (int i = 0; i < count; ++i) {
        std::string body;
        // The target is 1024 to 12287 bytes. Whole lines of twelve words are added until it is
        // reached, so a body can overshoot by part of a line.
        const size_t size = 1024 + rng() % (11 * 1024);
        while (body.size() < size) {
            for (int w = 0; w < 12; ++w) body += std::string(words[rng() % std::size(words)]) + " ";
            body += "\r\n";
        }
        // The time of day comes from the index, one minute per message: number 1500 gives hour 25
        // % 24 = 1 and minute 0, so 01:00. Times repeat after 1440 messages, while the Message-ID
        // stays unique through the index.
        std::string message = fmt::format(
            "Return-Path: <sender{0}@example.org>\r\nFrom: Sender {0} <sender{0}@example.org>\r\n"
            "To: alice@example.test\r\nSubject: {1} {2} #{3}\r\nDate: Mon, 7 Dec 2026 {4:02}:{5:02}:00 +0000\r\n"
            "Message-ID: <bench.{3}@example.org>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n{6}",
            rng() % 500, words[rng() % std::size(words)], words[rng() % std::size(words)], i, (i / 60) % 24, i % 60,
            body);
        // The index makes each name unique, and nothing after "2," means no flags are set, so the
        // server sees every message as unread.
        auto path = maildir / "cur" / fmt::format("{}.M{}P1.bench:2,", 1700000000 + i, i);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its owner changes.
        std::ofstream(path, std::ios::binary) << message;
        if (::chown(path.c_str(), 65534, 65534) != 0) {}
    }
    if (::chown((maildir / "cur").c_str(), 65534, 65534) != 0) {}
}

struct Measured {
    double seconds = 0;
    long maxrss_kib = 0;
    std::string note;
};

// Runs `work` in a child; it returns a note, printed after the figures.
template <class F>
Measured in_child(F&& work) {
    // The child sends "seconds note" as text through the pipe, and the parent gets peak memory
    // from the kernel when it reaps the child.
    int pipefd[2];
    if (::pipe(pipefd) != 0) std::exit(1);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipefd[0]);
        // The clock starts after the fork, so process creation is not part of the figure.
        auto start = std::chrono::steady_clock::now();
        std::string note = work();
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string out = fmt::format("{} {}", secs, note);
        // The child then leaves through _exit, which does not flush stdio; output buffered by the
        // parent before the fork would otherwise be printed twice.
        if (::write(pipefd[1], out.data(), out.size()) < 0) {}
        ::_exit(0);
    }
    ::close(pipefd[1]);
    // Blocks until the child writes or ends. At most 511 bytes are kept, so a note must stay
    // short. This works only because the parent has closed its own write end; otherwise a child
    // that died silently would leave the read waiting forever.
    char buf[512] = {};
    ssize_t n = ::read(pipefd[0], buf, sizeof buf - 1);
    ::close(pipefd[0]);
    int status = 0;
    // wait4 reports on this one child, whereas RUSAGE_CHILDREN would give the largest peak of all
    // children reaped so far.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Measured m;
    std::string text(buf, n > 0 ? static_cast<size_t>(n) : 0);
    m.seconds = std::atof(text.c_str());
    // For "1.25 9 MiB" the note is "9 MiB". If the child sent nothing, find returns npos, adding 1
    // wraps to 0, and the note is empty with 0 seconds.
    m.note = text.substr(text.find(' ') + 1);
    m.maxrss_kib = usage.ru_maxrss;
    return m;
}

// Never returns null: a failed greeting or login ends the process, so callers use the client
// without a check.
std::unique_ptr<imap::Client> login(uint16_t port) {
    auto client = std::make_unique<imap::Client>(std::make_unique<TcpTransport>(port), 65536);
    if (!client->read_greeting() || !client->login("alice@example.test", "alice-pw")) {
        std::fprintf(stderr, "login failed\n");
        std::exit(1);
    }
    return client;
}

// The limit: the response bytes of one UID FETCH read off the socket, nothing parsed.
std::string raw_stream(uint16_t port, const std::string& folder, const char* items) {
    int fd = connect_loopback(port);
    // All three commands go out at once, without waiting for replies. The greeting and the LOGIN
    // and SELECT answers are therefore counted in the total too.
    std::string request = fmt::format("a LOGIN alice@example.test alice-pw\r\nb SELECT \"{}\"\r\nzq9 UID FETCH 1:* {}\r\n",
                                      folder, items);
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) std::exit(1);
    std::vector<char> buffer(1 << 16);
    std::string tail;
    uint64_t total = 0;
    for (;;) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        total += static_cast<uint64_t>(n);
        tail.append(buffer.data(), static_cast<size_t>(n));
        if (tail.find("\r\nzq9 OK") != std::string::npos) break;
        // The end marker is 8 bytes long and may be split between two reads, such as "\r\nzq" and
        // "9 OK". Keeping the last 16 bytes lets the next search find it without storing the whole
        // stream.
        if (tail.size() > 16) tail.erase(0, tail.size() - 16);
    }
    ::close(fd);
    return fmt::format("{} MiB", total >> 20);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const auto port = static_cast<uint16_t>(std::stoi(need_env("QEL_TEST_IMAP_PORT")));
    const std::string server_dir = need_env("QEL_TEST_SERVER_DIR");
    const std::string doveadm = need_env("QEL_TEST_DOVEADM");
    // The process id keeps the folder of one run apart from those of others.
    const std::string folder = fmt::format("bench{}-{}", count, ::getpid());

    if (std::system((doveadm + " mailbox create -u alice@example.test " + folder).c_str()) != 0) return 1;
    fill_maildir(std::filesystem::path(server_dir) / "mail/alice@example.test/Maildir" / ("." + folder), count);
    // The first SELECT makes Dovecot index the new files; keep that out of the figures.
    { auto warm = login(port); (void)warm->select(folder); (void)warm->logout(); }

    auto cache_root = std::filesystem::temp_directory_path() / fmt::format("qel-sync-bench-{}", ::getpid());
    ::setenv("QEL_CACHE_DIR", cache_root.c_str(), 1);
    config::EmailConfig account;
    account.name = "bench";
    account.username = "alice@example.test";
    // The connector ignores the account it is given and uses login, so the configuration above
    // needs no host or password.
    sync::ImapConnector connect = [&](const config::EmailConfig&) -> Result<std::unique_ptr<imap::ImapSession>> {
        return login(port);
    };
    auto sync_run = [&](sync::SyncMode mode, bool headers_only) {
        // mode and headers_only are copied because they are gone once sync_run returns; the names
        // captured by reference live in main until the end.
        return [&, mode, headers_only]() {
            // Each run starts from an empty cache, or later runs would find the messages already
            // stored and download nothing.
            std::filesystem::remove_all(cache_root);
            auto stats = sync::sync_account(account, folder, headers_only, mode, connect);
            if (!stats || stats->folders.empty()) return std::string("FAILED");
            const auto& f = stats->folders[0];
            return fmt::format("{} headers, {} bodies", f.new_headers, f.bodies_downloaded);
        };
    };

    fmt::print("{} messages in {}\n", count, folder);
    fmt::print("{:<34} {:>9} {:>12} {:>10}  {}\n", "", "seconds", "messages/s", "maxrss", "");
    // An optional second argument runs only the measurements whose name contains it.
    const std::string only = argc > 2 ? argv[2] : "";
    // A measurement that failed still gets a line, with "FAILED" as its note, so read the note
    // before trusting the rate.
    auto report = [&](const char* name, const Measured& m) {
        fmt::print("{:<34} {:>9.2f} {:>12.0f} {:>7} MiB  {}\n", name, m.seconds, count / m.seconds,
                   m.maxrss_kib / 1024, m.note);
        // Empties the buffer before the next fork, so a child that ends through std::exit has no
        // copied text to print again.
        std::fflush(stdout);
    };
    for (int round = 0; round < 2; ++round) {
        auto measure = [&](const char* name, auto work) {
            // The filter is a plain substring: "headers" selects three of the five measurements.
            if (only.empty() || std::string(name).find(only) != std::string::npos) report(name, in_child(work));
        };
        // PEEK leaves the \Seen flag alone, so later measurements find the folder unchanged.
        measure("raw UID FETCH 1:* full", [&] { return raw_stream(port, folder, "(UID FLAGS BODY.PEEK[])"); });
        measure("sync window (headers + bodies)", sync_run(sync::SyncMode::window(count), false));
        measure("sync fill-missing (full)", sync_run(sync::SyncMode::fill_missing(count), false));
        measure("raw UID FETCH 1:* headers", [&] { return raw_stream(port, folder, "(UID FLAGS BODY.PEEK[HEADER])"); });
        measure("sync headers only (window)", sync_run(sync::SyncMode::window(count), true));
    }
    std::filesystem::remove_all(cache_root);
    (void)std::system((doveadm + " mailbox delete -u alice@example.test " + folder).c_str());
    return 0;
}
