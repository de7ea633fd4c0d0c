/*
 * Checks that link cleaning drops tracking parameters and leaves the rest of a URL as written,
 * first on whole URLs, then on single query parameters.
 */
#include "html/link_clean.hpp"

#include <gtest/gtest.h>

namespace h = qel::html;

// The "?" goes only when no parameter is left: "/p?&gclid=1" still holds an empty one before the
// "&", so it becomes "/p?". Splitting "&amp;utm_source=x" at "&" gives the key "amp;utm_source",
// which is kept.
TEST(LinkClean, DocumentedCases) {
    struct Case {
        std::string url;
        std::string expected;
    } cases[] = {
        {"/p?utm_source=a&id=1&fbclid=z#frag", "/p?id=1#frag"},
        {"/p?gclid=1", "/p"},
        {"/p?gclid=1#top", "/p#top"},
        {"/p#a?utm_source=1", "/p#a?utm_source=1"},
        {"/p", "/p"},
        {"/p?a=1&&b=2", "/p?a=1&&b=2"},
        {"/p?", "/p?"},
        {"/p?&gclid=1", "/p?"},
        {"/p?UTM_Source=1&E=2&ee=3", "/p?ee=3"},
        {"/p?utm_=1&utm=2", "/p?utm=2"},
        {"/p?e", "/p"},
        {"/p?a=1&amp;utm_source=x", "/p?a=1&amp;utm_source=x"},
        {"https://x.test/?hsa_cam=1&mc_eid=2&tenant_name=3&keep=4", "https://x.test/?keep=4"},
    };
    for (const auto& c : cases) EXPECT_EQ(h::clean_link_url(c.url), c.expected) << c.url;
}

TEST(LinkClean, EveryTrackingKeyIsRemoved) {
    for (const char* key : {"e", "xt", "xe", "trk", "ppid", "calc", "mchn", "pgrp", "cnac", "rsta", "cust", "mail",
                            "gclid", "dclid", "yclid", "fbclid", "gclsrc", "twclid", "mc_cid", "mc_eid", "unptid",
                            "msclkid", "mkt_tok", "ref_src", "ref_url", "pp_flow", "link_ref", "unp_tpcid",
                            "appversion", "tenant_name"}) {
        EXPECT_FALSE(h::is_kept_query_param(std::string(key) + "=1")) << key;
    }
    // An empty parameter must be kept, or "a=1&&b=2" would lose an "&".
    EXPECT_TRUE(h::is_kept_query_param(""));
    // Short keys match whole: "email" contains "mail" and starts with "e", yet stays.
    EXPECT_TRUE(h::is_kept_query_param("email=1"));
    EXPECT_TRUE(h::is_kept_query_param("utm"));
}
