/*
 * Adds one folder's four work counts to its account's running totals, then keeps the record
 * itself.
 */
#include "mail/sync/stats.hpp"

namespace qel::sync {

void AccountSyncStats::add_folder(FolderSyncStats folder) {
    total_new_headers += folder.new_headers;
    total_arrived_headers += folder.arrived_headers;
    total_flags_updated += folder.flags_updated;
    total_bodies_downloaded += folder.bodies_downloaded;
    // Moved last: the sums above still read from it.
    folders.push_back(std::move(folder));
}

}  // namespace qel::sync
