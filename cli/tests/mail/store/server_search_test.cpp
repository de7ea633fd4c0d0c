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
        {ErrorText("Network I/O Error: Connection refused", ErrorKind::ConnectionLost), true},
        {ErrorText("TLS handshake failed: certificate verify failed", ErrorKind::CertificateUntrusted), true},
        // Not a failure to reach the server, whatever the words: the cache would hide it.
        {ErrorText("Network I/O Error: Connection refused"), false},
        {ErrorText("NO Response: [AUTHENTICATIONFAILED] Authentication failed."), false},
        {ErrorText("disk full: message headers could not be stored", ErrorKind::DiskFull), false},
    };
    for (const auto& c : cases) EXPECT_EQ(cache_may_answer(c.failure), c.cache_answers) << c.failure;
}

}  // namespace
}  // namespace qel::store
