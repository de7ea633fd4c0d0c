// Choosing the store, and what only the demo mailbox does: the built-in demo account and the
// demo's storage figures.

#include "mail/store/open_store.hpp"

#include <gtest/gtest.h>

#include "demo/demo_state.hpp"
#include "mail/cache/paths.hpp"
#include "test_support.hpp"

namespace qel::store {
namespace {

TEST(OpenStore, DemoAccountIsBuiltInAndOthersMustBeConfigured) {
    config::AppConfig config;
    config.default_account = "demo";
    auto demo = resolve_account(config, std::nullopt);
    ASSERT_TRUE(demo.ok()) << demo.error();
    EXPECT_EQ(demo->name, "demo");
    EXPECT_EQ(open_store(is_demo_account(demo->name), *demo)->badge(), "DEMO");

    auto missing = resolve_account(config, std::string("work"));
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("work"), std::string::npos) << missing.error();

    config::EmailConfig work;
    work.name = "work";
    work.username = "me@example.test";
    config.accounts["work"] = work;
    auto chosen = resolve_account(config, std::string("work"));
    ASSERT_TRUE(chosen.ok()) << chosen.error();
    EXPECT_EQ(chosen->username, "me@example.test");
    EXPECT_EQ(open_store(is_demo_account(chosen->name), *chosen)->badge(), "");
}

// Without a cache of its own, the demo reports its mailbox: every folder it holds with its
// message count, INBOX, Sent and Trash always, in name order.
TEST(DemoStore, StorageStatusCountsTheDemoMailbox) {
    test::TempDir dir;
    test::ScopedEnv env("QEL_CONFIG_DIR", (dir / "config").string());
    env.set("QEL_CACHE_DIR", (dir / "cache").string());
    demo::DemoState state;
    auto add = [&](uint32_t uid, const char* folder) {
        demo::DemoEmail email;
        email.uid = uid;
        email.folder = folder;
        state.emails.push_back(email);
    };
    for (uint32_t uid = 1; uid <= 3; ++uid) add(uid, "INBOX");
    add(4, "Work");
    ASSERT_TRUE(demo::save_demo_state(state).ok());

    auto demo = open_store(true, builtin_demo_account())->storage_status("demo", std::nullopt);
    ASSERT_EQ(demo.folders.size(), 4u);
    EXPECT_EQ(demo.folders[0].folder, "INBOX");
    EXPECT_EQ(demo.folders[0].server_total, 3u);
    EXPECT_EQ(demo.folders[1].folder, "Sent");
    EXPECT_EQ(demo.folders[1].server_total, 0u);
    EXPECT_EQ(demo.folders[3].folder, "Work");
    EXPECT_EQ(demo.total_server_messages, 4u);
    EXPECT_EQ(demo.total_headers, 0u);
    EXPECT_FALSE(demo.exists_on_disk);
    EXPECT_FALSE(std::filesystem::exists(dir / "cache"));

    auto work = open_store(true, builtin_demo_account())->storage_status("demo", std::string("work"));
    ASSERT_EQ(work.folders.size(), 1u);
    EXPECT_EQ(work.folders[0].folder, "Work");
    EXPECT_EQ(work.total_server_messages, 1u);
}

}  // namespace
}  // namespace qel::store
