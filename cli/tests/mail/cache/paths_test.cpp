#include "mail/cache/paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "test_support.hpp"

using namespace qel::cache;
using qel::test::ScopedEnv;
using qel::test::TempDir;

TEST(CachePaths, AccountDirectoryNames) {
    struct Case {
        std::string key, expected;
    } cases[] = {
        {"", "default"},
        {"user@example.com", "user@example.com"},
        {"a b+c", "a_b_c"},
        {"Jos\xC3\xA9-\xD9\xA3_x", "Jos\xC3\xA9-\xD9\xA3_x"},  // é and ARABIC-INDIC DIGIT THREE stay
        {"a/b\\c:d", "a_b_c_d"},
        {std::string("a\0b", 3), "a_b"},
        {"bad\xFFutf8", "bad_utf8"},
        {"\xEF\xBF\xBD", "_"},  // U+FFFD is not a letter
    };
    for (const auto& c : cases) {
        EXPECT_EQ(legacy_cache_key_dir_name(c.key), c.expected) << c.key;
        // A key the mapping changed keeps its mapped form and gains a digest of the key, so
        // "a b+c" and "a_b_c" never share a directory.
        const std::string name = cache_key_dir_name(c.key);
        if (c.key.empty() || c.expected == c.key) {
            EXPECT_EQ(name, c.expected) << c.key;
        } else {
            EXPECT_EQ(name.substr(0, c.expected.size() + 1), c.expected + "~") << c.key;
            EXPECT_EQ(name.size(), c.expected.size() + 17) << c.key;
        }
    }
    EXPECT_NE(cache_key_dir_name("a b+c"), cache_key_dir_name("a_b_c"));
    EXPECT_EQ(cache_key_dir_name("a_b_c"), "a_b_c");
}

TEST(CachePaths, FolderDirectoryNames) {
    EXPECT_EQ(folder_dir_name(""), "INBOX");
    EXPECT_EQ(folder_dir_name("INBOX"), "INBOX");
    EXPECT_EQ(folder_dir_name("[Gmail].All.Mail"), "[Gmail].All.Mail");
    EXPECT_EQ(folder_dir_name("Entw&APw-rfe"), "Entw&APw-rfe");
    // Replaced characters keep their places and the name gains a digest of the original.
    std::string mapped = folder_dir_name("a/b c");
    EXPECT_EQ(mapped.substr(0, 6), "a_b_c~");
    EXPECT_EQ(mapped.size(), 6u + 16u);
}

TEST(CachePaths, NoKeptFolderNameEqualsAnotherFoldersDigestForm) {
    const std::string digest_form = folder_dir_name("Mix/One");
    EXPECT_EQ(digest_form, "Mix_One~1a468d333c5fb768");
    // A folder literally named like that gets a digest of its own; earlier versions kept it.
    EXPECT_EQ(previous_folder_dir_name(digest_form), digest_form);
    const std::string own = folder_dir_name(digest_form);
    EXPECT_EQ(own.substr(0, digest_form.size() + 1), digest_form + "~");
    EXPECT_EQ(own.size(), digest_form.size() + 17);
    EXPECT_NE(folder_dir_name(own), own);  // and so on, however deep
    // Names with "~" that no digest form ends like keep their directories.
    for (const std::string kept : {"Archive~2023", "~", "a~", "x~1a468d333c5fb76", "x~1A468D333C5FB768",
                                   "x~1a468d333c5fb768y", "x~~1a468d333c5fb76"}) {
        EXPECT_EQ(folder_dir_name(kept), kept) << kept;
        EXPECT_EQ(previous_folder_dir_name(kept), kept) << kept;
    }
    // A long name cut before its digest, and its digest form taken literally, stay apart.
    const std::string long_mapped = folder_dir_name(std::string(230, 'l') + "/");
    EXPECT_NE(folder_dir_name(long_mapped), long_mapped);
    EXPECT_TRUE(is_safe_path_component(folder_dir_name(long_mapped)));
    // Account keys keep no "~", so an account directory never looks like another's digest form.
    const std::string account_digest_form = cache_key_dir_name("a b");
    EXPECT_NE(cache_key_dir_name(account_digest_form), account_digest_form);
}

TEST(CachePaths, HostileNamesStayOneDistinctComponent) {
    const std::string long_name(400, 'x');
    const std::string hostile[] = {".", "..", "../..", "/", "/etc/passwd", "a/../../b", std::string("\0", 1),
                                   long_name, "A/B", "A:B", "A_B", "..\\..", "~", std::string(300, '/')};
    std::set<std::string> seen;
    for (const auto& name : hostile) {
        std::string dir = folder_dir_name(name);
        EXPECT_TRUE(is_safe_path_component(dir)) << name;
        EXPECT_TRUE(seen.insert(dir).second) << "two folders share " << dir;
        std::string account = cache_key_dir_name(name);
        EXPECT_TRUE(is_safe_path_component(account)) << name;
    }
    EXPECT_EQ(folder_dir_name("A_B"), "A_B");  // an unchanged name keeps its plain form
}

TEST(CachePaths, LayoutUnderCacheRoot) {
    TempDir temp;
    ScopedEnv env("QEL_CACHE_DIR", temp.path().string());
    EXPECT_EQ(cached_body_path("me@x.org", "INBOX", 42), temp.path() / "me@x.org" / "messages" / "INBOX" / "42.eml");
    env.set("QEL_CACHE_DIR", std::nullopt).set("LOCALAPPDATA", std::nullopt).set("XDG_CACHE_HOME", std::nullopt);
    env.set("HOME", std::nullopt);
    // Without any root the cache lives under the working directory.
    auto root = cache_root();
    if (root.is_relative()) {
        EXPECT_EQ(root, std::filesystem::path(".cache") / "qel");
    }
}
