#include "mail/store/server_search.hpp"

#include <gtest/gtest.h>

namespace qel::store {
namespace {

// The fallback to the cache follows the kind of the server's failure, not its words: a missing
// folder (however it is worded) is the user's to fix, while a lost connection that happens to
// quote "does not exist" still lets the cache answer.
TEST(ServerSearch, CacheAnswersByTheFailureKind) {
    const struct {
        ErrorText failure;
        bool cache_answers;
    } cases[] = {
        {ErrorText("Folder 'Nope' does not exist on this account.", ErrorKind::FolderMissing), false},
        {ErrorText("Der Ordner 'Nope' fehlt.", ErrorKind::FolderMissing), false},
        {ErrorText("Network I/O Error: host name does not exist"), true},
        {ErrorText("Network I/O Error: Connection refused"), true},
    };
    for (const auto& c : cases) EXPECT_EQ(cache_may_answer(c.failure), c.cache_answers) << c.failure;
}

}  // namespace
}  // namespace qel::store
