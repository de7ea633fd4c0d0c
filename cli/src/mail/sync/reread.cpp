// A second reading of messages whose answers held no header, and the repair of rows an earlier run
// stored without one. A server may answer a message's FETCH without the asked-for section, or
// with an empty one (GNU Mailutils has done so while another client changed its mailbox); such a
// row would show no subject and no sender and be taken for the message for good.

#include "mail/imap/error.hpp"
#include "mail/sync/fetch_items.hpp"
#include "mail/sync/strategy_parts.hpp"

namespace qel::sync {

std::vector<uint32_t> headerless_rows(FolderRun& run) {
    const FolderContext& ctx = run.ctx;
    // Rows kept with their body are done: the message holds no header indeed.
    auto rows = cache::list_headerless_uids(ctx.db, ctx.folder, static_cast<uint32_t>(kHeaderBatch), !ctx.headers_only);
    return rows ? std::move(*rows) : std::vector<uint32_t>{};
}

std::vector<uint32_t> reread_headers(FolderRun& run, const std::vector<uint32_t>& repair) {
    const FolderContext& ctx = run.ctx;
    std::vector<uint32_t> unread = run.take_unreadable();
    std::sort(unread.begin(), unread.end());
    unread.erase(std::unique(unread.begin(), unread.end()), unread.end());
    std::vector<uint32_t> uids = unread;
    if (!repair.empty()) {
        uids.insert(uids.end(), repair.begin(), repair.end());
        std::sort(uids.begin(), uids.end());
        uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    }
    if (uids.empty() || ctx.session.lost()) return {};
    log_body("asking again for the headers of {} message(s) whose answer or row held none for account '{}', folder "
             "'{}'",
             uids.size(), ctx.account_name, ctx.folder);
    // Only UIDs the server holds are named: a server may refuse a set naming one it has not.
    auto present = ctx.session.present_uids(uids);
    if (!present) {
        if (!unread.empty()) run.fail(imap::describe_imap_error(present.error()));
        return {};
    }
    // The same stream as every fetch, read a second time: a header section that is not empty is
    // kept as it is now.
    std::vector<uint32_t> stored;
    if (!stream_uids(run, Fetched::HeadersAgain, *present, &stored)) run.outcome.complete = false;
    std::vector<uint32_t> still;  // messages of `unread` that could not be read again
    for (uint32_t uid : *present) {
        if (std::binary_search(unread.begin(), unread.end(), uid) && !std::binary_search(stored.begin(), stored.end(), uid))
            still.push_back(uid);
    }
    if (!still.empty()) {
        std::string named;
        for (size_t i = 0; i < still.size() && i < 10; ++i) named += (i ? "," : "") + std::to_string(still[i]);
        if (still.size() > 10) named += ",...";
        run.fail(ErrorText(fmt::format("{} message(s) could not be read: the server's answer held no header (UIDs {})",
                                       still.size(), named)));
    }
    return stored;
}

}  // namespace qel::sync
