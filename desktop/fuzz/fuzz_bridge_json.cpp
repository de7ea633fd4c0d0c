// Feeds arbitrary bytes, as qel's output would arrive, to every reader of the engine bridge.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qel_cli/account.hpp"
#include "qel_cli/emails.hpp"
#include "qel_cli/list_records.hpp"
#include "qel_cli/mailbox.hpp"
#include "qel_cli/search.hpp"
#include "qel_cli/sync.hpp"
#include "qel_cli/text.hpp"
#include "qel_cli/update_records.hpp"

using namespace nuvra::qel_cli;

// Called by libFuzzer once per input. No result is compared: a crash, a sanitizer report or an
// escaping exception is what counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input has no terminating zero, so its length is passed along. The readers below all get
    // the text after utf8_lossy, not the raw bytes.
    const std::string text = utf8_lossy(std::string(reinterpret_cast<const char*>(data), size));
    // What a reader accepts goes on to its encoder, so odd but accepted values are tried there
    // too.
    if (auto senders = read_sender_list(text)) (void)encode_senders_reply(std::move(senders).value());
    if (auto hits = read_search_list(text)) (void)encode_search_reply(std::move(hits).value());
    if (auto detail = read_email_detail_text(text)) (void)encode_email_detail_reply(std::move(detail).value());
    if (auto sync = read_sync_result(text)) (void)encode_sync_result(*sync);
    (void)read_sync_options(text);
    (void)read_version_manifest(text);
    if (auto accounts = read_account_list(text)) (void)encode_accounts_reply(*accounts);
    (void)extract_add_account_input(text);
    // The name, the address and the flag are fixed, so only the answer's text varies.
    if (auto answer = parse_account_add_answer(text, "n", "e@x", false)) (void)encode_account_result_reply(*answer);
    (void)strip_ansi(text);
    (void)parse_version(text);
    (void)trim(text);
    // libFuzzer expects 0 from an input that was run normally.
    return 0;
}
