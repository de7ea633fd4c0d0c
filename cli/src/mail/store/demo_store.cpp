/*
 * Answers the mail store's calls from the demo mailbox. Most methods hand their arguments to a
 * demo:: function and repack its result into the store's own types, passing errors on. The offline
 * and freshness arguments are ignored, as the demo functions take no such choice. The account is
 * used only for the storage report, which prefers figures from a cache on disk and otherwise
 * counts the demo mails.
 */
#include "mail/store/demo_store.hpp"

#include <fmt/format.h>

#include <map>

#include "demo/demo_mailbox.hpp"
#include "demo/demo_state.hpp"
#include "demo/demo_search.hpp"
#include "demo/demo_sync.hpp"
#include "mail/notices.hpp"
#include "unicode/imap_utf7.hpp"

namespace qel::store {

DemoStore::DemoStore(config::EmailConfig account) : account_(std::move(account)) {}

Result<std::vector<ListedFolder>> DemoStore::folders(bool /*offline*/) {
    std::vector<ListedFolder> folders;
    for (auto& name : demo::demo_list_folders()) folders.push_back({std::move(name)});
    return folders;
}

Result<std::vector<mail::EmailSummary>> DemoStore::list(const std::string& folder, uint32_t number, bool unread_only,
                                                        const std::optional<std::string>& sender_filter,
                                                        Freshness /*freshness*/) {
    return demo::demo_list_emails(folder, number, unread_only, sender_filter);
}

Result<mail::MessageDetail> DemoStore::read(const std::string& folder, uint32_t uid, bool keep_tracking,
                                            Freshness /*freshness*/) {
    return demo::demo_read_email(folder, uid, keep_tracking);
}

Result<std::string> DemoStore::raw(const std::string& folder, uint32_t uid, Freshness /*freshness*/) {
    return demo::demo_render_raw_email(folder, uid);
}

Result<mail::EmailSummary> DemoStore::summary(const std::string& folder, uint32_t uid) {
    return demo::demo_get_email_summary(folder, uid);
}

Status DemoStore::set_flags(const std::string& folder, uint32_t uid, std::optional<bool> read,
                            std::optional<bool> starred) {
    return demo::demo_set_flags(folder, uid, read, starred);
}

Result<mail::Disposal> DemoStore::disposal(const std::string& folder) {
    // The folder alone decides, so this does not fail and does not check that a message exists.
    return demo::demo_folder_equals(folder, "trash") ? mail::Disposal::InTrash : mail::Disposal::ToTrash;
}

Result<mail::Disposal> DemoStore::remove(const std::string& folder, uint32_t uid, bool /*may_delete_for_good*/) {
    // The demo mailbox always has its Trash folder.
    auto done = disposal(folder);
    // The disposal is returned only once the delete has succeeded; a failed one gives its error
    // instead.
    if (auto deleted = demo::demo_delete_email(folder, uid); !deleted) return make_error(deleted.error());
    return done;
}

Result<SearchOutcome> DemoStore::search(const SearchRequest& request, bool /*offline*/) {
    auto found = demo::search_demo_mailbox(request.folder, request.all_folders, request.include_spam, request.criteria,
                                           request.limit);
    if (!found) return make_error(found.error());
    // The scope label starts out unset and stays so for a search that is not over all folders.
    SearchOutcome outcome{std::move(found->emails), std::move(found->folders), std::nullopt};
    if (request.all_folders) outcome.scope = {request.include_spam ? "All Folders (inc. Spam)" : "All Folders"};
    return outcome;
}

Result<SenderList> DemoStore::senders(const std::string& folder, uint32_t scan, uint32_t number,
                                      mail::SenderSort sort, Freshness /*freshness*/) {
    auto listed = demo::demo_list_senders(folder, scan, number, sort);
    if (!listed) return make_error(listed.error());
    return SenderList{std::move(listed->senders), listed->scanned, folder};
}

Result<ConversationList> DemoStore::conversations(const ConversationQuery& query, Freshness /*freshness*/) {
    // The fields are matched by position, so their order must follow the demo query's. Four flags
    // stand side by side from unread_only to newsletters_only, and swapping two of them would
    // still compile.
    auto listed = demo::demo_list_conversations({query.folder, query.all_folders, query.participant, query.unread_only,
                                                 query.starred_only, query.exclude_newsletters, query.newsletters_only,
                                                 query.number, query.scan, query.show_all});
    if (!listed) return make_error(listed.error());
    // The folder is handed back as it was asked for, so it is unset when the query named none.
    return ConversationList{std::move(listed->conversations), listed->threaded, query.folder};
}

Result<sync::AccountSyncStats> DemoStore::sync(const std::optional<std::string>& folder, bool headers_only,
                                               const sync::SyncMode& mode) {
    return demo::simulate_demo_sync(folder, headers_only, mode);
}

Status DemoStore::send(const mail::send::OutgoingMail& mail) {
    // Storing comes first: when it fails, its error is returned and no success line is printed.
    Status stored = demo::demo_send_email(mail);
    if (!stored) return stored;
    mail::say_out(fmt::format("Email ({}), with subject \"{}\", was sent successfully (Simulated).\n",
                              mail::send::recipient_summary(mail.to, mail.cc, mail.bcc), mail.subject));
    return {};
}

cache::AccountStorageStats DemoStore::storage_status(const std::string& account_name,
                                                     const std::optional<std::string>& folder) {
    auto stats = cache::account_storage_stats(account_name, account_.username, config::account_cache_key(account_), folder);
    // Once a cache exists on disk its figures are returned as they are, and the demo mails are not
    // counted.
    if (stats.exists_on_disk) return stats;
    // std::map keeps the folders in name order, the order every storage report uses.
    std::map<std::string, uint32_t> counts{{"INBOX", 0}, {"Sent", 0}, {"Trash", 0}};
    // The three folders seeded with 0 are reported even when they hold no mail, while others
    // appear with their first message. Two mails in INBOX and one in "Work" give INBOX 2, Sent 0,
    // Trash 0, Work 1.
    for (const auto& email : demo::load_demo_state().emails) ++counts[email.folder];
    for (const auto& [name, count] : counts) {
        // Only the name and the server total are filled in; the other figures keep their defaults,
        // as there is no cache to measure.
        cache::FolderStorageStats row;
        row.folder = name;
        row.server_total = count;
        stats.folders.push_back(std::move(row));
    }
    // The filter gets the name both as given and decoded from modified UTF-7.
    if (folder) cache::filter_folder_stats_by_name(stats.folders, *folder, imap::decode_imap_utf7(*folder));
    // Summed after the filter, so the total covers only the rows that are left: with the counts
    // above, asking for "Work" adds 1, not 3.
    for (const auto& row : stats.folders) stats.total_server_messages += row.server_total;
    return stats;
}

}  // namespace qel::store
