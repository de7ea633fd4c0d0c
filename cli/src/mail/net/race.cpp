/*
 * Runs connection attempts to several addresses side by side on one thread: each Attempt is a
 * small state machine that race_connect moves on when poll finds its socket ready. An attempt that
 * ends yields a report, and the race either keeps it as the winner or records the failure and
 * starts the next address. A single address skips the loop and goes through the run_..._attempt
 * functions, which block until done. The race owns its unfinished attempts, so leaving
 * race_connect on any path destroys them.
 */
#include "mail/net/race.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "base/errno_text.hpp"
#include "mail/net/resolve.hpp"
#include "mail/net/smtp_probe.hpp"
#include "platform/debug_log.hpp"

namespace qel::net {

namespace {

using Clock = std::chrono::steady_clock;

// One attempt of the race on one address, driven by the race's poll loop on a non-blocking
// socket: TCP connect, for the STARTTLS probe the SMTP dialogue, then the TLS handshake. The
// texts are those of the same steps run one after another (run_connect_attempt).
class Attempt {
public:
    Attempt(AttemptKind kind, const SocketAddress& address, const std::string& host, std::chrono::seconds timeout,
            const TlsClientConfig& tls)
        : kind_(kind), address_(address), host_(host), timeout_(timeout), tls_(tls) {}

    // Starts the connect; a report when it failed at once.
    std::optional<AttemptReport> start() {
        auto socket = begin_tcp_connect(address_, host_);
        if (!socket) return failed(socket.error());
        socket_ = std::move(*socket);
        // Counted from this attempt's own start, and apart from the race's deadline: a connect
        // that hangs is given up on its own, which lets the next candidate start.
        connect_deadline_ = Clock::now() + std::min(timeout_, kMaxConnectWait);
        return std::nullopt;
    }

    // The handshake takes over the socket when it begins, so the descriptor to poll must come from
    // whichever of the two holds it now.
    int fd() const { return handshake_ ? handshake_->socket().fd() : socket_.fd(); }
    short events() const { return wait_; }
    bool connecting() const { return phase_ == Phase::Connecting; }
    bool handshaking() const { return phase_ == Phase::Handshake; }
    Clock::time_point connect_deadline() const { return connect_deadline_; }
    AttemptReport connect_timed_out() { return failed(tcp_connect_timed_out(address_, host_).error()); }

    // Takes the attempt as far as its socket allows; a report when it ended.
    std::optional<AttemptReport> advance() {
        switch (phase_) {
            case Phase::Connecting: {
                if (auto connected = check_tcp_connect(socket_, address_, host_); !connected) {
                    return failed(connected.error());
                }
                // Both TLS kinds go straight to the handshake; only the STARTTLS probe has to talk
                // SMTP first.
                if (kind_ != AttemptKind::StartTls) return begin_handshake();
                phase_ = Phase::Dialogue;
                dialogue_.emplace(address_.to_string());
                wait_ = POLLIN;
                return std::nullopt;  // the server speaks first
            }
            case Phase::Dialogue: return talk();
            case Phase::Handshake: return step_handshake();
        }
        return std::nullopt;
    }

private:
    enum class Phase { Connecting, Dialogue, Handshake };

    AttemptReport failed(ErrorText error) const { return {address_, std::move(error)}; }

    // Reads once per wake-up and feeds the bytes to the dialogue, then sends whatever commands it
    // asks for until it needs more input or is ready for TLS.
    std::optional<AttemptReport> talk() {
        char buffer[8192];
        ssize_t n = ::recv(socket_.fd(), buffer, sizeof buffer, 0);
        if (n < 0) {
            // Nothing to read after all: the attempt stays in its phase and is polled again.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
            return failed(ErrorText(base::errno_text(errno), ErrorKind::ConnectionLost));
        }
        // recv returns 0 when the server has closed the connection. The dialogue is still fed,
        // with no bytes and this flag, so that it decides what the end means at its current point.
        const bool closed = n == 0;
        std::string_view arrived(buffer, static_cast<size_t>(n));
        for (;;) {
            auto step = dialogue_->feed(arrived, closed);
            if (!step) return failed(step.error());
            // The bytes are handed over once; later rounds of the loop only ask the dialogue for
            // its next step after a command was sent.
            arrived = {};
            if (step->kind == StartTlsDialogue::Step::NeedMore) return std::nullopt;
            if (step->kind == StartTlsDialogue::Step::Ready) return begin_handshake();
            if (auto sent = socket_write_all(socket_.fd(), step->text); !sent) {
                return failed(sent.error().reworded("Failed sending " + std::string(step->command) + " to " +
                                                    address_.to_string() + ": " + sent.error()));
            }
        }
    }

    // Moves the socket into the handshake, so socket_ must not be used from here on, even when
    // begin fails; the failure report then ends the attempt.
    std::optional<AttemptReport> begin_handshake() {
        auto handshake = TlsHandshake::begin(std::move(socket_), address_, host_, tls_);
        if (!handshake) return failed(handshake.error());
        handshake_.emplace(std::move(*handshake));
        phase_ = Phase::Handshake;
        // The first step is taken without waiting for poll, because the client speaks first in
        // TLS. After the STARTTLS dialogue wait_ is still POLLIN, and polling for that would wait
        // on a server that is itself waiting.
        return step_handshake();
    }

    // Advances the handshake until it would block, then records which direction it waits for; the
    // next poll uses that. Once complete, it makes the report for the attempt's kind.
    std::optional<AttemptReport> step_handshake() {
        auto stepped = handshake_->step();
        if (!stepped) return failed(stepped.error());
        if (*stepped != TlsHandshake::Wait::None) {
            wait_ = *stepped == TlsHandshake::Wait::Read ? POLLIN : POLLOUT;
            return std::nullopt;
        }
        // The race needs a non-blocking socket, but the finished stream goes to a caller outside
        // the poll loop, so blocking mode with time-outs is set before the stream is taken out.
        if (auto set = set_blocking_with_timeouts(handshake_->socket(), address_, host_, timeout_); !set) {
            return failed(set.error());
        }
        TlsStream stream = std::move(*handshake_).finish();
        handshake_.reset();
        if (kind_ == AttemptKind::Tls) return AttemptReport{address_, std::make_unique<TlsStream>(std::move(stream))};
        stream.close();
        return AttemptReport{address_, AttemptReport::Success{}};
    }

    AttemptKind kind_;
    SocketAddress address_;
    std::string host_;
    std::chrono::seconds timeout_;
    TlsClientConfig tls_;
    Phase phase_ = Phase::Connecting;
    // POLLOUT at first, because a non-blocking connect signals its end, good or bad, by making the
    // socket writable.
    short wait_ = POLLOUT;
    Socket socket_;
    Clock::time_point connect_deadline_{};
    std::optional<StartTlsDialogue> dialogue_;
    std::optional<TlsHandshake> handshake_;
};

void log_line(const std::string& category, const std::string& text) { platform::debug_log(category, text); }

// Gives an empty text for a report that is not a failure.
ErrorText failure_text(const AttemptReport& report) {
    if (const auto* error = std::get_if<ErrorText>(&report.outcome)) return *error;
    return {};
}

bool is_success(const AttemptReport& report) { return !std::holds_alternative<ErrorText>(report.outcome); }

// Moves the stream out of the report. A bare success has none, so the winner's stream stays null
// for the two probe kinds.
RaceWinner winner_of(AttemptReport& report) {
    RaceWinner winner{report.address, nullptr};
    if (auto* stream = std::get_if<std::unique_ptr<TlsStream>>(&report.outcome)) winner.stream = std::move(*stream);
    return winner;
}

}  // namespace

// TCP and TLS; the stream is the product.
AttemptReport run_tls_attempt(const SocketAddress& address, const std::string& host, std::chrono::seconds timeout,
                              const TlsClientConfig& tls) {
    auto stream = connect_tls_with_timeout(address, host, timeout, tls);
    if (!stream) return {address, stream.error()};
    return {address, std::make_unique<TlsStream>(std::move(*stream))};
}

// The same, for callers that open their real session later: the stream is closed at once.
AttemptReport run_tls_probe_attempt(const SocketAddress& address, const std::string& host,
                                    std::chrono::seconds timeout, const TlsClientConfig& tls) {
    auto stream = connect_tls_with_timeout(address, host, timeout, tls);
    if (!stream) return {address, stream.error()};
    stream->close();
    return {address, AttemptReport::Success{}};
}

// The SMTP STARTTLS probe; bare success.
AttemptReport run_starttls_attempt(const SocketAddress& address, const std::string& host,
                                   std::chrono::seconds timeout, const TlsClientConfig& tls) {
    auto probe = probe_smtp_starttls(address, host, timeout, tls);
    if (!probe) return {address, probe.error()};
    return {address, AttemptReport::Success{}};
}

AttemptReport run_connect_attempt(AttemptKind kind, const SocketAddress& address, const std::string& host,
                                  std::chrono::seconds timeout, const TlsClientConfig& tls) {
    switch (kind) {
        case AttemptKind::Tls: return run_tls_attempt(address, host, timeout, tls);
        case AttemptKind::TlsProbe: return run_tls_probe_attempt(address, host, timeout, tls);
        case AttemptKind::StartTls: break;
    }
    // StartTls leaves the switch to end here, so that each path returns a report.
    return run_starttls_attempt(address, host, timeout, tls);
}

Result<RaceWinner> race_connect(const std::string& category, const std::string& host, uint16_t port,
                                std::chrono::seconds timeout, const std::vector<SocketAddress>& addresses,
                                AttemptKind kind, const TlsClientConfig& tls) {
    if (addresses.empty()) return make_error("Failed to connect: No addresses found", ErrorKind::ConnectionLost);
    timeout = clamp_timeout(timeout);
    const bool logging = platform::debug_log_enabled();
    if (logging) {
        log_line(category, fmt::format("resolved {} address(es) for {}:{} (trying Happy Eyeballs)", addresses.size(),
                                       host, port));
    }

    // With one address there is nothing to race: the attempt runs to its end here, without the
    // poll loop or its overall deadline, and its own error is returned.
    if (addresses.size() == 1) {
        const auto& only = addresses.front();
        if (logging) log_line(category, fmt::format("trying {}:{} via {} (attempt 1/1)", host, port, only.to_string()));
        AttemptReport report = run_connect_attempt(kind, only, host, timeout, tls);
        if (!is_success(report)) return make_error(failure_text(report));
        if (logging) log_line(category, fmt::format("connected to {}:{} via {}", host, port, only.to_string()));
        return winner_of(report);
    }

    // Of 20 addresses the last four are never tried.
    const size_t candidates = std::min(addresses.size(), kMaxRaceCandidates);
    // One deadline for the whole race; a candidate started late gets only what is left of it.
    const auto deadline = Clock::now() + timeout;
    std::vector<std::unique_ptr<Attempt>> active;  // closed, whatever their state, when the race ends
    size_t next = 0;
    auto last_launch = Clock::now();
    std::optional<ErrorText> last_failure;

    auto no_winner = [&]() -> Result<RaceWinner> {
        // A recorded failure takes precedence over the time-out: if one address refused and
        // another hung until the deadline, the caller sees the refusal. The time-out text appears
        // only when no attempt has failed.
        if (last_failure) return make_error(*last_failure);
        // The time ran out: in the TLS handshake when an attempt got that far.
        const bool in_handshake =
            std::any_of(active.begin(), active.end(), [](const auto& attempt) { return attempt->handshaking(); });
        return make_error(fmt::format("Connection to {}:{} timed out after {}s", host, port, timeout.count()),
                          in_handshake ? NetCause::TlsTimedOut : NetCause::TimedOut);
    };
    // Starts the next candidate; the report of an attempt that failed at once.
    auto launch = [&]() -> std::optional<AttemptReport> {
        // Callers must check that next is below candidates first; the index is used up even when
        // the start fails.
        const size_t index = next++;
        if (platform::debug_log_enabled()) {
            log_line(category, fmt::format("trying {}:{} via {} (attempt {}/{})", host, port,
                                           addresses[index].to_string(), index + 1, candidates));
        }
        // Set at each start, including one brought forward by a failure, so the 250 ms run from
        // the latest start.
        last_launch = Clock::now();
        auto attempt = std::make_unique<Attempt>(kind, addresses[index], host, timeout, tls);
        // An attempt that fails here never enters `active` and is destroyed on return, its report
        // being all that remains.
        if (auto failed = attempt->start()) return failed;
        active.push_back(std::move(attempt));
        return std::nullopt;
    };
    // A failure starts the next candidate at once; the winner ends the race.
    std::optional<RaceWinner> winner;
    // A launch can fail at once and yield another report, so this loops until a candidate is
    // pending, one has won or none is left. If candidates 1 and 2 both fail on starting, candidate
    // 3 starts without any stagger.
    auto settle = [&](AttemptReport report) {
        for (std::optional<AttemptReport> pending = std::move(report); pending && !winner;) {
            if (is_success(*pending)) {
                if (platform::debug_log_enabled()) {
                    log_line(category, fmt::format("connected to {}:{} via {}", host, port, pending->address.to_string()));
                }
                winner = winner_of(*pending);
                return;
            }
            if (platform::debug_log_enabled()) {
                log_line(category, fmt::format("attempt to {}:{} via {} failed: {}", host, port,
                                               pending->address.to_string(), failure_text(*pending)));
            }
            last_failure = failure_text(*pending);
            pending.reset();
            if (next < candidates) pending = launch();
        }
    };

    if (auto failed = launch()) settle(std::move(*failed));
    std::vector<pollfd> polled;
    while (!winner) {
        auto now = Clock::now();
        // The race is lost when time is up, or earlier when nothing is running and no candidate
        // remains.
        if (now >= deadline || (active.empty() && next >= candidates)) return no_winner();
        // Wake for the deadline, the next candidate's start and the connects' own limits.
        auto wake = deadline;
        // If the last start was at 250 ms and a candidate is left, poll wakes at 500 ms at the
        // latest.
        if (next < candidates) wake = std::min(wake, last_launch + kRaceStagger);
        for (const auto& attempt : active) {
            if (attempt->connecting()) wake = std::min(wake, attempt->connect_deadline());
        }
        polled.clear();
        // Entry i of `polled` belongs to entry i of `active`; the pass over the results relies on
        // this.
        for (const auto& attempt : active) polled.push_back({attempt->fd(), attempt->events(), 0});
        // Rounded up, since 0.4 ms cut down to 0 would make the loop spin until the moment came. A
        // wake time already past gives 0, and poll returns at once.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(wake - now, Clock::duration::zero()));
        const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::min<long long>(wait.count(), 1 << 30)));
        // EINTR is not a failure: no attempt is advanced, the time limits are still checked and
        // the loop polls again.
        if (ready < 0 && errno != EINTR) {
            return make_error("Failed to connect: " + base::errno_text(errno), ErrorKind::ConnectionLost);
        }

        // Reports first, then what they start: a started attempt is not in this round's poll.
        std::vector<AttemptReport> reports;
        now = Clock::now();
        // Goes backwards so that erasing an entry leaves the lower indexes in step with `polled`.
        for (size_t i = active.size(); i-- > 0;) {
            std::optional<AttemptReport> report;
            if (ready > 0 && polled[i].revents != 0) report = active[i]->advance();
            // Checked after advance, so a connect that completed in this round has already left
            // the Connecting phase and is not timed out.
            if (!report && active[i]->connecting() && now >= active[i]->connect_deadline()) {
                report = active[i]->connect_timed_out();
            }
            if (report) {
                // Inserting at the front undoes the backward order: if attempts 0 and 2 end
                // together, 2 is stored first and 0 then goes before it. Of two successes in one
                // round, the earlier candidate wins.
                reports.insert(reports.begin(), std::move(*report));
                active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        for (auto& report : reports) {
            settle(std::move(report));
            // Reports left over are dropped, and any stream they hold is destroyed with them.
            if (winner) break;
        }
        if (winner) break;
        // Applies only while attempts hang, because a failure starts the next candidate itself and
        // moves last_launch. At most one candidate is started here per round.
        if (next < candidates && Clock::now() >= last_launch + kRaceStagger) {
            if (platform::debug_log_enabled()) {
                log_line(category, fmt::format("attempt to {}:{} via {} still pending after {}ms; starting next candidate",
                                               host, port, addresses[next - 1].to_string(), kRaceStagger.count()));
            }
            if (auto failed = launch()) settle(std::move(*failed));
        }
    }
    return std::move(*winner);
}

Result<RaceWinner> race_tls_connect(const std::string& host, uint16_t port, std::chrono::seconds timeout,
                                    const std::vector<SocketAddress>& addresses, const TlsClientConfig& tls) {
    return race_connect("net:tls", host, port, timeout, addresses, AttemptKind::Tls, tls);
}

Result<RaceWinner> race_tls_connect_to_host(const std::string& host, uint16_t port, std::chrono::seconds timeout,
                                            const TlsClientConfig& tls) {
    auto resolved = resolve_host_addresses(host, port);
    if (!resolved) return make_error(resolved.error());
    // Alternating the families means an IPv6 route that hangs holds up the first IPv4 attempt by
    // about one stagger, not by one for each IPv6 address.
    return race_tls_connect(host, port, timeout, interleave_address_families(*resolved), tls);
}

}  // namespace qel::net
