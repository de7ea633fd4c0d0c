// One window per profile: the first start holds the profile, a later one reaches it through the
// socket and is told the window came forward, a window that is ending lets the later start take
// over once it is gone, and profiles never meet.
#include "app/single_instance.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace nuvra::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Accepts one start on the primary's socket and answers it; gives the request line it read.
std::string answer_one(int listener, std::string_view answer) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return "<no connection>";
    const int peer = ::accept(listener, nullptr, nullptr);
    if (peer < 0) return "<accept failed>";
    std::string line;
    char c = 0;
    while (line.size() < 300 && ::read(peer, &c, 1) == 1 && c != '\n') line += c;
    (void)::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(peer);
    return line;
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(SingleInstance, TheSecondStartAsksTheFirstWindowToComeForward) {
    test::TempDir home;
    const fs::path profile = home.path() / "data" / "com.nuvra.desktop";
    auto first = claim_profile(profile, "");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->primary);
    EXPECT_EQ(mode_of(profile), 0700u);
    EXPECT_EQ(mode_of(profile / instance_lock_name), 0600u);
    EXPECT_EQ(mode_of(profile / instance_socket_name), 0600u);

    auto window = std::async(std::launch::async, answer_one, first->primary->listening_fd(), presented_answer);
    auto second = claim_profile(profile, "launcher-42_TIME123");
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->primary);
    EXPECT_EQ(window.get(), "present launcher-42_TIME123");

    // Another profile is another window.
    auto other = claim_profile(home.path() / "other" / "com.nuvra.desktop", "");
    ASSERT_TRUE(other) << other.error();
    EXPECT_TRUE(other->primary);

    // The program ends: its socket goes with it, and the next start has the profile.
    first->primary.reset();
    EXPECT_FALSE(fs::exists(profile / instance_socket_name));
    auto third = claim_profile(profile, "");
    ASSERT_TRUE(third) << third.error();
    EXPECT_TRUE(third->primary);
}

TEST(SingleInstance, AWindowThatIsEndingLetsTheNextStartTakeOver) {
    test::TempDir home;
    auto first = claim_profile(home.path(), "");
    ASSERT_TRUE(first && first->primary);
    const int listener = first->primary->listening_fd();
    auto ending = std::async(std::launch::async, [&] {
        std::string line = answer_one(listener, closing_answer);
        first->primary.reset();  // ...and then the program has ended
        return line;
    });
    auto second = claim_profile(home.path(), "");
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(second->primary);
    EXPECT_EQ(ending.get(), "present ");
}

TEST(SingleInstance, AWindowThatNeverAnswersEndsTheWaitWithAReason) {
    test::TempDir home;
    auto first = claim_profile(home.path(), "");
    ASSERT_TRUE(first && first->primary);
    const auto started = std::chrono::steady_clock::now();
    auto second = claim_profile(home.path(), "", 300ms);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("already running"), std::string::npos) << second.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(SingleInstance, ALongProfilePathAndAStaleSocketFile) {
    test::TempDir home;
    // Longer than a socket address holds.
    const fs::path profile = home.path() / std::string(60, 'a') / std::string(60, 'b') / "com.nuvra.desktop";
    fs::create_directories(profile);
    {
        std::FILE* stale = std::fopen((profile / instance_socket_name).c_str(), "w");  // left by a crash
        ASSERT_NE(stale, nullptr);
        std::fclose(stale);
    }
    auto first = claim_profile(profile, "");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->primary);
    auto window = std::async(std::launch::async, answer_one, first->primary->listening_fd(), presented_answer);
    auto second = claim_profile(profile, "id");
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->primary);
    EXPECT_EQ(window.get(), "present id");
}

// The socket lives in the runtime directory, in a private subdirectory, one per profile; a later
// start finds it through the lock file even without the runtime directory in its environment.
TEST(SingleInstance, TheSocketLivesInTheRuntimeDirectory) {
    test::TempDir home;
    const fs::path runtime = home.path() / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path profile = home.path() / "data" / "com.nuvra.desktop";
    fs::create_directories(profile);
    std::fclose(std::fopen((profile / instance_socket_name).c_str(), "w"));  // left by an earlier program
    auto first = claim_profile(profile, "", 15s, runtime);
    ASSERT_TRUE(first && first->primary) << (first ? "" : first.error());
    const fs::path dir = runtime / runtime_subdirectory;
    const fs::path socket = dir / first->primary->socket_name();
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(socket), 0600u);
    EXPECT_TRUE(fs::is_socket(socket));
    EXPECT_FALSE(fs::exists(profile / instance_socket_name));

    // Found without the runtime directory (another environment), and from a second profile's
    // point of view a different socket.
    auto window = std::async(std::launch::async, answer_one, first->primary->listening_fd(), presented_answer);
    auto second = claim_profile(profile, "s");
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->primary);
    EXPECT_EQ(window.get(), "present s");
    auto other = claim_profile(home.path() / "other", "", 15s, runtime);
    ASSERT_TRUE(other && other->primary);
    EXPECT_NE(other->primary->socket_name(), first->primary->socket_name());

    // A stale socket of a crashed program is replaced; the socket goes when the program ends.
    first->primary.reset();
    EXPECT_FALSE(fs::exists(socket));
    std::fclose(std::fopen(socket.c_str(), "w"));
    auto third = claim_profile(profile, "", 15s, runtime);
    ASSERT_TRUE(third && third->primary) << (third ? "" : third.error());
    EXPECT_TRUE(fs::is_socket(socket));
}

// A runtime directory others can enter, or one that is not there, leaves the socket in the
// profile directory; so does a path too long for a socket address inside a private one.
TEST(SingleInstance, AnUnusableRuntimeDirectoryLeavesTheSocketInTheProfile) {
    test::TempDir home;
    const fs::path open_runtime = home.path() / "open";
    fs::create_directories(open_runtime);
    fs::permissions(open_runtime, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all, fs::perm_options::replace);
    const fs::path long_runtime = home.path() / std::string(70, 'r') / std::string(70, 's');
    fs::create_directories(long_runtime);
    fs::permissions(long_runtime, fs::perms::owner_all, fs::perm_options::replace);
    for (const auto& runtime : {open_runtime, home.path() / "missing", fs::path("relative")}) {
        const fs::path profile = home.path() / "p" / runtime.filename();
        auto first = claim_profile(profile, "", 15s, runtime);
        ASSERT_TRUE(first && first->primary) << runtime;
        EXPECT_TRUE(fs::is_socket(profile / instance_socket_name)) << runtime;
        EXPECT_FALSE(fs::exists(runtime / runtime_subdirectory)) << runtime;
    }
    // A long runtime path still works: the socket is reached through the directory's descriptor.
    const fs::path profile = home.path() / "long";
    auto first = claim_profile(profile, "", 15s, long_runtime);
    ASSERT_TRUE(first && first->primary) << (first ? "" : first.error());
    EXPECT_TRUE(fs::is_socket(long_runtime / runtime_subdirectory / first->primary->socket_name()));
    auto window = std::async(std::launch::async, answer_one, first->primary->listening_fd(), presented_answer);
    auto second = claim_profile(profile, "l", 15s, long_runtime);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->primary);
    EXPECT_EQ(window.get(), "present l");
}

TEST(SingleInstance, RequestLines) {
    EXPECT_EQ(present_request(""), "present \n");
    EXPECT_EQ(present_request("a b\nc\x01\xC3\xA9"), "present abc\n");  // blanks, controls and non-ASCII dropped
    EXPECT_EQ(present_request(std::string(300, 'x')).size(), std::string("present \n").size() + 200);
    struct Case {
        std::string line;
        std::optional<std::string> id;
    };
    for (const auto& c : std::initializer_list<Case>{{"present \n", ""},
                                                     {"present", ""},
                                                     {"present abc_TIME1", "abc_TIME1"},
                                                     {"presentx", std::nullopt},
                                                     {"present a b", std::nullopt},
                                                     {"quit", std::nullopt},
                                                     {"present " + std::string(201, 'x'), std::nullopt},
                                                     {"", std::nullopt}}) {
        EXPECT_EQ(read_present_request(c.line), c.id) << c.line;
    }
}

}  // namespace
}  // namespace nuvra::app
