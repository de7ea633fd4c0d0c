#include "mail/net/race.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "mail/net/resolve.hpp"
#include "mail/net/smtp_probe.hpp"
#include "utils/debug_log.hpp"

namespace qel::net {

namespace {

// Many senders, one receiver, unbounded. Once the race has closed it, reports are dropped on
// arrival (closing any stream in them), so a late winner never leaks a connection.
class ReportChannel {
public:
    void send(AttemptReport report) {
        std::unique_lock lock(mutex_);
        if (closed_) {
            lock.unlock();
            return;  // `report` and its stream go here
        }
        queue_.push_back(std::move(report));
        lock.unlock();
        ready_.notify_one();
    }

    std::optional<AttemptReport> receive_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return std::nullopt;
        AttemptReport report = std::move(queue_.front());
        queue_.pop_front();
        return report;
    }

    void close() {
        std::deque<AttemptReport> dropped;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            dropped.swap(queue_);
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<AttemptReport> queue_;
    bool closed_ = false;
};

struct RaceContext {
    std::string category;
    std::string host;
    uint16_t port;
    size_t candidates;
};

void log_line(const std::string& category, const std::string& text) { utils::debug_log(category, text); }

void spawn_connect_attempt(const RaceContext& context, size_t index, const SocketAddress& address,
                           std::shared_ptr<ReportChannel> sender, AttemptKind kind, const std::string& host,
                           std::chrono::seconds timeout, const TlsClientConfig& tls) {
    if (utils::debug_log_enabled()) {
        log_line(context.category, fmt::format("trying {}:{} via {} (attempt {}/{})", context.host, context.port,
                                               address.to_string(), index + 1, context.candidates));
    }
    try {
        // The thread owns copies of everything: nothing it touches belongs to the race.
        std::thread([kind, address, sender = std::move(sender), host, timeout, tls]() mutable {
            sender->send(run_connect_attempt(kind, address, host, timeout, tls));
        }).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
        std::abort();
    }
}

std::string failure_text(const AttemptReport& report) {
    if (const auto* text = std::get_if<std::string>(&report.outcome)) return *text;
    return {};
}

bool is_success(const AttemptReport& report) { return !std::holds_alternative<std::string>(report.outcome); }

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
    return run_starttls_attempt(address, host, timeout, tls);
}

Result<RaceWinner> race_connect(const std::string& category, const std::string& host, uint16_t port,
                                std::chrono::seconds timeout, const std::vector<SocketAddress>& addresses,
                                AttemptKind kind, const TlsClientConfig& tls) {
    if (addresses.empty()) return make_error("Failed to connect: No addresses found");
    timeout = clamp_timeout(timeout);
    const bool logging = utils::debug_log_enabled();
    if (logging) {
        log_line(category, fmt::format("resolved {} address(es) for {}:{} (trying Happy Eyeballs)", addresses.size(),
                                       host, port));
    }

    if (addresses.size() == 1) {
        const auto& only = addresses.front();
        if (logging) log_line(category, fmt::format("trying {}:{} via {} (attempt 1/1)", host, port, only.to_string()));
        AttemptReport report = run_connect_attempt(kind, only, host, timeout, tls);
        if (!is_success(report)) return make_error(failure_text(report));
        if (logging) log_line(category, fmt::format("connected to {}:{} via {}", host, port, only.to_string()));
        return winner_of(report);
    }

    const RaceContext context{category, host, port, std::min(addresses.size(), kMaxRaceCandidates)};
    auto channel = std::make_shared<ReportChannel>();
    struct CloseOnExit {
        ReportChannel& channel;
        ~CloseOnExit() { channel.close(); }
    } close_on_exit{*channel};

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    spawn_connect_attempt(context, 0, addresses[0], channel, kind, host, timeout, tls);
    size_t next = 1;
    size_t pending = 1;
    std::optional<std::string> last_failure;

    auto log_failure = [&](const AttemptReport& report) {
        if (utils::debug_log_enabled()) {
            log_line(category, fmt::format("attempt to {}:{} via {} failed: {}", host, port, report.address.to_string(),
                                           failure_text(report)));
        }
    };
    auto finish = [&](AttemptReport& report) -> Result<RaceWinner> {
        if (utils::debug_log_enabled()) {
            log_line(category, fmt::format("connected to {}:{} via {}", host, port, report.address.to_string()));
        }
        return winner_of(report);
    };
    auto no_winner = [&]() -> Result<RaceWinner> {
        if (last_failure) return make_error(*last_failure);
        return make_error(fmt::format("Connection to {}:{} timed out after {}s", host, port, timeout.count()));
    };

    // Launch phase: a new candidate after each failure, or after 250 ms without a report.
    while (next < context.candidates) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return no_winner();
        auto report = channel->receive_until(std::min(now + kRaceStagger, deadline));
        if (report) {
            if (is_success(*report)) return finish(*report);
            log_failure(*report);
            last_failure = failure_text(*report);
            spawn_connect_attempt(context, next, addresses[next], channel, kind, host, timeout, tls);
            ++next;
        } else {
            if (utils::debug_log_enabled()) {
                log_line(category, fmt::format("attempt to {}:{} via {} still pending after {}ms; starting next candidate",
                                               host, port, addresses[next - 1].to_string(), kRaceStagger.count()));
            }
            spawn_connect_attempt(context, next, addresses[next], channel, kind, host, timeout, tls);
            ++next;
            ++pending;
        }
    }

    // Drain phase: wait for the started attempts until the deadline.
    while (pending > 0) {
        if (std::chrono::steady_clock::now() >= deadline) return no_winner();
        auto report = channel->receive_until(deadline);
        if (!report) return no_winner();
        if (is_success(*report)) return finish(*report);
        log_failure(*report);
        last_failure = failure_text(*report);
        --pending;
    }
    return no_winner();
}

Result<RaceWinner> race_tls_connect(const std::string& host, uint16_t port, std::chrono::seconds timeout,
                                    const std::vector<SocketAddress>& addresses, const TlsClientConfig& tls) {
    return race_connect("net:tls", host, port, timeout, addresses, AttemptKind::Tls, tls);
}

Result<RaceWinner> race_tls_connect_to_host(const std::string& host, uint16_t port, std::chrono::seconds timeout,
                                            const TlsClientConfig& tls) {
    auto resolved = resolve_host_addresses(host, port);
    if (!resolved) return make_error(resolved.error());
    return race_tls_connect(host, port, timeout, interleave_address_families(*resolved), tls);
}

}  // namespace qel::net
