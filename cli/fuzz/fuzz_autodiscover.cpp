// Outside input of autodiscovery: autoconfiguration documents and DNS SRV answers from the
// network. The first byte chooses the reader; the rest is the document or the DNS message.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/autodiscover/autoconfig_xml.hpp"
#include "mail/autodiscover/host_name.hpp"
#include "mail/autodiscover/srv_lookup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        using namespace qel::autodiscover;
        if (auto server = find_autoconfig_server(input, "incomingServer", "imap")) {
            (void)is_valid_host_name(server->hostname);
        }
        (void)find_autoconfig_server(input, "outgoingServer", "smtp");
        (void)autoconfig_mentions_oauth2(input);
        (void)extract_tag_text(input, "port");
    } else {
        (void)qel::autodiscover::parse_srv_answer(input);
    }
    return 0;
}
