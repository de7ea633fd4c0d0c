/*
 * Finds the host and port of a mail service through DNS. lookup_srv sends one query with a
 * resolver state of its own and hands the raw reply to parse_srv_answer, which walks the answer
 * section in message order and stops at the first usable record.
 */
#include "mail/autodiscover/srv_lookup.hpp"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <vector>

#include <fmt/format.h>

#include "mail/autodiscover/host_name.hpp"
#include "platform/debug_log.hpp"

namespace qel::autodiscover {

std::optional<SrvTarget> parse_srv_answer(std::string_view message) {
    const auto* data = reinterpret_cast<const unsigned char*>(message.data());
    ns_msg handle;
    if (::ns_initparse(data, static_cast<int>(message.size()), &handle) < 0) return std::nullopt;
    const int count = ns_msg_count(handle, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr record;
        // A record that cannot be parsed ends the whole search, while one that parses but is
        // unusable is only skipped.
        if (::ns_parserr(&handle, ns_s_an, i, &record) < 0) return std::nullopt;
        if (ns_rr_type(record) != ns_t_srv || ns_rr_class(record) != ns_c_in) continue;
        const int length = ns_rr_rdlen(record);
        if (length < 7) continue;  // priority, weight, port and at least the root name
        const unsigned char* rdata = ns_rr_rdata(record);
        // The port is in network byte order: bytes 0x03 0xE1 give 3 * 256 + 225 = 993.
        const auto port = static_cast<uint16_t>((rdata[4] << 8) | rdata[5]);
        char name[NS_MAXDNAME];
        // The target may be compressed, pointing back into earlier parts of the message, so the
        // expansion needs the bounds of the whole message.
        const int used = ::dn_expand(ns_msg_base(handle), ns_msg_end(handle), rdata + 6, name, sizeof name);
        if (used < 0 || used > length - 6) continue;
        std::string target(name);
        while (!target.empty() && target.back() == '.') target.pop_back();
        if (target.empty() || port == 0 || !is_valid_host_name(target)) continue;
        return SrvTarget{std::move(target), port};
    }
    return std::nullopt;
}

std::optional<SrvTarget> lookup_srv(const std::string& name) {
    if (platform::debug_log_enabled()) platform::debug_log("autodiscover", fmt::format("querying DNS SRV: {}", name));
    struct __res_state state {};
    if (::res_ninit(&state) != 0) return std::nullopt;
    std::vector<unsigned char> answer(NS_MAXMSG);
    const int length = ::res_nquery(&state, name.c_str(), ns_c_in, ns_t_srv, answer.data(),
                                    static_cast<int>(answer.size()));
    ::res_nclose(&state);
    if (length < 0) return std::nullopt;
    // The resolver can report a length larger than the buffer for a cut-off answer, so only the
    // bytes really held are parsed.
    const size_t size = std::min(static_cast<size_t>(length), answer.size());
    return parse_srv_answer(std::string_view(reinterpret_cast<const char*>(answer.data()), size));
}

}  // namespace qel::autodiscover
